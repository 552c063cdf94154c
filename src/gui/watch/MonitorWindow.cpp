/*
 * Shows the watched shops and their alerts, and lets the seller add, edit, pause, remove, run and
 * log in to shops and mark alerts seen. Every store access goes through Change. Change runs on the
 * main window's executor, opens the WatchStore in the data folder, applies an optional edit, then
 * reads the shops and the newest alerts into a Snapshot. The Snapshot is posted back through the
 * gate to Show, which refills both models and keeps the selected shop and selected alerts.
 * BackgroundWatch signals drive the progress line and trigger a reload after each shop and each
 * pass. Window size and splitter state are read from the settings file at construction and written
 * back in the destructor.
 */
#include "gui/watch/MonitorWindow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>
#include <set>
#include <utility>

#include "core/crawl/ShopAddress.h"
#include "core/platform/DataFolder.h"
#include "core/watch/WatchStore.h"
#include "gui/history/RunRecording.h"
#include "gui/history/ShopHistoryWindow.h"
#include "gui/run/Executor.h"
#include "gui/run/RunDriver.h"
#include "gui/run/UiGate.h"
#include "gui/tools/ToolMessage.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/MainWindow.h"
#include "gui/ui/WindowSettings.h"
#include "gui/watch/AlertTexts.h"
#include "gui/watch/BackgroundWatch.h"
#include "gui/watch/ScheduleDialog.h"
#include "gui/watch/WatchModels.h"

namespace vantrel::gui {
namespace {

const QString kSizeKey = QStringLiteral("monitor/size");
const QString kSplitKey = QStringLiteral("monitor/split");
const QString kTitle = QStringLiteral("店铺监控");
constexpr int kAlertsRead = 2000;  // the newest alerts the pane holds

// Kinds in the order of the kind filter; each item stores the kind as int data, while the first
// item "全部类型" has none.
constexpr watch::AlertKind kKinds[] = {
    watch::AlertKind::NewItem,   watch::AlertKind::RemovedItem, watch::AlertKind::PriceDown,
    watch::AlertKind::PriceUp,   watch::AlertKind::DealsUp,     watch::AlertKind::TitleChanged,
    watch::AlertKind::RunFailed, watch::AlertKind::LoginNeeded,
};

// Shared setup for both tables: whole-row selection, read-only cells, no row numbers, rows sized
// one line plus 8 pixels.
QTableView* NewView(const char* name, QAbstractItemModel* model, QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setObjectName(QString::fromUtf8(name));
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().lineSpacing() + 8);
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

QPushButton* NewButton(const char* caption, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    // The object name is the caption itself.
    button->setObjectName(QString::fromUtf8(caption));
    return button;
}

}  // namespace

// What one worker read of the store produces; problem is empty when the read succeeded.
struct MonitorWindow::Snapshot {
    std::vector<watch::WatchedShop> shops;
    std::vector<watch::Alert> alerts;
    QString problem;
};

MonitorWindow::MonitorWindow(MainWindow& main, BackgroundWatch& watch, QWidget* parent)
    : QWidget(parent, Qt::Window), main_(main), watch_(watch), gate_(UiGate::Create(this)) {
    setObjectName(QStringLiteral("店铺监控窗口"));
    setWindowTitle(kTitle);
    // Closing deletes the window, and its destructor saves the layout.
    setAttribute(Qt::WA_DeleteOnClose);

    note_ = new QLabel(QStringLiteral("正在读取监控列表……"), this);
    note_->setObjectName(QStringLiteral("提示"));
    note_->setWordWrap(true);
    note_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    shops_ = new ShopTableModel(this);
    shopView_ = NewView("店铺列表", shops_, this);
    shopView_->setSelectionMode(QAbstractItemView::SingleSelection);
    add_ = NewButton("添加网址框中的店铺", this);
    edit_ = NewButton("修改计划和规则", this);
    pause_ = NewButton("暂停", this);
    remove_ = NewButton("移除", this);
    runNow_ = NewButton("立即运行", this);
    login_ = NewButton("登录该店铺", this);
    login_->setToolTip(QStringLiteral("后台运行遇到登录页面时，在登录窗口中登录一次，以后的后台运行即可继续。"));
    auto* shopButtons = new QHBoxLayout;
    for (QPushButton* button : {add_, edit_, pause_, remove_, runNow_, login_}) {
        shopButtons->addWidget(button);
    }
    shopButtons->addStretch();
    // A newly opened window starts with the last pass's summary rather than an empty line.
    progress_ = new QLabel(watch_.LastSummary(), this);
    progress_->setObjectName(QStringLiteral("后台进度"));
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("后台进度条"));
    progressBar_->setTextVisible(true);
    progressBar_->setFormat(QStringLiteral("%v/%m"));
    progressBar_->hide();
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(progressBar_);

