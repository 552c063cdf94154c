/*
 * Builds and runs the program's main window. It is a fixed-layout form with the shop address box,
 * command buttons, the result list and a two-pane status bar, plus a tray icon and two popup
 * menus. The constructor builds the form, then the run driver and the two exporters that call back
 * into the window, then the menus, and then wires clicks, stage timers and model signals to them.
 * Tool, open and quit commands go through callbacks set from outside; tool commands do nothing
 * until set. Window settings are restored at construction and saved once on exit.
 */
#include "gui/ui/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "core/analysis/ResultTable.h"
#include "core/crawl/ShopAddress.h"
#include "core/platform/Config.h"
#include "core/tools/LinkTable.h"
#include "gui/export/CsvExport.h"
#include "gui/export/HtmlReportExport.h"
#include "gui/history/HistorySetting.h"
#include "gui/history/RunRecording.h"
#include "gui/run/RunDriver.h"
#include "gui/skin/Skin.h"
#include "gui/tools/ToolMessage.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/ResultListView.h"
#include "gui/ui/ResultModel.h"
#include "gui/ui/StatusPane.h"
#include "gui/ui/WindowSettings.h"

// The program's pictures live in a resource file compiled into the static GUI library; referencing it here keeps
// it linked into every program that makes a main window.
static void InitVantrelResources() {
    // Q_INIT_RESOURCE must be used outside any namespace, which is why this helper sits before the
    // namespace block.
    Q_INIT_RESOURCE(app);
}

namespace vantrel::gui {
namespace {

// The view need not be null-terminated, so the length is passed explicitly.
QString FromUtf8(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QPushButton* MakeButton(const char* name, const QString& caption, const QRect& geometry, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(geometry);
    return button;
}

// Clicks on the label are handled in eventFilter, not here. Widening example: a 167-pixel box with
// a 190-pixel text grows by 23 to 190; a 150-pixel text gives max(0, -17) = 0, so the box stays
// 167.
QLabel* MakeContactLabel(const char* name, std::string_view text, const QRect& geometry, QWidget* parent) {
    auto* label = new QLabel(FromUtf8(text), parent);
    label->setObjectName(QString::fromUtf8(name));
    // At least as wide as its text in the window's font, which may be wider than the form's box.
    label->setGeometry(geometry.adjusted(
        0, 0, std::max(0, label->fontMetrics().horizontalAdvance(label->text()) - geometry.width()), 0));
    // No background is painted, so whatever lies behind the label shows through.
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAutoFillBackground(false);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

// The screen sizes the default window is made for: a laptop's 1366 x 768 with a panel of up to 48 pixels.
constexpr QSize kSmallScreen{1366, 768 - 48};

// Kept window sizes outside these bounds are no sizes the window was given.
constexpr QSize kSmallestKeptSize{400, 300};
constexpr QSize kLargestKeptSize{16384, 16384};

// True when the cell holds any ASCII digit; an empty cell gives false. GBK trail bytes start at
// 0x40, so a digit byte inside a GBK text is always a real digit.
bool HasFigure(const std::string& cell) {
    return std::any_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Single-shot timers: each start fires once, and starting an active QTimer restarts its countdown.
QTimer* MakeStageTimer(const char* name, QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(QString::fromUtf8(name));
    timer->setSingleShot(true);
    return timer;
}

}  // namespace

// Built once on first call and shared by every caller.
const QString& MainWindow::Caption() {
    static const QString caption = QStringLiteral("Vantrel —— 分析店铺情况辅助工具（淘宝、天猫运营必备软件） V2.2");
    return caption;
}

MainWindow::MainWindow(Executor& work, QWidget* parent) : QMainWindow(parent), work_(work) {
    InitVantrelResources();
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(Caption());
    setWindowIcon(QIcon(QStringLiteral(":/vantrel.ico")));

    // The connections below take widget and helper pointers at connect time. So the form and the
    // run driver, CSV and HTML helpers must exist before them. The menus come after the helpers
    // because their actions call through run_.
    BuildForm();
    run_ = std::make_unique<RunDriver>(*this, work_);
    csv_ = std::make_unique<CsvExport>(*this);
    html_ = std::make_unique<HtmlReportExport>(*this, work_);
    BuildMenus();

    // The event map.
    connect(start_, &QPushButton::clicked, this, [this] { run_->StartRun(); });
    connect(savePage_, &QPushButton::clicked, this, [this] { html_->Start(); });
    connect(export_, &QPushButton::clicked, this, [this] { csv_->Run(); });
    connect(openLink_, &QPushButton::clicked, this, &MainWindow::OpenSelectedItem);
    connect(history_, &QPushButton::clicked, this, &MainWindow::OpenPriceHistory);
    connect(list_, &ResultListView::doubleClickedAnywhere, this, &MainWindow::OpenItemOnDoubleClick);
    // The position arrives in viewport coordinates, hence mapToGlobal from the viewport. The menu
    // opens 3 pixels right of and below the click.
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { listMenu_->popup(list_->viewport()->mapToGlobal(pos) + QPoint(3, 3)); });
    // The three stage timers are armed through ArmStageTimer; their timeouts drive the crawl, the
    // analysis and the login window.
    connect(timer1_, &QTimer::timeout, this, [this] { run_->StartCrawl(); });
    connect(timer2_, &QTimer::timeout, this, [this] { run_->StartAnalysis(); });
    connect(timer6_, &QTimer::timeout, this, [this] { run_->ReopenLoginWindow(); });
    // The page is written into the data folder, which the user may not know: the status says where.
    connect(html_.get(), &HtmlReportExport::finished, this, [this](const QString& path) {
        SetStatus(path.isEmpty() ? QStringLiteral("保存页面失败！")
                                 : QStringLiteral("页面已保存到：%1").arg(QDir::toNativeSeparators(path)));
    });
    // Only the rows of the changed rectangle matter; the 30-day columns appear as soon as one of
    // those rows carries a figure.
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                ShowThirtyDayColumnsOnFigures(topLeft.row(), bottomRight.row());
            });
    // In automatic mode a new result set starts with the columns hidden again, so they reappear
    // only when the new rows carry figures.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        if (thirtyDayOnFigures_) {
            SetThirtyDayColumnsShown(false);
        }
    });

    // The skin is attached here, so the default size computed next counts its scroll bar and
    // frames.
    HandleCreated();
    // Sized once the skin is on: its scroll bars and frames count in the list's width.
    ResizeOuter(DefaultOuterSize());
    // Runs after the default sizing, so a valid kept size and position override the default;
    // without one the default stays.
    RestoreWindowSettings();
}

