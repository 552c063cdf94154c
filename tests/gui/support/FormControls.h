// The main window's controls as the tests reach them: by their form names (objectName), as a user finds them by
// what they are, not through accessors of the window.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMovie>
#include <QObject>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>

#include "gui/ui/ResultListView.h"
#include "gui/ui/StatusPane.h"

namespace vantrel::gui::testing {

// The child of owner of type T named name; a missing control ends the test binary with the name, as every later
// step would only crash on it.
template <class T>
T* Form(const QObject& owner, const char* name) {
    T* control = owner.findChild<T*>(QString::fromUtf8(name));
    if (control == nullptr) {
        ADD_FAILURE() << "no control named " << name;
        std::abort();
    }
    return control;
}

}  // namespace vantrel::gui::testing