    auto* shopPane = new QWidget(this);
    auto* shopLayout = new QVBoxLayout(shopPane);
    shopLayout->setContentsMargins(0, 0, 0, 0);
    shopLayout->addLayout(shopButtons);
    shopLayout->addWidget(shopView_, 1);
    shopLayout->addLayout(progressRow);

    alerts_ = new AlertTableModel(this);
    alertView_ = NewView("提醒列表", alerts_, this);
    alertView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    shopFilter_ = new QComboBox(this);
    shopFilter_->setObjectName(QStringLiteral("店铺筛选"));
    shopFilter_->addItem(QStringLiteral("全部店铺"));
    kindFilter_ = new QComboBox(this);
    kindFilter_->setObjectName(QStringLiteral("类型筛选"));
    kindFilter_->addItem(QStringLiteral("全部类型"));
    for (const watch::AlertKind kind : kKinds) {
        kindFilter_->addItem(KindText(kind), static_cast<int>(kind));
    }
    QPushButton* markSeen = NewButton("标为已读", this);
    QPushButton* markAll = NewButton("全部标为已读", this);
    auto* alertRow = new QHBoxLayout;
    alertRow->addWidget(new QLabel(QStringLiteral("提醒："), this));
    alertRow->addWidget(shopFilter_);
    alertRow->addWidget(kindFilter_);
    alertRow->addStretch();
    alertRow->addWidget(markSeen);
    alertRow->addWidget(markAll);
    auto* alertPane = new QWidget(this);
    auto* alertLayout = new QVBoxLayout(alertPane);
    alertLayout->setContentsMargins(0, 0, 0, 0);
    alertLayout->addLayout(alertRow);
    alertLayout->addWidget(alertView_, 1);
    alertLayout->addWidget(new QLabel(QStringLiteral("双击一条提醒，在店铺历史中查看该宝贝的走势。"), this));

