// The compact storage of a run's rows and item list in the history file.
//
// A run is stored against a base: the shop's latest earlier ended run with rows. Each row keeps only the cells
// that differ from its base row (the base row found by item id; the sequence cell predicted from the row's own
// number), so a day on which most items did not move costs a few bytes per row. A run with no base, or whose
// base chain would reach kSnapshotEvery runs, is a snapshot: every cell written out. Reading a run replays at
// most kSnapshotEvery - 1 runs after its snapshot. The item list is stored the same way: runs of lines copied
// from the base's list, and new lines written out.
//
// Rows are packed kChunkRows to a record (row_chunks). Every count and length read back is checked against
// the caps below and against the bytes that hold it, so a damaged or hostile file gives an error, never a
// huge allocation or a read past the data.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/ResultTable.h"

namespace vantrel::history {

class Database;
class Statement;
struct StoredRow;

namespace compact {

inline constexpr int kChunkRows = 64;
inline constexpr int kSnapshotEvery = 30;
// The largest row number, item list and stored record the program writes or reads back.
inline constexpr int kMaxRowNumber = 1 << 22;
inline constexpr std::size_t kMaxItemLines = 1 << 22;
inline constexpr std::size_t kMaxRecordBytes = 256u << 20;
// The longest base chain a reader follows (a file written here never holds one longer than kSnapshotEvery).
inline constexpr int kMaxChain = 4 * kSnapshotEvery;
// The most row numbers a run may skip in all.
inline constexpr int kMaxGap = 1 << 16;

// The cells of a decoded row: views into the stored records they were read from (DecodedRun::records keeps
// them), so that decoding a run against its base copies no text.
using CellViews = std::array<std::string_view, kColumnCount>;

// One decoded row. Its sequence cell is kept apart (it follows the row number, which moves whenever an item is
// added or removed above it).
struct Row {
    int number = 0;
    std::string seq;
    CellViews cells{};  // cells[kSeq] is empty here
};

struct DecodedRun {
    std::vector<Row> rows;  // ascending row numbers
    std::vector<std::string> items;
    // The stored records the rows' cells point into (this run's and its base chain's).
    std::vector<std::shared_ptr<const std::string>> records;
    const Row* Find(int number) const;
    ItemRecord Cells(const Row& row) const;
};

// ---- the byte format (pure functions; a malformed input throws SqliteError with SQLITE_CORRUPT) ----
// One row against its base row (none: a snapshot row).
std::string EncodeRow(int number, const ItemRecord& cells, const Row* base);
Row DecodeRow(int number, std::string_view bytes, const DecodedRun* base);
// A chunk: its rows' encodings by row number (all inside chunk `chunk`).
std::string JoinChunk(const std::map<int, std::string>& rows);
std::map<int, std::string> SplitChunk(std::string_view blob, std::int64_t chunk);
// An item list against its base's list (none: every line written out).
std::string EncodeItems(const std::vector<std::string>& lines, const std::vector<std::string>* base);
std::vector<std::string> DecodeItems(std::string_view blob, const std::vector<std::string>* base);

// ---- the tables (the caller holds the transaction) ----
class RowStore {
public:
    explicit RowStore(Database& db);
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // The tables and run columns this storage adds to a file (part of a schema step).
    static const char* SchemaSql();

    void SetItems(std::int64_t run, const std::vector<std::string>& lines);
    void AppendRows(std::int64_t run, const std::vector<StoredRow>& rows);
    // Drops the rows numbered from `first` on.
    void DropRowsFrom(std::int64_t run, int first);
    // Deletes the runs' rows and item lists; the runs left that were stored against one of them are written
    // out as snapshots first.
    void DeleteRuns(const std::vector<std::int64_t>& runs);

    // The run's rows when `rows`, and its item list when `items`.
    std::shared_ptr<const DecodedRun> Read(std::int64_t run, bool items = true, bool rows = true);
    // The rows of every run given (ascending ids of one shop), decoded in order; each base decoded once.
    void ForEach(const std::vector<std::int64_t>& runs,
                 const std::function<void(std::int64_t, const DecodedRun&)>& visit);
    // The first row whose item id is `itemId` (not empty) in every run given (ascending ids of one shop), or
    // none. Only that item's rows are decoded: the other rows are skipped over, and a row is known to be the
    // item's when its base row was (or when it spells the id out).
    void ForEachItemRow(const std::vector<std::int64_t>& runs, std::string_view itemId,
                        const std::function<void(std::int64_t, const Row*)>& visit);

private:
    struct Base {
        std::int64_t run = 0;
        std::int64_t rev = -1;
        std::shared_ptr<const DecodedRun> decoded;
        std::map<std::string, int> rowOfItem;  // item id -> its first row number
    };
    // The run's base (chosen at its first write), decoded; none for a snapshot run.
    const Base* BaseFor(std::int64_t run);
    std::optional<std::int64_t> BaseRunOf(std::int64_t run);
    std::shared_ptr<const DecodedRun> DecodeOwn(std::int64_t run, const DecodedRun* base, bool items, bool rows);
    // Writes the runs stored against `run` out as snapshots (before `run` changes or goes).
    void Detach(std::int64_t run, const std::vector<std::int64_t>& except = {});
    void WriteSnapshot(std::int64_t run, const DecodedRun& decoded);
    void PutChunk(std::int64_t run, std::int64_t chunk, const std::map<int, std::string>& entries);
    void Touch(std::int64_t run);
    void Recount(std::int64_t run);
    // The item's rows of the run (and the records they point into); `known` holds runs already done.
    std::shared_ptr<const DecodedRun> ItemRows(std::int64_t run, std::string_view itemId,
                                               std::map<std::int64_t, std::shared_ptr<const DecodedRun>>& known,
                                               int depth);
    // One row of a run, decoded through its base chain (none when the run does not hold it).
    std::shared_ptr<const DecodedRun> OneRow(std::int64_t run, int number, int depth);

    Database& db_;
    struct Statements;
    std::unique_ptr<Statements> st_;
    Base base_;
};

}  // namespace compact
}  // namespace vantrel::history