// Does nothing more when Quit already ran the exit routine, because of its once-only guard.
MainWindow::~MainWindow() {
    RunExitRoutine();
}

void MainWindow::BuildForm() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("MainWindowClient"));
    setCentralWidget(client);
    // The filter lets a right click on the bare background open the tray menu.
    client->installEventFilter(this);

    group_ = new QGroupBox(QStringLiteral("淘宝、天猫首页网址"), client);
    group_->setObjectName(QStringLiteral("分组框1"));
    group_->setGeometry(0, 5, 488, 65);

    address_ = new QComboBox(group_);
    address_->setObjectName(QStringLiteral("编辑框1"));
    address_->setEditable(true);
    // The combo never adds typed text to its own list, and it has no completer. Its items come
    // only from ShowAddressHistory.
    address_->setInsertPolicy(QComboBox::NoInsert);
    address_->setCompleter(nullptr);
    address_->setGeometry(8, 29, 392, 20);

    start_ = MakeButton("按钮1", QStringLiteral("淘一下"), {409, 23, 64, 32}, group_);

    busy_ = new QLabel(client);
    busy_->setObjectName(QStringLiteral("图片框1"));
    // Between the address group and the buttons: over the address box it hid the box's right end.
    busy_->setGeometry(489, 10, 60, 60);
    busy_->setAlignment(Qt::AlignCenter);
    // The movie is scaled to 60 x 57 inside the 60 x 60 label and centred.
    busyMovie_ = new QMovie(QStringLiteral(":/busy.gif"), QByteArray(), busy_);
    busyMovie_->setScaledSize(QSize(60, 57));
    busy_->setMovie(busyMovie_);
    // Hidden until ShowRunning(true). The event filter starts the movie on show and stops it on
    // hide, so it only animates while visible.
    busy_->hide();
    busy_->installEventFilter(this);

    openLink_ = MakeButton("按钮5", QStringLiteral("打开链接"), {552, 15, 72, 24}, client);
    history_ = MakeButton("按钮6", QStringLiteral("历史分析"), {552, 44, 72, 24}, client);
    savePage_ = MakeButton("按钮3", QStringLiteral("保存页面"), {630, 21, 72, 40}, client);
    export_ = MakeButton("按钮4", QStringLiteral("导出报表"), {707, 21, 72, 40}, client);

    contact1_ = MakeContactLabel("透明标签2", config::VendorContact1Text, {815, 23, 167, 16}, client);
    contact2_ = MakeContactLabel("透明标签9", config::VendorContact2Text, {815, 47, 167, 16}, client);
    contact1_->installEventFilter(this);
    contact2_->installEventFilter(this);

    model_ = new ResultModel(this);
    list_ = new ResultListView(model_, client);
    list_->setObjectName(QStringLiteral("超级列表框1"));
    list_->setGeometry(1, 76, 788, 488);

    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("状态条1"));
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(20);
    pane0_ = new StatusPane(300, bar);
    pane0_->setObjectName(QStringLiteral("状态条1.0"));
    pane1_ = new StatusPane(500, bar);
    pane1_->setObjectName(QStringLiteral("状态条1.1"));
    pane1_->setText(FromUtf8(config::VendorWelcomeText));
    pane1_->setToolTip(FromUtf8(config::VendorWelcomeTooltip));
    bar->addWidget(pane0_);
    bar->addWidget(pane1_);
    // A left click on the bar or either pane is caught by eventFilter.
    for (QObject* o : {static_cast<QObject*>(bar), static_cast<QObject*>(pane0_), static_cast<QObject*>(pane1_)}) {
        o->installEventFilter(this);
    }

    timer1_ = MakeStageTimer("时钟1", this);
    timer2_ = MakeStageTimer("时钟2", this);
    timer6_ = MakeStageTimer("时钟6", this);
}