    split_ = new QSplitter(Qt::Vertical, this);
    split_->setObjectName(QStringLiteral("分栏"));
    split_->setChildrenCollapsible(false);
    split_->addWidget(shopPane);
    split_->addWidget(alertPane);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note_);
    layout->addWidget(split_, 1);
    RestoreLayout();

    connect(add_, &QPushButton::clicked, this, &MonitorWindow::AddAddressBoxShop);
    connect(edit_, &QPushButton::clicked, this, [this] { EditShop(CurrentShopRow()); });
    connect(pause_, &QPushButton::clicked, this, [this] {
        const watch::WatchedShop* shop = ShopAt(CurrentShopRow());
        // The shop's current state picks the action: an enabled shop is paused, a paused one
        // resumed. Without a selection SetPaused does nothing.
        SetPaused(CurrentShopRow(), shop != nullptr && shop->enabled);
    });
    connect(remove_, &QPushButton::clicked, this, [this] { RemoveShop(CurrentShopRow()); });
    connect(runNow_, &QPushButton::clicked, this, [this] { RunShopNow(CurrentShopRow()); });
    connect(login_, &QPushButton::clicked, this, [this] { LoginForShop(CurrentShopRow()); });
    connect(shopView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateButtons(); });
    connect(markSeen, &QPushButton::clicked, this, &MonitorWindow::MarkSelectedSeen);
    connect(markAll, &QPushButton::clicked, this, &MonitorWindow::MarkAllSeen);
    connect(alertView_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { OpenAlert(index.row()); });
    auto refilter = [this] {
        const QVariant kind = kindFilter_->currentData();
        // Index 0 of the shop filter and the data-less first kind item both mean no filter.
        SetAlertFilter(shopFilter_->currentIndex() > 0 ? shopFilter_->currentText() : QString(),
                       kind.isValid() ? std::optional(static_cast<watch::AlertKind>(kind.toInt())) : std::nullopt);
    };
    connect(shopFilter_, &QComboBox::currentIndexChanged, this, refilter);
    connect(kindFilter_, &QComboBox::currentIndexChanged, this, refilter);

    connect(&watch_, &BackgroundWatch::passStarted, this, [this] { UpdateButtons(); });
    connect(&watch_, &BackgroundWatch::shopStarted, this, [this](const QString& shop) {
        // The model's keys are GBK, so the display name is converted back before marking the
        // running shop.
        shops_->SetRunning(ToGbk(shop));
        progress_->setText(QStringLiteral("正在后台运行 %1").arg(shop));
        progressBar_->hide();
    });
    connect(&watch_, &BackgroundWatch::progressed, this, [this](const QString& shop, int n, int count) {
        // A stage with no items (0 of 0) shows no bar.
        if (count <= 0) {
            progressBar_->hide();
            return;
        }
        progressBar_->setRange(0, count);
        progressBar_->setValue(n);
        progressBar_->show();
        progress_->setText(QStringLiteral("正在后台运行 %1：%2/%3").arg(shop).arg(n).arg(count));
    });
    connect(&watch_, &BackgroundWatch::shopEnded, this, [this](const QString& shop, const QString& outcome) {
        progress_->setText(shop + QStringLiteral("：") + outcome);
        // Reloading after each shop shows its new alerts and result before the whole pass ends.
        Reload();
    });
    connect(&watch_, &BackgroundWatch::passEnded, this, [this](const QString& summary, int) {
        shops_->SetRunning({});
        progressBar_->hide();
        if (!summary.isEmpty()) {
            progress_->setText(summary);  // a pass that found nothing due leaves the last one's line
        }
        Reload();
    });
    UpdateButtons();
    Reload();
}

MonitorWindow::~MonitorWindow() {
    SaveLayout();
    gate_->Close();
}

void MonitorWindow::RestoreLayout() {
    // An absent or damaged value gives an invalid size, so the default is used.
    QSize size = LoadSetting(kSizeKey).toSize();
    if (!size.isValid()) {
        size = QSize(1100, 660);  // fits a 1366 × 768 screen with its task bar
    }
    if (const QScreen* screen = this->screen()) {
        size = size.boundedTo(screen->availableSize());
    }
    // The size is capped to the screen's free area but never below the layout's minimum.
    resize(size.expandedTo(minimumSizeHint()));
    if (!split_->restoreState(LoadSetting(kSplitKey).toByteArray())) {
        // Without a saved state the height is split 2:3, for example 660 gives 264 for shops and
        // 396 for alerts.
        split_->setSizes({size.height() * 2 / 5, size.height() * 3 / 5});
    }
}

void MonitorWindow::SaveLayout() const {
    SaveSettings({{kSizeKey, size()}, {kSplitKey, split_->saveState()}});
}

QString MonitorWindow::Note() const {
    return note_->text();
}

QString MonitorWindow::ProgressText() const {
    return progress_->text();
}

void MonitorWindow::Reload() {
    Change(nullptr);
}

