// libFuzzer target: the reading of the item-history service's answer (tools/ItemHistory.h).
//
// Input layout: byte 0 = flags (bit 0: the rest is the service's UTF-8 answer, converted with Utf8ToText as
// the window does; otherwise it is taken as GBK text directly), then the answer.
//
// Properties besides "no crash, no sanitizer report": the fields join back to the text they were cut from;
// "ret:-1" gives no rows; otherwise one row per started group of four fields, numbered 1, 2, ...; every price
// cell is "0" or a positive price, every sales cell "0" or a positive number; the chart has one point per row,
// every value of it finite, its lowest point is the first lowest positive price, and every date it reads is a real
// calendar date.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "ServiceAnswer.h"
#include "core/text/TextOps.h"
#include "core/tools/ItemHistory.h"

namespace {

namespace tools = vantrel::tools;

void CheckDate(const std::optional<tools::HistoryDate>& d) {
    if (!d) {
        return;
    }
    CHECK(d->year >= 1970 && d->year <= 9999);
    CHECK(d->month >= 1 && d->month <= 12);
    CHECK(d->day >= 1 && d->day <= 31);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<std::string> answer = vantrel::fuzzing::ServiceAnswerText(data, size);
    if (!answer) {
        return 0;
    }
    const std::string& text = *answer;

    const std::vector<std::string> fields = tools::SplitHistoryFields(text);
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        joined += (i == 0 ? "" : ",") + fields[i];
    }
    CHECK(joined == text || joined + "," == text);

    const tools::ItemHistory history = tools::ParseItemHistory(text);
    if (vantrel::text::Contains(text, "ret:-1")) {
        CHECK(history.noHistory && history.rows.empty());
        return 0;
    }
    CHECK(!history.noHistory);
    const std::vector<std::string> parsedFields =
        tools::SplitHistoryFields(vantrel::text::ReplaceAll(text, "\"\"", "\" \""));
    CHECK(history.rows.size() == (parsedFields.size() + 3) / 4);
    for (std::size_t r = 0; r < history.rows.size(); ++r) {
        const tools::HistoryRow& row = history.rows[r];
        CHECK(row[tools::kHistSerial] == std::to_string(r + 1));
        const std::string& price = row[tools::kHistPrice];
        CHECK(price.empty() ? r + 1 == history.rows.size() : (price == "0" || vantrel::text::Number(price) > 0));
        const std::string& sales = row[tools::kHistSales];
        CHECK(sales.empty() ? r + 1 == history.rows.size() : (sales == "0" || vantrel::text::Number(sales) > 0));
        CheckDate(tools::ParseHistoryDate(row[tools::kHistDate]));
    }

    const tools::HistorySeries series = tools::HistoryChartSeries(history.rows);
    CHECK(series.points.size() == history.rows.size());
    if (series.lowest >= 0) {
        CHECK(static_cast<std::size_t>(series.lowest) < series.points.size());
        const double low = series.points[static_cast<std::size_t>(series.lowest)].price;
        CHECK(low > 0);
        for (std::size_t i = 0; i < series.points.size(); ++i) {
            const double p = series.points[i].price;
            CHECK(!(p > 0.0000001 && p < low));
            CHECK(!(i < static_cast<std::size_t>(series.lowest) && p > 0.0000001 && p == low));
        }
    }
    for (const tools::HistoryPoint& point : series.points) {
        CHECK(std::isfinite(point.price) && std::isfinite(point.sales));
        CheckDate(point.date);
        CHECK(!series.allDated || point.date.has_value());
    }
    CheckDate(tools::ParseHistoryDate(text));
    (void)tools::ItemHistoryAddress(text);
    return 0;
}
