/*
 * Installs Qt's Simplified Chinese translations at most once per process.
 */
#include "gui/app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace vantrel::gui {

bool InstallQtTranslations() {
    // Set only after a successful install, so later calls return true at once.
    static QTranslator* installed = nullptr;
    if (installed != nullptr) {
        return true;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // A failed load or install leaves nothing behind, and a later call tries again.
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

}  // namespace vantrel::gui