void MonitorWindow::Change(std::function<void(watch::WatchStore& store)> change) {
    // pending_ counts reads in flight; it drops when the snapshot is shown or when the executor
    // refuses the job, and in that case the change is not applied.
    ++pending_;
    // The data folder is taken on the calling thread; the lambda posts back through the gate it
    // captured.
    const bool started = main_.Work().Start([this, gate = gate_, change = std::move(change), folder = DataFolder()] {
        Snapshot snapshot;
        watch::AlertFilter newest;
        newest.limit = kAlertsRead;
        try {
            watch::WatchStore store(folder);
            if (change) {
                change(store);
            }
            snapshot.shops = store.Shops();
            snapshot.alerts = store.Alerts(newest);
        } catch (const std::exception& e) {
            // A failed edit or read-write open falls back to a read-only open, so the note
            // explains and the list still shows.
            snapshot.problem = QStringLiteral("监控列表无法修改：") + QString::fromUtf8(e.what());
            // A read-only folder still shows what the list holds.
            try {
                watch::WatchStore store(folder, history::HistoryStore::Access::Read);
                snapshot.shops = store.Shops();
                snapshot.alerts = store.Alerts(newest);
                snapshot.problem += QStringLiteral("（只能查看）");
            } catch (const std::exception& again) {
                // Only when the read-only open also fails does the snapshot stay empty.
                snapshot.problem = QStringLiteral("监控列表无法读取：") + QString::fromUtf8(again.what());
            }
        }
        gate->Post([this, snapshot = std::move(snapshot)] {
            --pending_;
            Show(snapshot);
            emit loaded();
        });
    });
    if (!started) {
        --pending_;
    }
}

