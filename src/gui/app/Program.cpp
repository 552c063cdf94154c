#include "gui/app/Program.h"

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "core/platform/CommonOptions.h"
#include "core/run/StartUp.h"
#include "core/web/WebSettings.h"
#include "gui/run/Executor.h"
#include "gui/run/RunDriver.h"
#include "gui/skin/Skin.h"
#include "gui/tools/ToolWiring.h"
#include "gui/ui/MainWindow.h"
#include "gui/web/BrowserEnvironment.h"
#include "gui/web/BrowserProfile.h"
#include "gui/web/LoginBrowserWindow.h"

namespace vantrel::gui {
namespace {

int Usage(const std::string& error) {
    std::fprintf(stderr, "vantrel: %s\nusage: vantrel [--market URL] [--data-dir DIR]\n", error.c_str());
    return 2;
}

}  // namespace

int RunProgram(int argc, char** argv) {
    // The options are in force before the application object exists: the embedded browser takes its host mapping
    // from the market route then.
    const CommonOptions options = ParseCommonOptions(argc, argv);
    std::string error = options.error;
    if (error.empty()) {
        ApplyCommonOptions(options, ProgramFolder(), error);
    }
    if (!error.empty()) {
        return Usage(error);
    }
    PrepareBrowserEnvironment(web::MarketRouteTarget());

    QApplication app(argc, argv);  // takes Qt's own options out of argv
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    // The program ends when the main window is closed, not when the last of its windows happens to close (the main
    // window may be hidden in the tray while a tool window closes).
    QApplication::setQuitOnLastWindowClosed(false);
    if (const CommonOptions rest = ParseCommonOptions(argc, argv); rest.rest.size() > 1) {
        return Usage("unexpected argument: " + rest.rest[1]);
    }

    LoadSkinLibrary();  // a build without the skin library image attaches our own skins instead
    BrowserProfile::Prepare();
    Executor work;  // outlives the window: its threads are joined once the window is gone
    auto* window = new MainWindow(work);
    window->Run().SetCaptureFactory(std::make_unique<LoginBrowserCapture>());
    WireTools(*window);
    window->show();
    const int rc = QApplication::exec();

    // The window goes first: its gate drops the calls its workers wait on. Then the work still under way (a
    // cancelled run's, a tool's request) ends at once and is joined: the program must not linger without a window
    // until a slow server answers.
    window->RunExitRoutine();
    delete window;
    work.Stop();
    return rc;
}

}  // namespace vantrel::gui