void MainWindow::BuildMenus() {
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("托盘菜单"));
    trayMenu_->addAction(QStringLiteral("Kestrum官网"), this, [this] { OpenAddress(FromUtf8(Links().makerHome)); });
    trayMenu_->addAction(QStringLiteral("官方淘宝店"), this, [this] { OpenAddress(FromUtf8(Links().makerShop)); });
    trayMenu_->addSeparator();
    // The tool items check their callbacks because WireTools sets them from outside; until then
    // the items do nothing.
    trayMenu_->addAction(QStringLiteral("短网址生成工具"), this, [this] {
        if (shortUrlTool_) {
            shortUrlTool_(*this);
        }
    });
    trayMenu_->addAction(QStringLiteral("文字转语音"), this, [this] {
        if (speechTool_) {
            speechTool_(*this);
        }
    });
    clearCookies_ = trayMenu_->addAction(QStringLiteral("清除COOKIES缓存"), this, &MainWindow::ClearCookies);
    clearCookies_->setObjectName(QStringLiteral("清除COOKIES缓存"));
    AddShopHistoryEntries(trayMenu_);
    recordHistory_ = trayMenu_->addAction(QStringLiteral("记录店铺历史"));
    recordHistory_->setObjectName(QStringLiteral("记录店铺历史"));
    recordHistory_->setCheckable(true);
    // The check box starts from the kept choice, and every toggle saves it at once through the
    // connection below.
    recordHistory_->setChecked(RecordsHistory());
    // --no-history decides for the whole session; the kept choice stays as it was.
    recordHistory_->setEnabled(!HistoryOffForSession());
    connect(recordHistory_, &QAction::toggled, this, [](bool on) { SaveHistoryChoice(on); });
    QMenu* sites = trayMenu_->addMenu(QStringLiteral("运营常用网址"));
    sites->setObjectName(QStringLiteral("运营常用网址"));
    // Each action captures its own copy of the url by value, so every item opens its own link.
    for (const Link& link : Links().operationSites) {
        const QString url = FromUtf8(link.url);
        sites->addAction(FromUtf8(link.caption), this, [this, url] { OpenAddress(url); });
    }
    trayMenu_->addSeparator();
    QMenu* products = trayMenu_->addMenu(QStringLiteral("其他电商软件"));
    products->setObjectName(QStringLiteral("其他电商软件"));
    for (const Link& link : Links().otherProducts) {
        const QString url = FromUtf8(link.url);
        products->addAction(FromUtf8(link.caption), this, [this, url] { OpenAddress(url); });
    }
    trayMenu_->addSeparator();
    exit_ = trayMenu_->addAction(QStringLiteral("退出软件"), this, &MainWindow::Quit);
    exit_->setObjectName(QStringLiteral("退出软件"));

    // listHistory_ is kept so ShowRunning can disable it together with the 历史分析 button during a
    // run.
    listMenu_ = new QMenu(this);
    listMenu_->setObjectName(QStringLiteral("右键菜单"));
    listOpenLink_ = listMenu_->addAction(QStringLiteral("打开链接"), this, &MainWindow::OpenSelectedItem);
    listOpenLink_->setObjectName(QStringLiteral("打开链接"));
    listHistory_ = listMenu_->addAction(QStringLiteral("历史分析"), this, &MainWindow::OpenPriceHistory);
    listHistory_->setObjectName(QStringLiteral("历史分析"));
    listMenu_->addSeparator();
    AddShopHistoryEntries(listMenu_);
}

