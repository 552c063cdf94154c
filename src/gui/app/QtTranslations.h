// Qt's own texts (the file dialogs, the message boxes' buttons, the edit boxes' context menus) in Simplified
// Chinese, as the rest of the window, whatever the system's locale.
#pragma once

namespace vantrel::gui {

// Installs Qt's Simplified Chinese translations (qtbase_zh_CN from Qt's translations folder) into the application,
// once; call it after the application object exists and before any dialog. False when the translations are not
// installed (Qt's texts then stay English).
bool InstallQtTranslations();

}  // namespace vantrel::gui
