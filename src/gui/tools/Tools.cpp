/*
 * Opens the tool windows and keeps the price-history hand-over values. Each opener shows its
 * window and returns it at once. Price history first stores the item id and title in two
 * process-wide slots. It refuses with a message when the id is empty. Otherwise it builds the
 * window from the stored slots.
 */
#include "gui/tools/Tools.h"

#include "core/analysis/ResultTable.h"
#include "gui/tools/PriceHistoryWindow.h"
#include "gui/tools/ShortUrlWindow.h"
#include "gui/tools/SpeechWindow.h"
#include "gui/tools/ToolMessage.h"

namespace vantrel::gui {
namespace {

// A function-local static, so the value lives for the whole process. References returned by
// HistoryItemId stay valid, and they show the latest command's text.
std::string& HistoryItemIdSlot() {
    static std::string value;
    return value;
}

std::string& HistoryItemTitleSlot() {
    static std::string value;
    return value;
}

// show() does not block, so the caller gets the window back while it is still open.
template <typename Window>
Window* ShowModal(Window* window) {
    window->show();
    window->activateWindow();
    return window;
}

}  // namespace

const std::string& HistoryItemId() {
    return HistoryItemIdSlot();
}
const std::string& HistoryItemTitle() {
    return HistoryItemTitleSlot();
}

PriceHistoryWindow* OpenPriceHistoryForRow(QWidget* parent, Executor& work, const ResultTable& table, int row) {
    return OpenPriceHistory(parent, work, table.Cell(row, kItemId), table.Cell(row, kTitle));
}

PriceHistoryWindow* OpenPriceHistory(QWidget* parent, Executor& work, std::string_view itemIdGbk,
                                     std::string_view titleGbk) {
    // Both slots are overwritten before the empty check. A refused command therefore still
    // replaces the previous hand-over values, leaving an empty id.
    HistoryItemIdSlot() = std::string(itemIdGbk);
    HistoryItemTitleSlot() = std::string(titleGbk);
    if (HistoryItemIdSlot().empty()) {
        ShowToolMessage(parent, QStringLiteral("信息："), QStringLiteral("未选择要分析的商品"));
        return nullptr;
    }
    return ShowModal(new PriceHistoryWindow(work, HistoryItemIdSlot(), HistoryItemTitleSlot(), parent));
}

ShortUrlWindow* OpenShortUrlTool(QWidget* parent, Executor& work) {
    return ShowModal(new ShortUrlWindow(work, parent));
}

SpeechWindow* OpenSpeechTool(QWidget* parent, Executor& work) {
    return ShowModal(new SpeechWindow(work, parent));
}

}  // namespace vantrel::gui