// Both menus get the same three entries. The shop address is read at click time, so it follows
// whatever is typed in the box.
void MainWindow::AddShopHistoryEntries(QMenu* menu) {
    QAction* history =
        menu->addAction(QStringLiteral("店铺历史"), this, [this] { emit ShopHistoryRequested(HistoryShopAddress()); });
    history->setObjectName(QStringLiteral("店铺历史"));
    QAction* insights =
        menu->addAction(QStringLiteral("店铺洞察"), this, [this] { emit ShopInsightsRequested(HistoryShopAddress()); });
    insights->setObjectName(QStringLiteral("店铺洞察"));
    QAction* monitor = menu->addAction(QStringLiteral("店铺监控"), this, [this] { emit MonitorRequested(); });
    monitor->setObjectName(QStringLiteral("店铺监控"));
}

// The tray icon and the address history are set up after the form and menus exist, because the
// tray's context menu is trayMenu_.
void MainWindow::HandleCreated() {
    AttachSkin(2);
    PutIconInTray();
    run_->LoadAddressHistory();
}

void MainWindow::PutIconInTray() {
    // Without a tray host (some desktops, offscreen) the icon stays invisible and the program works all the same.
    tray_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/vantrel.ico")), this);
    tray_->setObjectName(QStringLiteral("托盘图标"));
    tray_->setToolTip(QStringLiteral("Vantrel"));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
            case QSystemTrayIcon::Trigger:
            case QSystemTrayIcon::DoubleClick:  // the second click of a double-click: it toggles back
                ToggleVisibility();
                break;
            case QSystemTrayIcon::Context:
                // The context click pops the tray menu at the mouse position.
                PopUpTrayMenu(QCursor::pos());
                break;
            default:
                break;
        }
    });
    tray_->show();
}

// kFrame converts between the client size and the outer size; OuterSize and ResizeOuter are
// inverse.
QSize MainWindow::OuterSize() const {
    return size() + kFrame;
}

void MainWindow::ResizeOuter(const QSize& outer) {
    resize(outer - kFrame);
}

// Default width is max(controls + frame, min(list + margin, 1366)); the height is always 720.
// Example: the contact labels' right edge 981 (815 + 167 − 1) gives controls 994. Columns summing
// to 1200, with a 17-pixel scroll bar and frames of 1, give a list of 1219. So the width is
// max(994 + frame width, min(1219 + margin width, 1366)).
QSize MainWindow::DefaultOuterSize() const {
    int columns = 0;
    for (int c = 0; c < kColumnCount; ++c) {
        columns += list_->ColumnWidth(c);
    }
    const int list = columns + list_->verticalScrollBar()->sizeHint().width() + 2 * list_->frameWidth();
    const int controls = std::max(contact1_->geometry().right(), contact2_->geometry().right()) + 1 + 12;
    const int width = std::max(controls + kFrame.width(), std::min(list + kListMargin.width(), kSmallScreen.width()));
    return {width, kSmallScreen.height()};
}

