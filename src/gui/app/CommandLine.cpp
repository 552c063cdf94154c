/*
 * Turns the window program's arguments into a WindowCommandLine with QCommandLineParser: --help or
 * --version yield only their output text, otherwise the options' values and the first error found.
 * Errors are looked for in order: an option given without a value, then, only once Qt's options
 * are taken out, a parse failure or a stray positional argument. A Qt option such as "-platform"
 * is unknown to this parser, so before QApplication has removed them a failed parse says nothing.
 */
#include "gui/app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <initializer_list>

#include "core/platform/Config.h"

namespace vantrel::gui {
namespace {

// Checks the options in the order given and reports only the first bad one. For example, "--market
// --data-dir D" gives --market the value "--data-dir" and yields "option --market needs a value";
// "" means every listed option is fine.
std::string ValueError(const QCommandLineParser& parser, std::initializer_list<const QCommandLineOption*> options) {
    for (const QCommandLineOption* option : options) {
        // QCommandLineParser takes the next argument as the value even when it is another option ("--market
        // --data-dir D"); such a value, like an empty one, is a value left out.
        const QString value = parser.value(*option);
        if (parser.isSet(*option) && (value.isEmpty() || value.startsWith(QLatin1String("--")))) {
            return "option --" + option->names().constFirst().toStdString() + " needs a value";
        }
    }
    return "";
}

// The first line of Qt's help text is its usage line and is replaced by WindowUsage(); with no
// newline, indexOf gives -1, so mid(0) keeps the whole text.
std::string HelpText(const QCommandLineParser& parser) {
    // The parser names the program from the application object, which does not exist yet at this point.
    const QString text = parser.helpText();
    return WindowUsage() + text.mid(text.indexOf(QLatin1Char('\n')) + 1).toStdString();
}

}  // namespace

std::string WindowUsage() {
    return "usage: vantrel [--market URL] [--data-dir DIR] [--no-history] [Qt options]\n";
}

WindowCommandLine ParseWindowCommandLine(const QStringList& arguments, QtOptions qt) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Vantrel：淘宝、天猫店铺分析（窗口）。\n"
                       "Every option takes its value as --opt value or --opt=value.\n"
                       "Qt's own options (-platform NAME, -style NAME, ...) are taken as well."));
    // "-platform" is one option to Qt, not eight letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("show this help"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("print the version"));
    const QCommandLineOption market(
        QStringLiteral("market"),
        QStringLiteral("send every request to this server (http://HOST:PORT), keeping addresses and Host headers"),
        QStringLiteral("URL"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("folder of url.txt, the cookie store and the reports (default: "
                                                    "the program's folder when writable and not a system folder, else "
                                                    "~/.local/share/vantrel)"),
                                     QStringLiteral("DIR"));
    const QCommandLineOption noHistory(
        QStringLiteral("no-history"),
        QStringLiteral("record no run in the shop history (history.sqlite3 in the data folder) this session; the "
                       "tray menu's 记录店铺历史 is the lasting choice"));
    parser.addOptions({market, dataDir, noHistory, help, version});

    // The result is kept and only consulted in the TakenOut pass.
    const bool parsed = parser.parse(arguments);
    WindowCommandLine line;
    // Help wins over version and over every error, so "--help --bogus" still prints the help.
    if (parser.isSet(help)) {
        line.output = HelpText(parser);
        return line;
    }
    if (parser.isSet(version)) {
        line.output = "vantrel " + std::string(config::Version) + "\n";
        return line;
    }
    std::string& error = line.options.error;
    // Value errors concern only our own options and are judged in both passes.
    error = ValueError(parser, {&market, &dataDir});
    if (error.empty() && qt == QtOptions::TakenOut) {
        if (!parsed) {
            error = parser.errorText().toStdString();
        } else if (!parser.positionalArguments().isEmpty()) {
            error = "unexpected argument: " + parser.positionalArguments().constFirst().toStdString();
        }
    }
    // The values are filled in even when an error is set.
    line.noHistory = parser.isSet(noHistory);
    line.options.market = parser.value(market).toStdString();
    // encodeName gives the path in the local file-name encoding.
    line.options.dataDir = QFile::encodeName(parser.value(dataDir)).toStdString();
    return line;
}

}  // namespace vantrel::gui
