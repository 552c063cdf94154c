// The command line of the window program: --market URL, --data-dir DIR and --no-history (as vantrel-cli takes
// them), --help and --version, each option's value as "--opt value" or "--opt=value". Qt's own options
// (-platform NAME, -style NAME, ...) are QApplication's: it takes them out of the arguments when it is constructed.
#pragma once

#include <QStringList>
#include <string>

#include "core/platform/CommonOptions.h"

namespace vantrel::gui {

// Whether QApplication has taken its own options out of the arguments yet.
enum class QtOptions { StillIn, TakenOut };

struct WindowCommandLine {
    CommonOptions options;   // market, dataDir; error: why the command line is wrong ("" when it is fine)
    std::string output;      // the text --help or --version asks for ("" when the window is to open)
    bool noHistory = false;  // record no run in the shop history this session
};

// arguments: the program name first. While Qt's options are still in, an argument that is not ours may be one of
// theirs: only our own options are judged then, and the rest once QApplication has taken its options out.
WindowCommandLine ParseWindowCommandLine(const QStringList& arguments, QtOptions qt);

// The usage line that follows an error.
std::string WindowUsage();

}  // namespace vantrel::gui