// If any kept column width is not a number, all widths are discarded and an empty list is passed
// on. The size is used only when both dimensions lie within 400 x 300 and 16384 x 16384 and the
// position converts to a point. The screen is the one under the point, else the primary screen.
// The kept client size gets kFrame added before fitting, and ResizeOuter removes it again.
// Maximising is applied last, so un-maximising returns to the restored geometry.
void MainWindow::RestoreWindowSettings() {
    const QList<QVariant> widths = LoadSetting(QStringLiteral("MainWindow/columnWidths")).toList();
    QList<int> kept;
    for (const QVariant& width : widths) {
        bool number = false;
        kept.append(width.toInt(&number));
        if (!number) {
            kept.clear();
            break;
        }
    }
    list_->SetKeptWidths(kept);

    const QSize size = LoadSetting(QStringLiteral("MainWindow/size")).toSize();
    const QVariant position = LoadSetting(QStringLiteral("MainWindow/position"));
    if (size.isValid() && size.expandedTo(kSmallestKeptSize) == size && size.boundedTo(kLargestKeptSize) == size &&
        position.canConvert<QPoint>()) {
        const QPoint at = position.toPoint();
        const QScreen* screen = QGuiApplication::screenAt(at);
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        const QRect outer = screen != nullptr ? FitWindowRect(at, size + kFrame, screen->availableGeometry())
                                              : QRect(at, size + kFrame);
        ResizeOuter(outer.size());
        move(outer.topLeft());
    }
    if (LoadSetting(QStringLiteral("MainWindow/maximized")).toBool()) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

// When maximised, normalGeometry is saved, so the next start restores the un-maximised size rather
// than the screen-filling one.
void MainWindow::SaveWindowSettings() const {
    const bool maximized = isMaximized();
    const QRect normal = maximized ? normalGeometry() : QRect(pos(), size());
    QList<QVariant> widths;
    for (const int width : list_->KeptWidths()) {
        widths.append(width);
    }
    SaveSettings({{QStringLiteral("MainWindow/size"), normal.size()},
                  {QStringLiteral("MainWindow/position"), normal.topLeft()},
                  {QStringLiteral("MainWindow/maximized"), maximized},
                  {QStringLiteral("MainWindow/columnWidths"), widths}});
}

QString MainWindow::StatusText() const {
    return pane0_->text();
}

void MainWindow::SetStatus(const QString& text) {
    pane0_->setText(text);
}

void MainWindow::ShowProgress(int n, int count) {
    pane0_->SetProgress(n, count);
}

// Elapsed time is rounded to the nearest second, and negative values count as 0. Example: 3725499
// ms becomes (3725499 + 500) / 1000 = 3725 s, shown as 1 小时 2 分 5 秒. 59500 ms becomes 60 s, shown
// as 1 分 0 秒.
void MainWindow::ShowRunSummary(int items, qint64 elapsedMs) {
    const qint64 seconds = (std::max<qint64>(elapsedMs, 0) + 500) / 1000;
    QString took;
    if (seconds >= 3600) {
        took = QStringLiteral("%1 小时 %2 分 %3 秒").arg(seconds / 3600).arg(seconds / 60 % 60).arg(seconds % 60);
    } else if (seconds >= 60) {
        took = QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    } else {
        took = QStringLiteral("%1 秒").arg(seconds);
    }
    pane1_->setText(QStringLiteral("共 %1 件宝贝，用时 %2").arg(items).arg(took));
}

QString MainWindow::SummaryText() const {
    return pane1_->text();
}

// During a run, starting, editing the address and both price-history commands are disabled.
// Showing the busy label starts its animation through the event filter.
void MainWindow::ShowRunning(bool running) {
    start_->setText(running ? QStringLiteral("淘中…") : QStringLiteral("淘一下"));
    start_->setEnabled(!running);
    address_->setEnabled(!running);
    history_->setEnabled(!running);
    listHistory_->setEnabled(!running);
    busy_->setVisible(running);
}

// Passing true forces the columns on and turns automatic mode off. Passing false hides them, turns
// automatic mode on and scans every existing row, so figures already present show them again. With
// no rows the range is 0..-1 and nothing is scanned.
void MainWindow::ShowThirtyDayColumns(bool shown) {
    thirtyDayOnFigures_ = !shown;
    SetThirtyDayColumnsShown(shown);
    if (!shown) {
        ShowThirtyDayColumnsOnFigures(0, model_->RowCount() - 1);
    }
}

// Only the deals column is checked; a width of 0 means hidden.
bool MainWindow::ThirtyDayColumnsShown() const {
    return list_->ColumnWidth(kDeals30d) > 0;
}

void MainWindow::SetThirtyDayColumnsShown(bool shown) {
    // The deals column decides for both: the widths the user gave them come back when they are shown again.
    if (shown == ThirtyDayColumnsShown()) {
        return;
    }
    for (const int column : {kDeals30d, kReceipts30d}) {
        list_->ShowColumn(column, shown);
    }
}

// firstRow is clamped to 0 and the scan stops at the model's row count. The first row with a
// figure in either column shows both, and later calls then return at once until the columns are
// hidden again.
void MainWindow::ShowThirtyDayColumnsOnFigures(int firstRow, int lastRow) {
    if (!thirtyDayOnFigures_ || ThirtyDayColumnsShown()) {
        return;
    }
    for (int row = std::max(firstRow, 0); row <= lastRow && row < model_->RowCount(); ++row) {
        if (HasFigure(model_->Cell(row, kDeals30d)) || HasFigure(model_->Cell(row, kReceipts30d))) {
            SetThirtyDayColumnsShown(true);
            return;
        }
    }
}

// The list is rebuilt from GBK entries, and the first entry becomes the box's current text.
void MainWindow::ShowAddressHistory(const std::vector<std::string>& entries) {
    address_->clear();
    for (const std::string& entry : entries) {
        address_->addItem(FromGbk(entry));
    }
    address_->setCurrentIndex(0);
}

// Only Csv maps to the export button; any other command toggles the save-page button.
void MainWindow::ShowExportBusy(ExportCommand command, bool busy) {
    (command == ExportCommand::Csv ? export_ : savePage_)->setEnabled(!busy);
}

// SecurityCheck leaves the switch and gets timer6_. Any value not listed would also land there.
QTimer* MainWindow::Timer(StageTimer timer) const {
    switch (timer) {
        case StageTimer::Crawl:
            return timer1_;
        case StageTimer::Analysis:
            return timer2_;
        case StageTimer::SecurityCheck:
            break;
    }
    return timer6_;
}

void MainWindow::ArmStageTimer(StageTimer timer, int ms) {
    Timer(timer)->start(ms);
}

void MainWindow::StopStageTimer(StageTimer timer) {
    Timer(timer)->stop();
}

int MainWindow::SelectedRow() const {
    return list_->SelectedRow();
}

std::string MainWindow::ShopAddress() const {
    return ToGbk(address_->currentText());
}

void MainWindow::SetShopAddress(const std::string& gbk) {
    address_->setEditText(FromGbk(gbk));
}

// A set open action replaces the default entirely. Otherwise an absolute path to an existing file
// opens as a local file. Anything else, such as a relative path or a web address, is parsed as a
// URL in tolerant mode.
void MainWindow::OpenAddress(const QString& address) {
    if (open_) {
        open_(address);
        return;
    }
    const QFileInfo local(address);
    QDesktopServices::openUrl(local.isAbsolute() && local.exists() ? QUrl::fromLocalFile(address)
                                                                   : QUrl(address, QUrl::TolerantMode));
}

void MainWindow::SetOpenAction(OpenAction action) {
    open_ = std::move(action);
}

void MainWindow::ClearCookies() {
    const QString title = QStringLiteral("提示：");
    // Refused while a run is active. Otherwise the user must confirm before the browser state is
    // cleared.
    if (run_->Running()) {
        ShowToolMessage(this, title, QStringLiteral("正在分析店铺，请在任务完成后再清除COOKIES缓存。"));
        return;
    }
    if (!AskQuestion(this, title,
                     QStringLiteral("确定要清除COOKIES缓存吗？\n清除后，淘宝、天猫的登录状态将失效，需要重新登录。"))) {
        return;
    }
    // The store tells the browser's profile, which deletes the browser's cookies as well.
    RunDriver::ClearBrowserState();
    SetStatus(QStringLiteral("已清除COOKIES缓存。"));
}

void MainWindow::SetQuitAction(std::function<void()> action) {
    quit_ = std::move(action);
}

// Uses the selected row's item-address cell. An empty address shows a message, while double-click
// ignores it silently.
void MainWindow::OpenSelectedItem() {
    const std::string& address = model_->Cell(list_->SelectedRow(), kItemUrl);
    if (address.empty()) {
        ShowToolMessage(this, QStringLiteral("信息："), QStringLiteral("未选择要打开的商品！"));
        return;
    }
    OpenAddress(FromGbk(address));
}

void MainWindow::OpenItemOnDoubleClick() {
    const std::string& address = model_->Cell(list_->SelectedRow(), kItemUrl);
    if (!address.empty()) {
        OpenAddress(FromGbk(address));
    }
}

void MainWindow::OpenPriceHistory() {
    if (priceHistoryTool_) {
        priceHistoryTool_(*this);
    }
}

// An empty or spaces-only entry gives an empty string; tabs do not count as blank. Otherwise the
// address is normalised with a scheme and then reduced to its host part.
QString MainWindow::HistoryShopAddress() const {
    const std::string typed = ShopAddress();
    if (typed.find_first_not_of(' ') == std::string::npos) {
        return {};
    }
    return FromGbk(HostOnlyAddress(NormaliseShopAddress(typed).withScheme));
}

void MainWindow::ToggleVisibility() {
    if (isVisible()) {
        hide();
    } else {
        show();
        raise();
        activateWindow();
    }
}

// Example: with the mouse at (1000, 700) and a menu 200 wide, the popup opens at (795, 695).
void MainWindow::PopUpTrayMenu(const QPoint& globalPos) {
    if (isVisible()) {
        raise();
        activateWindow();
    }
    // The menu's top-right corner 5 pixels left of and above the mouse.
    const QSize menu = trayMenu_->sizeHint();
    trayMenu_->popup(QPoint(globalPos.x() - 5 - menu.width(), globalPos.y() - 5));
}

// Quit, closeEvent and the destructor all reach this; the flag makes the save and shutdown happen
// once. Settings are saved before the run driver shuts down, and the tray icon is hidden last.
void MainWindow::RunExitRoutine() {
    if (exited_) {
        return;
    }
    exited_ = true;
    SaveWindowSettings();
    run_->Shutdown();
    if (tray_ != nullptr) {
        tray_->hide();
    }
}

// A set quit action replaces QCoreApplication::exit(0).
void MainWindow::Quit() {
    RunExitRoutine();
    if (quit_) {
        quit_();
    } else {
        QCoreApplication::exit(0);
    }
}

// The list fills the window minus kListMargin. expandedTo clamps both dimensions at 0 when the
// window is smaller than the margin.
void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    list_->resize((OuterSize() - kListMargin).expandedTo(QSize(0, 0)));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing is always allowed and ends the program, also while a run or another window is open.
    event->accept();
    Quit();
}

