// libFuzzer target: the compact records of the shop history file (history/CompactRows.h), which a damaged or
// hostile file hands to the program.
//
// Input layout: byte 0 = what the rest is (even: a chunk of rows, decoded against a small base run; odd: an item
// list, decoded against a small base list), then the record's bytes.
//
// Properties besides "no crash, no sanitizer report": a record is either refused with SQLITE_CORRUPT or decoded;
// what is decoded encodes again to a record that decodes to the same cells or lines.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "core/history/CompactRows.h"
#include "core/history/Sqlite.h"

namespace {

namespace compact = vantrel::history::compact;

compact::DecodedRun Base() {
    static const std::string kCells[] = {"", "title", "12.50", "546111234567", "\xd5\x5c"};
    compact::DecodedRun base;
    for (int n = 1; n <= 4; ++n) {
        compact::Row row{n, std::to_string(n), {}};
        for (int c = 1; c < vantrel::kColumnCount; ++c) {
            row.cells[static_cast<std::size_t>(c)] = kCells[static_cast<std::size_t>((n + c) % 5)];
        }
        base.rows.push_back(row);
    }
    base.items = {"a", "b", "546111234567", ""};
    return base;
}

void Rows(std::string_view bytes, const compact::DecodedRun& base) {
    for (const auto& [number, record] : compact::SplitChunk(bytes, 0)) {
        const compact::Row row = compact::DecodeRow(number, record, &base);
        const vantrel::ItemRecord cells = base.Cells(row);
        const compact::Row* baseRow = base.Find(1);
        const std::string again = compact::EncodeRow(number, cells, baseRow);
        CHECK(base.Cells(compact::DecodeRow(number, again, &base)) == cells);
    }
}

void Items(std::string_view bytes, const compact::DecodedRun& base) {
    const std::vector<std::string> lines = compact::DecodeItems(bytes, &base.items);
    CHECK(compact::DecodeItems(compact::EncodeItems(lines, &base.items), &base.items) == lines);
    CHECK(compact::DecodeItems(compact::EncodeItems(lines, nullptr), nullptr) == lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const compact::DecodedRun base = Base();
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] % 2 == 0) {
            Rows(bytes, base);
        } else {
            Items(bytes, base);
        }
    } catch (const vantrel::history::SqliteError& e) {
        CHECK(e.Code() == SQLITE_CORRUPT);
    }
    return 0;
}
