// The test's eyes inside the real desktop program. The end-to-end test loads this library into the built
// `vantrel` with LD_PRELOAD; the program itself carries no test code. The probe changes nothing: every 100 ms it
// writes what a user would see (status text, the start button, the row count, open windows and dialogs, where a
// control sits on the screen) into the file named by VANTREL_PROBE_FILE, and on request grabs a window's pixels
// as the X server shows them. Input reaches the program from the test through the X server (xdotool), as a
// user's does.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QSaveFile>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace {

QString Centre(const QWidget* w) {
    const QPoint c = w->mapToGlobal(w->rect().center());
    return QString::number(c.x()) + ' ' + QString::number(c.y());
}

// The login browser window: the top-level window that holds the embedded browser.
QWidget* LoginWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->findChild<QWidget*>(QStringLiteral("超文本浏览框1")) != nullptr) {
            return w;
        }
    }
    return nullptr;
}

QString Describe() {
    QStringList lines;
    for (QWidget* main : QApplication::topLevelWidgets()) {
        if (main->objectName() != QLatin1String("MainWindow")) {
            continue;
        }
        lines << QStringLiteral("main=%1").arg(main->isVisible() ? 1 : 0);
        if (const auto* pane = main->findChild<QLabel*>(QStringLiteral("状态条1.0"))) {
            lines << QStringLiteral("status=") + pane->text();
        }
        if (const auto* start = main->findChild<QAbstractButton*>(QStringLiteral("按钮1"))) {
            lines << QStringLiteral("start_enabled=%1").arg(start->isEnabled() ? 1 : 0);
            lines << QStringLiteral("start_text=") + start->text();
        }
        if (const auto* list = main->findChild<QAbstractItemView*>(QStringLiteral("超级列表框1"))) {
            lines << QStringLiteral("rows=%1").arg(list->model()->rowCount());
        }
        for (const char* name : {"编辑框1", "按钮1", "按钮3", "按钮4"}) {
            if (const auto* w = main->findChild<QWidget*>(QString::fromUtf8(name))) {
                lines << QStringLiteral("at.") + QString::fromUtf8(name) + '=' + Centre(w);
            }
        }
    }
    if (QWidget* login = LoginWindow()) {
        lines << QStringLiteral("login=1") << QStringLiteral("login_title=") + login->windowTitle()
              << QStringLiteral("at.login=") + Centre(login);
    } else {
        lines << QStringLiteral("login=0");
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        lines << QStringLiteral("modal=") + modal->windowTitle();
    }
    return lines.join('\n') + '\n';
}

// Commands from the test, one per line: "grab login PATH" saves the login window's pixels as a PNG.
void RunCommands(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QStringList commands = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    file.close();
    file.remove();
    for (const QString& command : commands) {
        const QStringList words = command.split(' ');
        if (words.size() == 3 && words[0] == QLatin1String("grab") && words[1] == QLatin1String("login")) {
            QWidget* login = LoginWindow();
            QScreen* screen = login ? login->screen() : nullptr;
            QSaveFile out(words[2]);
            if (screen && out.open(QIODevice::WriteOnly) && screen->grabWindow(login->winId()).save(&out, "PNG")) {
                out.commit();
            }
        }
    }
}

void StartProbe() {
    const QString statePath = qEnvironmentVariable("VANTREL_PROBE_FILE");
    if (statePath.isEmpty()) {
        return;
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [statePath, last = QString()]() mutable {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            return;
        }
        RunCommands(statePath + QStringLiteral(".cmd"));
        const QString now = Describe();
        if (now == last) {
            return;
        }
        QSaveFile out(statePath);
        if (out.open(QIODevice::WriteOnly) && out.write(now.toUtf8()) >= 0 && out.commit()) {
            last = now;
        }
    });
    timer->start(100);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
