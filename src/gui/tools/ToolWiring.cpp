/*
 * Connects the main window's tool commands to the tool windows. The short-URL, speech and
 * price-history callbacks each open their window on the main window's executor. The shop-insights
 * signal opens insights over the whole result table, with the shop text converted to GBK.
 */
#include "gui/tools/ToolWiring.h"

#include "gui/insights/InsightsWindow.h"
#include "gui/tools/Tools.h"
#include "gui/ui/GbkText.h"
#include "gui/ui/MainWindow.h"
#include "gui/ui/ResultListView.h"
#include "gui/ui/ResultModel.h"

namespace vantrel::gui {

void WireTools(MainWindow& window) {
    window.SetShortUrlTool([](MainWindow& w) { OpenShortUrlTool(&w, w.Work()); });
    window.SetSpeechTool([](MainWindow& w) { OpenSpeechTool(&w, w.Work()); });
    window.SetPriceHistoryTool(
        [](MainWindow& w) { OpenPriceHistoryForRow(&w, w.Work(), w.Results()->Table(), w.SelectedRow()); });
    // The lambda holds the window by reference. Using the window as the connection's context means
    // Qt disconnects it when the window is destroyed.
    QObject::connect(&window, &MainWindow::ShopInsightsRequested, &window, [&window](const QString& shop) {
        OpenShopInsights(&window, window.Results()->Table(), ToGbk(shop));
    });
}

}  // namespace vantrel::gui