void MonitorWindow::Show(const Snapshot& snapshot) {
    const watch::WatchedShop* chosen = ShopAt(CurrentShopRow());
    // The shop key is saved before SetShops replaces the rows the pointer refers to.
    const std::string keep = chosen != nullptr ? chosen->shopKey : std::string();
    // The list is read again after every background look: the seller's selections stay.
    std::set<std::int64_t> selected;
    // Alert selections are remembered by id, because rows move when new alerts arrive.
    for (const QModelIndex& index : alertView_->selectionModel()->selectedRows()) {
        if (const watch::Alert* alert = alerts_->At(index.row())) {
            selected.insert(alert->id);
        }
    }
    shops_->SetShops(snapshot.shops);
    alerts_->SetAlerts(snapshot.alerts);
    FillShopFilter();
    if (const int row = shops_->RowOf(keep); row >= 0) {
        shopView_->selectRow(row);
    }
    // After ShowAlerts, the first row alone is selected, replacing the kept selection; with no
    // rows the flag stays for a later reload.
    if (newestWanted_ && alerts_->rowCount() > 0) {
        newestWanted_ = false;
        selected = {alerts_->At(0)->id};
    }
    QItemSelection again;
    for (int row = 0; row < alerts_->rowCount(); ++row) {
        if (selected.contains(alerts_->At(row)->id)) {
            again.select(alerts_->index(row, 0), alerts_->index(row, AlertTableModel::ColumnCount - 1));
        }
    }
    alertView_->selectionModel()->select(again, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    shopView_->resizeColumnsToContents();
    alertView_->resizeColumnsToContents();
    // The note shows, in order of precedence, a store problem, a hint for an empty list, or the
    // shop count and the sum of the unseen counts.
    if (!snapshot.problem.isEmpty()) {
        note_->setText(snapshot.problem);
    } else if (snapshot.shops.empty()) {
        note_->setText(QStringLiteral("还没有监控的店铺：在主窗口的网址框中输入店铺网址，再点“添加网址框中的店铺”。"));
    } else {
        int unseen = 0;
        for (const watch::WatchedShop& shop : snapshot.shops) {
            unseen += shop.unseenAlerts;
        }
        note_->setText(QStringLiteral("监控 %1 个店铺，未读提醒 %2 条。").arg(snapshot.shops.size()).arg(unseen));
    }
    UpdateButtons();
}

void MonitorWindow::FillShopFilter() {
    const QString current = shopFilter_->currentIndex() > 0 ? shopFilter_->currentText() : QString();
    // The set sorts the names and removes duplicates for the combo box.
    std::set<QString> shops;
    for (const watch::WatchedShop& shop : shops_->Shops()) {
        shops.insert(FromGbk(shop.shopKey));
    }
    // Signals are blocked so rebuilding the items does not run the filter on each change.
    const QSignalBlocker quiet(shopFilter_);
    while (shopFilter_->count() > 1) {
        shopFilter_->removeItem(1);
    }
    for (const QString& shop : shops) {
        shopFilter_->addItem(shop);
    }
    const int index = current.isEmpty() ? 0 : shopFilter_->findText(current);
    shopFilter_->setCurrentIndex(std::max(index, 0));
    // When the filtered shop is no longer watched, the combo box returns to "全部店铺" silently, so
    // the model's shop filter is cleared here by hand.
    if (index < 0) {
        const QVariant kind = kindFilter_->currentData();
        alerts_->SetFilter(std::nullopt,
                           kind.isValid() ? std::optional(static_cast<watch::AlertKind>(kind.toInt())) : std::nullopt);
    }
}

int MonitorWindow::CurrentShopRow() const {
    const QModelIndexList rows = shopView_->selectionModel()->selectedRows();
    // Single selection: the first selected row, or -1 when none.
    return rows.isEmpty() ? -1 : rows.first().row();
}

const watch::WatchedShop* MonitorWindow::ShopAt(int row) const {
    // The pointer refers into the model's vector and is valid only until the next SetShops.
    return row >= 0 && row < shops_->rowCount() ? &shops_->Shops()[static_cast<std::size_t>(row)] : nullptr;
}

void MonitorWindow::UpdateButtons() {
    const watch::WatchedShop* shop = ShopAt(CurrentShopRow());
    for (QPushButton* button : {edit_, pause_, remove_, runNow_}) {
        button->setEnabled(shop != nullptr);
    }
    // Run now is also off while a pass is busy; login is offered only after a run stopped at a
    // login page.
    runNow_->setEnabled(shop != nullptr && !watch_.Busy());
    pause_->setText(shop != nullptr && !shop->enabled ? QStringLiteral("恢复") : QStringLiteral("暂停"));
    login_->setEnabled(shop != nullptr && shop->lastResult == watch::RunResult::LoginNeeded);
}

void MonitorWindow::AddAddressBoxShop() {
    // ShopKeyOf yields nothing when the address box does not hold a shop address.
    const std::optional<std::string> key = ShopKeyOf(main_.ShopAddress());
    if (!key) {
        ShowToolMessage(this, QStringLiteral("信息："),
                        QStringLiteral("网址框中不是店铺网址：请先在主窗口的网址框中输入要监控的店铺网址，"
                                       "例如 https://xxx.taobao.com。"));
        return;
    }
    if (const int row = shops_->RowOf(*key); row >= 0) {
        shopView_->selectRow(row);  // watched already: its schedule and rules stay
        ShowToolMessage(this, QStringLiteral("信息："), QStringLiteral("%1 已在监控列表中。").arg(FromGbk(*key)));
        return;
    }
    // The time comes from the watch's clock, so a test's injected clock sets the added date too.
    const std::int64_t now = watch_.Now();
    Change([key = *key, now](watch::WatchStore& store) {
        // The list shown may be older than the file (the CLI added the shop meanwhile): its settings stay.
        if (!store.Shop(key)) {
            store.Watch(key, watch::Schedule{}, watch::AlertRules{}, now);
        }
    });
}

ScheduleDialog* MonitorWindow::EditShop(int row) {
    const watch::WatchedShop* shop = ShopAt(row);
    if (shop == nullptr) {
        return nullptr;
    }
    auto* dialog = new ScheduleDialog(FromGbk(shop->shopKey), shop->schedule, shop->rules, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The key is copied, because the shop pointer may be stale by the time the dialog is accepted.
    connect(dialog, &QDialog::accepted, this, [this, dialog, key = shop->shopKey] {
        Change([key, schedule = dialog->Schedule(), rules = dialog->Rules(),
                now = watch_.Now()](watch::WatchStore& store) { store.Watch(key, schedule, rules, now); });
    });
    // open() returns at once; the edit is applied only from the accepted slot.
    dialog->open();
    return dialog;
}

void MonitorWindow::SetPaused(int row, bool paused) {
    if (const watch::WatchedShop* shop = ShopAt(row)) {
        Change([key = shop->shopKey, paused](watch::WatchStore& store) { store.SetEnabled(key, !paused); });
    }
}

void MonitorWindow::RemoveShop(int row) {
    const watch::WatchedShop* shop = ShopAt(row);
    if (shop == nullptr ||
        !AskQuestion(this, kTitle, QStringLiteral("不再监控 %1？它的提醒也会一起删除。").arg(FromGbk(shop->shopKey)))) {
        return;
    }
    // The key is copied before the store removes the shop and its alerts.
    Change([key = shop->shopKey](watch::WatchStore& store) { store.Unwatch(key); });
}

void MonitorWindow::RunShopNow(int row) {
    const watch::WatchedShop* shop = ShopAt(row);
    if (shop == nullptr) {
        return;
    }
    // The seller's run is checked first for its own message; after that, RunShops fails when a
    // pass is busy or the executor refuses the job.
    if (main_.Run().Running()) {
        ShowToolMessage(this, QStringLiteral("信息："), QStringLiteral("正在分析店铺：分析结束后再运行。"));
        return;
    }
    if (!watch_.RunShops({shop->shopKey})) {
        ShowToolMessage(this, QStringLiteral("信息："), QStringLiteral("后台监控正在运行：稍后再试。"));
    }
}

void MonitorWindow::LoginForShop(int row) {
    const watch::WatchedShop* shop = ShopAt(row);
    if (shop == nullptr || main_.Run().Running()) {
        return;
    }
    // The seller's own run of the shop opens the login window; its cookies then serve the unattended runs.
    main_.SetShopAddress(shop->shopKey);
    main_.showNormal();
    main_.raise();
    main_.Run().StartRun();
}

void MonitorWindow::SetAlertFilter(const QString& shop, std::optional<watch::AlertKind> kind) {
    alerts_->SetFilter(shop.isEmpty() ? std::nullopt : std::optional(ToGbk(shop)), kind);
}

void MonitorWindow::MarkSelectedSeen() {
    std::vector<std::int64_t> ids;
    for (const QModelIndex& index : alertView_->selectionModel()->selectedRows()) {
        if (const watch::Alert* alert = alerts_->At(index.row())) {
            ids.push_back(alert->id);
        }
    }
    if (!ids.empty()) {
        Change([ids](watch::WatchStore& store) { store.MarkSeen(ids); });
    }
}

void MonitorWindow::MarkAllSeen() {
    std::vector<std::int64_t> ids;
    for (int row = 0; row < alerts_->rowCount(); ++row) {
        if (const watch::Alert* alert = alerts_->At(row); !alert->seen) {
            ids.push_back(alert->id);
        }
    }
    if (!ids.empty()) {
        Change([ids](watch::WatchStore& store) { store.MarkSeen(ids); });
    }
}

void MonitorWindow::OpenAlert(int row) {
    const watch::Alert* alert = alerts_->At(row);
    if (alert == nullptr) {
        return;
    }
    // The history window is parented to the main window, so it outlives this window.
    auto* history = new ShopHistoryWindow(main_.Work(), FromGbk(alert->shopKey), &main_);
    history->show();
    history->raise();
    // Failed-run alerts have no item id, so they open the shop's history without an item trend.
    if (!alert->itemId.empty()) {
        history->ShowItemTrend(alert->itemId);
    }
}

void MonitorWindow::ShowAlerts() {
    showNormal();
    raise();
    activateWindow();
    shopFilter_->setCurrentIndex(0);
    kindFilter_->setCurrentIndex(0);
    // Setting indexes that were already 0 emits no signal, so the filter is cleared explicitly as
    // well.
    SetAlertFilter({}, std::nullopt);
    newestWanted_ = true;
    // The first alert row is selected once this read arrives.
    Reload();  // the notified alerts may be newer than the list shown
    alertView_->setFocus();
}

}  // namespace vantrel::gui