// Returning true consumes the event; everything else passes on to QMainWindow.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Only presses on the client widget itself qualify; presses on its children reach the
            // filter under their own object.
            if (watched == centralWidget() && mouse->button() == Qt::RightButton) {
                // The window background: no control under the mouse (the group box's frame counts as background).
                QWidget* under = centralWidget()->childAt(mouse->position().toPoint());
                if (under == nullptr || under == group_) {
                    trayMenu_->popup(mouse->globalPosition().toPoint() + QPoint(3, 3));
                    return true;
                }
            } else if (mouse->button() == Qt::LeftButton) {
                // The two contact labels open the first and second group-join pages respectively.
                if (watched == contact1_) {
                    OpenAddress(FromUtf8(Links().groupJoinPages[0]));
                    return true;
                }
                if (watched == contact2_) {
                    OpenAddress(FromUtf8(Links().groupJoinPages[1]));
                    return true;
                }
                if (watched == statusBar() || watched == pane0_ || watched == pane1_) {
                    OpenAddress(FromUtf8(Links().makerHome));
                    return true;
                }
            }
            break;
        }
        // Show and Hide of the busy label start and stop its movie, so ShowRunning controls the
        // animation just by setting visibility.
        case QEvent::Show:
            if (watched == busy_) {
                busyMovie_->start();
            }
            break;
        case QEvent::Hide:
            if (watched == busy_) {
                busyMovie_->stop();
            }
            break;
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace vantrel::gui
