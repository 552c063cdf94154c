// MainWindow: the start-up window and the only one always present. It holds the form's controls (each with its
// form name as objectName), the tray icon with its menu, the list's pop-up menu and the event map; the run, the
// exports and the link commands act on it.
#pragma once

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMovie;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace vantrel::gui {

class CsvExport;
class Executor;
class HtmlReportExport;
class ResultListView;
class ResultModel;
class RunDriver;
class StatusPane;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // The caption and the frame of the form's window around its client area.
    static const QString& Caption();
    static constexpr QSize kFrame{6, 28};
    // ResultList = outer size minus this.
    static constexpr QSize kListMargin{12, 137};

    // Builds the form and runs the "created" handler (skin, tray icon, address history). The window takes the size,
    // position and column widths kept in vantrel.ini, or its default size. The window's background work (run,
    // exports, tools) runs on work, which outlives the window.
    explicit MainWindow(Executor& work, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The outer size: the client area plus the form's frame (whatever frame the window manager draws, so the
    // list keeps the form's margins everywhere).
    QSize OuterSize() const;
    void ResizeOuter(const QSize& outer);
    // The outer size a window without kept settings opens at: every control of the top row and as many of the
    // list's columns as a 1366 x 768 screen (with a panel) has room for.
    QSize DefaultOuterSize() const;
    // Keeps the size, position and column widths in vantrel.ini (done by the exit routine).
    void SaveWindowSettings() const;

    // The result table; tests and the tools find the form's controls by their form names (objectName).
    ResultModel* Results() const { return model_; }
    // The row selected in 超级列表框1, -1 when none.
    int SelectedRow() const;

    Executor& Work() const { return work_; }
    RunDriver& Run() const { return *run_; }
    CsvExport& Csv() const { return *csv_; }
    HtmlReportExport& HtmlReport() const { return *html_; }

    // Status pane 0: its text and the progress of a run's stage (n of count; 0 of 0 shows none).
    QString StatusText() const;
    void SetStatus(const QString& text);
    void ShowProgress(int n, int count);
    // Status pane 1 at the end of a run: how many items the list holds and how long the run took.
    void ShowRunSummary(int items, qint64 elapsedMs);
    QString SummaryText() const;

    // A run in progress: 按钮1 reads "淘中…" and is disabled, so are the address box, 按钮6 and the list menu's
    // "历史分析"; the busy picture shows. Idle: all back.
    void ShowRunning(bool running);
    // The thirty-day deals and receipts columns: shown (a Taobao shop's run), or hidden until a row of the list
    // holds a figure in one of them (a Tmall shop's run, whose items have them only now and then).
    void ShowThirtyDayColumns(bool shown);
    // The address box's drop-down: the entries (GBK) in order, the first one current.
    void ShowAddressHistory(const std::vector<std::string>& entries);
    // 按钮4 (CSV) and 按钮3 (the HTML page) are disabled while their export runs.
    enum class ExportCommand { Csv, HtmlReport };
    void ShowExportBusy(ExportCommand command, bool busy);

    // The run's stage timers: 时钟1 (capture -> crawl), 时钟2 (crawl -> analysis), 时钟6 (an analyser's security
    // check -> the login window). Each fires its handler once, ms after it was armed.
    enum class StageTimer { Crawl, Analysis, SecurityCheck };
    void ArmStageTimer(StageTimer timer, int ms);
    void StopStageTimer(StageTimer timer);

    // The address box's text in GBK, and back.
    std::string ShopAddress() const;
    void SetShopAddress(const std::string& gbk);

    // Hands an address (web page or folder) to the desktop's "open" action. Tests replace the action.
    using OpenAction = std::function<void(const QString& address)>;
    void OpenAddress(const QString& address);
    void SetOpenAction(OpenAction action);

    // "清除COOKIES缓存" (tray menu): after a yes to its question, and not during a run, empties the cookie store,
    // its file and the browser's cookies, and the web cache.
    void ClearCookies();

    // "退出软件": ends the program at once. Tests replace the action.
    void SetQuitAction(std::function<void()> action);

    // The tool windows, wired by the tools: "短网址生成工具", "文字转语音" and "历史分析" (按钮6 and the list
    // menu's item). Each hook gets this window; an unset hook does nothing.
    using ToolHook = std::function<void(MainWindow& window)>;
    void SetShortUrlTool(ToolHook hook) { shortUrlTool_ = std::move(hook); }
    void SetSpeechTool(ToolHook hook) { speechTool_ = std::move(hook); }
    void SetPriceHistoryTool(ToolHook hook) { priceHistoryTool_ = std::move(hook); }

    // Row commands: "打开链接" (button and list menu) and the double-click.
    void OpenSelectedItem();
    void OpenItemOnDoubleClick();
    void OpenPriceHistory();

    // The shop whose history the window's "店铺历史" and "店铺洞察" entries are about: the address box's shop as the
    // history records it ("http://" + host); empty when the box holds no address.
    QString HistoryShopAddress() const;

    // The tray icon's events: left button released toggles the window, right button pops up 托盘菜单.
    void ToggleVisibility();
    void PopUpTrayMenu(const QPoint& globalPos);

    // The tray icon (none before the "created" handler has run).
    QSystemTrayIcon* TrayIcon() const { return tray_; }

    // The exit routine: ends the run's workers' hold on the window, closes the capture window and removes the
    // tray icon. Runs once, on whichever way the program ends.
    void RunExitRoutine();

signals:
    // "店铺历史" and "店铺洞察" (list menu and tray menu), with HistoryShopAddress().
    void ShopHistoryRequested(const QString& shopAddress);
    void ShopInsightsRequested(const QString& shopAddress);
    // "店铺监控" (list menu and tray menu).
    void MonitorRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    void BuildMenus();
    void AddShopHistoryEntries(QMenu* menu);
    void HandleCreated();
    void PutIconInTray();
    void RestoreWindowSettings();
    void SetThirtyDayColumnsShown(bool shown);
    bool ThirtyDayColumnsShown() const;
    void ShowThirtyDayColumnsOnFigures(int firstRow, int lastRow);
    void Quit();
    QTimer* Timer(StageTimer timer) const;

    QGroupBox* group_ = nullptr;
    QComboBox* address_ = nullptr;
    QPushButton* start_ = nullptr;
    QLabel* busy_ = nullptr;
    QMovie* busyMovie_ = nullptr;
    QPushButton* openLink_ = nullptr;
    QPushButton* history_ = nullptr;
    QPushButton* savePage_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* contact1_ = nullptr;
    QLabel* contact2_ = nullptr;
    ResultModel* model_ = nullptr;
    ResultListView* list_ = nullptr;
    StatusPane* pane0_ = nullptr;
    QLabel* pane1_ = nullptr;
    QTimer* timer1_ = nullptr;
    QTimer* timer2_ = nullptr;
    QTimer* timer6_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QMenu* listMenu_ = nullptr;
    QAction* listOpenLink_ = nullptr;
    QAction* listHistory_ = nullptr;
    QAction* recordHistory_ = nullptr;
    QAction* clearCookies_ = nullptr;
    QAction* exit_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;

    Executor& work_;
    std::unique_ptr<RunDriver> run_;
    std::unique_ptr<CsvExport> csv_;
    std::unique_ptr<HtmlReportExport> html_;

    OpenAction open_;
    std::function<void()> quit_;
    ToolHook shortUrlTool_;
    ToolHook speechTool_;
    ToolHook priceHistoryTool_;
    bool exited_ = false;
    // A Tmall shop's run: the thirty-day columns come into view with the first figure in them.
    bool thirtyDayOnFigures_ = false;
};

}  // namespace vantrel::gui
