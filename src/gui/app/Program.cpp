#include "gui/app/Program.h"

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/CommonOptions.h"
#include "core/run/StartUp.h"
#include "core/web/WebSettings.h"
#include "gui/app/CommandLine.h"
#include "gui/app/QtTranslations.h"
#include "gui/history/HistorySetting.h"
#include "gui/history/ShopHistoryWindow.h"
#include "gui/run/Executor.h"
#include "gui/run/RunDriver.h"
#include "gui/skin/Skin.h"
#include "gui/tools/ToolWiring.h"
#include "gui/ui/MainWindow.h"
#include "gui/watch/WatchWiring.h"
#include "gui/web/BrowserEnvironment.h"
#include "gui/web/BrowserProfile.h"
#include "gui/web/LoginBrowserWindow.h"

namespace vantrel::gui {
namespace {

int Usage(const std::string& error) {
    std::fprintf(stderr, "vantrel: %s\n%sRun with --help for more information.\n", error.c_str(),
                 WindowUsage().c_str());
    return 2;
}

// The exit status of a command line that opens no window (--help, --version, an error); nullopt when it opens one.
std::optional<int> EndWithoutWindow(const WindowCommandLine& line) {
    if (!line.output.empty()) {
        std::fputs(line.output.c_str(), stdout);
        return 0;
    }
    if (!line.options.error.empty()) {
        return Usage(line.options.error);
    }
    return std::nullopt;
}

}  // namespace

int RunProgram(int argc, char** argv) {
    // The options are in force before the application object exists: the embedded browser takes its host mapping
    // from the market route then.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const WindowCommandLine line = ParseWindowCommandLine(arguments, QtOptions::StillIn);
    if (const std::optional<int> rc = EndWithoutWindow(line)) {
        return *rc;
    }
    if (std::string error; !ApplyCommonOptions(line.options, ProgramFolder(), error)) {
        return Usage(error);
    }
    // Not a bad command line (2): the folder is there or not, whoever's it is; the message says which and why.
    if (const std::string problem = PrepareDataFolder(line.options); !problem.empty()) {
        std::fprintf(stderr, "vantrel: %s\n", problem.c_str());
        return 1;
    }
    SetHistoryOffForSession(line.noHistory);
    PrepareBrowserEnvironment(web::MarketRouteTarget());

    QApplication app(argc, argv);  // takes Qt's own options out of argv
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    // The program ends when the main window is closed, not when the last of its windows happens to close (the main
    // window may be hidden in the tray while a tool window closes).
    QApplication::setQuitOnLastWindowClosed(false);
    // The command line's answers stay in the terminal's language, like vantrel-cli's.
    if (const std::optional<int> rc =
            EndWithoutWindow(ParseWindowCommandLine(QCoreApplication::arguments(), QtOptions::TakenOut))) {
        return *rc;
    }
    // The window speaks Chinese: so do Qt's own dialogs and menus, also on a system set to another language.
    InstallQtTranslations();

    LoadSkinLibrary();  // a build without the skin library image attaches our own skins instead
    BrowserProfile::Prepare();
    Executor work;  // outlives the window: its threads are joined once the window is gone
    auto* window = new MainWindow(work);
    window->Run().SetCaptureFactory(std::make_unique<LoginBrowserCapture>());
    WireTools(*window);
    WireShopHistory(*window);
    WireWatch(*window);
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
