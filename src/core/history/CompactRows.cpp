/*
 * Stores each run's result rows and item list in SQLite as compact records encoded against an
 * earlier run of the same shop, and decodes them back. A row is written as a reference to a base
 * row plus only the cells that differ from it; rows are grouped kChunkRows to a database record,
 * and an item list is written as ranges copied from the base's list plus new lines. RowStore picks
 * a run's base on its first write and keeps depth below kSnapshotEvery. Before a run changes, it
 * rewrites every run stored against it as a standalone snapshot. Reading walks the chain of bases
 * from the oldest run forward, and DecodedRun holds shared copies of every record its cell views
 * point into; malformed bytes raise SqliteError with SQLITE_CORRUPT.
 */
#include "core/history/CompactRows.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/history/HistoryStore.h"
#include "core/history/Sqlite.h"

namespace vantrel::history::compact {
namespace {

// One bit per column, bit c for cell c; a stored mask with any higher bit set is rejected as
// damage.
constexpr std::uint64_t kAllCells = (std::uint64_t{1} << kColumnCount) - 1;

// Every check of stored bytes ends here, so a damaged record surfaces as a SQLITE_CORRUPT error
// rather than as a wrong table.
[[noreturn]] void Damaged(const char* what) {
    throw SqliteError(SQLITE_CORRUPT, std::string("damaged history rows: ") + what);
}

// Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300 (0x12C)
// becomes AC 02, and any value below 128 takes one byte.
void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Maps signed to unsigned so that small differences of either sign stay short varints: 0, -1, 1,
// -2, 2 become 0, 1, 2, 3, 4.
std::uint64_t Zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

// Inverse of Zigzag: 3 gives 1 ^ -1 = -2.
std::int64_t Unzigzag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// Reads the bytes of a record front to back; every read is checked against what is left.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    bool Done() const { return rest_.empty(); }
    // Bytes consumed so far, given the view the reader was built on; ForEachInChunk uses it to cut
    // one row's bytes out of the blob.
    std::size_t Offset(std::string_view whole) const { return whole.size() - rest_.size(); }

    // At most ten bytes (shifts 0 through 63): a tenth byte that still has its continuation bit
    // counts as damage, and so does running out of bytes in the middle of a number.
    std::uint64_t Varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (rest_.empty()) {
                Damaged("a number runs past its record");
            }
            const auto byte = static_cast<unsigned char>(rest_.front());
            rest_.remove_prefix(1);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        Damaged("a number is too long");
    }
    // A number no larger than limit.
    std::uint64_t Varint(std::uint64_t limit, const char* what) {
        const std::uint64_t value = Varint();
        if (value > limit) {
            Damaged(what);
        }
        return value;
    }
    // Returns a view into the reader's bytes, so the caller's storage must outlive it; a length
    // past the end is damage, not a short read.
    std::string_view Bytes(std::uint64_t length) {
        if (length > rest_.size()) {
            Damaged("a text runs past its record");
        }
        const std::string_view bytes = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return bytes;
    }

private:
    std::string_view rest_;
};

// Skips one row's encoding (as EncodeRow writes it).
void SkipRow(Reader& in) {
    // The base reference, read only to move past it.
    in.Varint();
    const std::uint64_t mask = in.Varint(kAllCells, "unknown cells");
    for (int c = 0; c < kColumnCount; ++c) {
        if ((mask >> c) & 1) {
            in.Bytes(in.Varint());
        }
    }
}

// Checks the stored length, from length(data), before fetching the blob, so a record above
// kMaxRecordBytes is refused without being copied into memory.
std::string ReadBlob(Statement& q, int lengthColumn, int dataColumn) {
    if (static_cast<std::uint64_t>(q.Int(lengthColumn)) > kMaxRecordBytes) {
        Damaged("a record is larger than any the program writes");
    }
    return q.Bytes(dataColumn);
}

// Row numbers start at 1: rows 1..kChunkRows fall in chunk 0, and the next kChunkRows rows in
// chunk 1.
std::int64_t ChunkOf(int number) {
    return (number - 1) / kChunkRows;
}

}  // namespace

// Needs rows sorted by ascending number, as DecodeOwn and ItemRows build them chunk by chunk; the
// binary search covers tables with gaps or tables holding only some rows. Returns nullptr when the
// number is absent.
const Row* DecodedRun::Find(int number) const {
    // Rows are mostly numbered 1..n without gaps: try the row's own place first.
    if (number >= 1 && static_cast<std::size_t>(number) <= rows.size() &&
        rows[static_cast<std::size_t>(number) - 1].number == number) {
        return &rows[static_cast<std::size_t>(number) - 1];
    }
    const auto it =
        std::lower_bound(rows.begin(), rows.end(), number, [](const Row& row, int n) { return row.number < n; });
    return it != rows.end() && it->number == number ? &*it : nullptr;
}

// Turns the row's views back into owned strings; the seq cell comes from row.seq, which DecodeRow
// fills with the stored text or the number's decimal text.
ItemRecord DecodedRun::Cells(const Row& row) const {
    ItemRecord cells;
    for (int c = 1; c < kColumnCount; ++c) {
        cells[static_cast<std::size_t>(c)] = row.cells[static_cast<std::size_t>(c)];
    }
    cells[kSeq] = row.seq;
    return cells;
}

// Layout: base reference, cell mask, then the length and bytes of each masked cell in column
// order. Bit 0 is set when the seq cell differs from the row number's decimal text; bit c (c >= 1)
// is set when cell c differs from the base row's cell, or from an empty cell when there is no
// base. A row equal to its base, with the usual seq, costs only the reference and a zero mask.
std::string EncodeRow(int number, const ItemRecord& cells, const Row* base) {
    const CellViews predicted = base ? base->cells : CellViews{};
    std::uint64_t mask = 0;
    if (cells[kSeq] != std::to_string(number)) {
        mask |= 1;
    }
    for (int c = 1; c < kColumnCount; ++c) {
        if (cells[static_cast<std::size_t>(c)] != predicted[static_cast<std::size_t>(c)]) {
            mask |= std::uint64_t{1} << c;
        }
    }
    std::string out;
    // 0 means no base; otherwise Zigzag(base number - number) + 1. Row 7 against base row 5: -2
    // zigzags to 3 and is stored as 4, and DecodeRow turns 4 - 1 = 3 back into -2, giving 7 - 2 =
    // 5.
    PutVarint(out, base ? Zigzag(std::int64_t{base->number} - number) + 1 : 0);
    PutVarint(out, mask);
    for (int c = 0; c < kColumnCount; ++c) {
        if ((mask >> c) & 1) {
            const std::string& cell = cells[static_cast<std::size_t>(c)];
            PutVarint(out, cell.size());
            out += cell;
        }
    }
    return out;
}

// The reverse of EncodeRow. Unmasked cells are copied as views from the base row and masked ones
// as views into bytes, so both the base's records and bytes must outlive the row;
// DecodedRun::records holds them.
Row DecodeRow(int number, std::string_view bytes, const DecodedRun* base) {
    Reader in(bytes);
    const std::uint64_t baseRef = in.Varint();
    const Row* baseRow = nullptr;
    if (baseRef != 0) {
        const std::int64_t baseNumber = std::int64_t{number} + Unzigzag(baseRef - 1);
        // A reference needs a base run that actually holds that row; the range check comes before
        // the cast to int.
        if (base == nullptr || baseNumber < 1 || baseNumber > kMaxRowNumber ||
            (baseRow = base->Find(static_cast<int>(baseNumber))) == nullptr) {
            Damaged("a row refers to a row its base run does not hold");
        }
    }
    const std::uint64_t mask = in.Varint(kAllCells, "unknown cells");
    Row row;
    row.number = number;
    row.seq = (mask & 1) ? std::string(in.Bytes(in.Varint())) : std::to_string(number);
    if (baseRow != nullptr) {
        row.cells = baseRow->cells;
    }
    for (int c = 1; c < kColumnCount; ++c) {
        if ((mask >> c) & 1) {
            row.cells[static_cast<std::size_t>(c)] = in.Bytes(in.Varint());
        }
    }
    // A record is accepted only when its mask accounts for every byte.
    if (!in.Done()) {
        Damaged("a row has bytes after its cells");
    }
    return row;
}

// Layout: the row count, then for each row the gap from the previous offset in the chunk, followed
// by its EncodeRow bytes. All numbers must belong to one chunk, as every caller groups them;
// offsets 0, 1 and 4 are written as gaps 0, 0 and 2, and the map's ascending order keeps each gap
// non-negative.
std::string JoinChunk(const std::map<int, std::string>& rows) {
    std::string out;
    PutVarint(out, rows.size());
    int previous = -1;
    for (const auto& [number, bytes] : rows) {
        const int offset = (number - 1) % kChunkRows;
        PutVarint(out, static_cast<std::uint64_t>(offset - previous - 1));
        previous = offset;
        out += bytes;
    }
    return out;
}

namespace {

// Calls visit(number, bytes) for each row of a chunk, in order.
template <typename Visit>
void ForEachInChunk(std::string_view blob, std::int64_t chunk, Visit visit) {
    // The chunk number comes from the database's chunk column, so it is checked against the chunks
    // a valid row number can fall in.
    if (chunk < 0 || chunk > ChunkOf(kMaxRowNumber)) {
        Damaged("a chunk number out of range");
    }
    Reader in(blob);
    // The count and each gap are capped at kChunkRows, and the running offset must stay below it,
    // so every number passed to visit lies inside the chunk.
    const auto count = in.Varint(kChunkRows, "a chunk holds too many rows");
    std::int64_t offset = -1;
    for (std::uint64_t i = 0; i < count; ++i) {
        offset += static_cast<std::int64_t>(in.Varint(kChunkRows, "a row number out of its chunk")) + 1;
        if (offset >= kChunkRows) {
            Damaged("a row number out of its chunk");
        }
        // No row length is stored: SkipRow walks the encoding to find where the row ends.
        const std::size_t start = in.Offset(blob);
        SkipRow(in);
        visit(static_cast<int>(chunk * kChunkRows + offset + 1), blob.substr(start, in.Offset(blob) - start));
    }
    if (!in.Done()) {
        Damaged("a chunk has bytes after its rows");
    }
}

}  // namespace

// Copies each row's bytes out of the blob, so the map outlives the blob's storage and can be
// merged and joined again by JoinChunk.
std::map<int, std::string> SplitChunk(std::string_view blob, std::int64_t chunk) {
    std::map<int, std::string> rows;
    ForEachInChunk(blob, chunk, [&rows](int number, std::string_view bytes) { rows.emplace(number, bytes); });
    return rows;
}

// A new line is tagged (length << 1) | 1 and followed by its bytes. A run of k lines copied from
// base is tagged k << 1 and followed by Zigzag of its start minus the end of the previous copy.
// Base [a,b,c,d] with lines [a,b,x,c,d] gives: copy 2 at 0, literal x, then copy 2 at 0 (start 2
// minus end 2). Copies are greedy from the first place a line occurs.
std::string EncodeItems(const std::vector<std::string>& lines, const std::vector<std::string>* base) {
    std::unordered_map<std::string_view, std::size_t> where;
    if (base != nullptr) {
        // Walking from the end lets an earlier index overwrite a later one; the keys are views
        // into *base, which lives through this call.
        for (std::size_t j = base->size(); j-- > 0;) {
            where[(*base)[j]] = j;  // the first place of a line wins
        }
    }
    std::string out;
    PutVarint(out, lines.size());
    std::size_t expected = 0;
    for (std::size_t i = 0; i < lines.size();) {
        const auto found = where.find(lines[i]);
        if (found == where.end()) {
            PutVarint(out, (std::uint64_t{lines[i].size()} << 1) | 1);
            out += lines[i];
            ++i;
            continue;
        }
        const std::size_t j = found->second;
        std::size_t k = 1;
        // Extends the match while both lists agree, stopping at the end of either.
        while (i + k < lines.size() && j + k < base->size() && lines[i + k] == (*base)[j + k]) {
            ++k;
        }
        PutVarint(out, std::uint64_t{k} << 1);
        PutVarint(out, Zigzag(static_cast<std::int64_t>(j) - static_cast<std::int64_t>(expected)));
        expected = j + k;
        i += k;
    }
    return out;
}

// Reverses EncodeItems. The stated count bounds every literal and copy before it is added, and a
// copy must lie wholly inside base. With no base, baseSize is 0, so every copy is damage; a list
// that ends short of its count is damage too.
std::vector<std::string> DecodeItems(std::string_view blob, const std::vector<std::string>* base) {
    Reader in(blob);
    const auto count = in.Varint(kMaxItemLines, "an item list too long");
    std::vector<std::string> lines;
    std::int64_t expected = 0;
    const auto baseSize = static_cast<std::int64_t>(base != nullptr ? base->size() : 0);
    while (!in.Done()) {
        const std::uint64_t tag = in.Varint();
        const std::uint64_t n = tag >> 1;
        if (tag & 1) {
            if (lines.size() >= count) {
                Damaged("an item list longer than it says");
            }
            lines.emplace_back(in.Bytes(n));
            continue;
        }
        // All checks run before base is dereferenced, so a null base never reaches the insert.
        const std::int64_t start = expected + Unzigzag(in.Varint());
        if (n == 0 || n > count - lines.size() || start < 0 || start > baseSize ||
            static_cast<std::int64_t>(n) > baseSize - start) {
            Damaged("an item list refers to lines its base does not hold");
        }
        lines.insert(lines.end(), base->begin() + start, base->begin() + start + static_cast<std::int64_t>(n));
        expected = start + static_cast<std::int64_t>(n);
    }
    if (lines.size() != count) {
        Damaged("an item list shorter than it says");
    }
    return lines;
}

// Every statement the store runs, prepared once per RowStore and rebound on each use; pickBase
// takes the shop's latest earlier run that has ended, holds rows and already has a depth.
struct RowStore::Statements {
    explicit Statements(sqlite3* db)
        : runInfo(db, "SELECT depth, base_run, shop_id, rev FROM runs WHERE id = ?1"),
          pickBase(db,
                   "SELECT id, depth FROM runs WHERE shop_id = ?1 AND id < ?2 AND ended_at IS NOT NULL "
                   "AND row_count > 0 AND depth IS NOT NULL ORDER BY id DESC LIMIT 1"),
          setBase(db, "UPDATE runs SET base_run = ?2, depth = ?3 WHERE id = ?1"),
          dependents(db, "SELECT id FROM runs WHERE base_run = ?1 ORDER BY id"),
          chunk(db, "SELECT length(data), data FROM row_chunks WHERE run_id = ?1 AND chunk = ?2"),
          chunks(db, "SELECT chunk, length(data), data FROM row_chunks WHERE run_id = ?1 ORDER BY chunk"),
          putChunk(db, "INSERT OR REPLACE INTO row_chunks(run_id, chunk, rows, data) VALUES(?1, ?2, ?3, ?4)"),
          dropChunk(db, "DELETE FROM row_chunks WHERE run_id = ?1 AND chunk = ?2"),
          dropChunksFrom(db, "DELETE FROM row_chunks WHERE run_id = ?1 AND chunk >= ?2"),
          list(db, "SELECT length(data), data FROM run_lists WHERE run_id = ?1"),
          putList(db, "INSERT OR REPLACE INTO run_lists(run_id, data) VALUES(?1, ?2)"),
          dropList(db, "DELETE FROM run_lists WHERE run_id = ?1"),
          dropFigures(db, "DELETE FROM run_figures WHERE run_id = ?1"),
          setItemCount(db, "UPDATE runs SET item_count = ?2 WHERE id = ?1"),
          recount(db,
                  "UPDATE runs SET row_count = (SELECT COALESCE(SUM(rows), 0) FROM row_chunks WHERE run_id = ?1) "
                  "WHERE id = ?1"),
          touch(db, "UPDATE runs SET rev = rev + 1 WHERE id = ?1") {}

    Statement runInfo, pickBase, setBase, dependents, chunk, chunks, putChunk, dropChunk, dropChunksFrom, list, putList,
        dropList, dropFigures, setItemCount, recount, touch;
};

RowStore::RowStore(Database& db) : db_(db), st_(std::make_unique<Statements>(db.Handle())) {}

RowStore::~RowStore() = default;

// base_run and depth link a run to the run it is encoded against; row_count and item_count are
// kept by Recount and SetItems, and rev is raised by every Touch.
const char* RowStore::SchemaSql() {
    return R"sql(
ALTER TABLE runs ADD COLUMN base_run INTEGER;
ALTER TABLE runs ADD COLUMN depth INTEGER;
ALTER TABLE runs ADD COLUMN row_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN item_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN rev INTEGER NOT NULL DEFAULT 0;
CREATE INDEX runs_by_base ON runs(base_run);
CREATE TABLE row_chunks(
    run_id INTEGER NOT NULL REFERENCES runs(id),
    chunk INTEGER NOT NULL,
    rows INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(run_id, chunk));
CREATE TABLE run_lists(
    run_id INTEGER PRIMARY KEY REFERENCES runs(id),
    data BLOB NOT NULL);
CREATE TABLE run_figures(
    run_id INTEGER NOT NULL REFERENCES runs(id),
    name TEXT NOT NULL,
    rev INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(run_id, name)) WITHOUT ROWID;
)sql";
}

// Only the base_run column is used. A base must have a smaller id than its run, so following bases
// always reaches a run without one and never loops.
std::optional<std::int64_t> RowStore::BaseRunOf(std::int64_t run) {
    Statement& q = st_->runInfo;
    q.Bind(1, run);
    std::optional<std::int64_t> base;
    q.ForEachRow([&](Statement& r) {
        if (!r.IsNull(1)) {
            base = r.Int(1);
        }
    });
    if (base && *base >= run) {
        Damaged("a run stored against a later run");
    }
    return base;
}

// Returns the decoded base that this run's writes are encoded against, or nullptr when the run
// stands alone. The pointer refers to the cached base_, which the next BaseFor or a Touch of that
// base run replaces.
const RowStore::Base* RowStore::BaseFor(std::int64_t run) {
    std::optional<std::int64_t> depth;
    std::optional<std::int64_t> base;
    std::int64_t shop = 0;
    Statement& info = st_->runInfo;
    info.Bind(1, run);
    info.ForEachRow([&](Statement& r) {
        if (!r.IsNull(0)) {
            depth = r.Int(0);
        }
        if (!r.IsNull(1)) {
            base = r.Int(1);
        }
        shop = r.Int(2);
    });
    if (!depth) {
        // The first write of the run: against the shop's latest ended run with rows, unless that chain is long.
        Statement& pick = st_->pickBase;
        pick.Bind(1, shop).Bind(2, run);
        pick.ForEachRow([&](Statement& r) {
            // A base at depth d gives this run depth d + 1, taken only while that stays below
            // kSnapshotEvery; otherwise the run becomes a snapshot at depth 0, which caps every
            // chain.
            if (r.Int(1) + 1 < kSnapshotEvery) {
                base = r.Int(0);
                depth = r.Int(1) + 1;
            }
        });
        if (!depth) {
            depth = 0;
        }
        Statement& set = st_->setBase;
        set.Bind(1, run);
        if (base) {
            set.Bind(2, *base);
        } else {
            set.BindNull(2);
        }
        // Depth is written even when it is 0, so the choice is made once, and later writes of the
        // run keep the same base.
        set.Bind(3, *depth).Run();
    }
    if (!base) {
        return nullptr;
    }
    if (*base >= run) {
        Damaged("a run stored against a later run");
    }
    // The cache is keyed by run and rev, and every write to a run Touches it, so a base that has
    // changed is decoded again.
    std::int64_t rev = -1;
    info.Bind(1, *base);
    info.ForEachRow([&](Statement& r) { rev = r.Int(3); });
    if (base_.run != *base || base_.rev != rev || !base_.decoded) {
        base_ = Base{};
        base_.decoded = Read(*base);
        // Indexes the base's rows by item id for AppendRows; rows with an empty id are left out,
        // and for a duplicate id emplace keeps the first row.
        for (const Row& row : base_.decoded->rows) {
            if (const std::string_view id = row.cells[kItemId]; !id.empty()) {
                base_.rowOfItem.emplace(std::string(id), row.number);
            }
        }
        base_.run = *base;
        base_.rev = rev;
    }
    return &base_;
}

// Raising rev marks the run as changed for anything keyed on it; the base_ cache is dropped here
// directly when it holds this run.
void RowStore::Touch(std::int64_t run) {
    st_->touch.Bind(1, run).Run();
    if (base_.run == run) {
        base_ = Base{};
    }
}

// Replaces the whole chunk record; the rows column stores the entry count that Recount sums.
void RowStore::PutChunk(std::int64_t run, std::int64_t chunk, const std::map<int, std::string>& entries) {
    st_->putChunk.Bind(1, run)
        .Bind(2, chunk)
        .Bind(3, static_cast<std::int64_t>(entries.size()))
        .Bind(4, JoinChunk(entries))
        .Run();
}

void RowStore::Recount(std::int64_t run) {
    st_->recount.Bind(1, run).Run();
}

// Order matters: BaseFor settles the base before anything is written, and Detach rewrites the runs
// stored against this one while its old list can still be decoded.
void RowStore::SetItems(std::int64_t run, const std::vector<std::string>& lines) {
    if (lines.size() > kMaxItemLines) {
        throw SqliteError(SQLITE_TOOBIG, "item list too long");
    }
    const Base* base = BaseFor(run);
    Detach(run);
    st_->putList.Bind(1, run).Bind(2, EncodeItems(lines, base ? &base->decoded->items : nullptr)).Run();
    st_->setItemCount.Bind(1, run).Bind(2, static_cast<std::int64_t>(lines.size())).Run();
    Touch(run);
}

// Every row number is checked before anything is written, so an out-of-range row leaves the run
// untouched.
void RowStore::AppendRows(std::int64_t run, const std::vector<StoredRow>& rows) {
    for (const StoredRow& row : rows) {
        if (row.number < 1 || row.number > kMaxRowNumber) {
            throw SqliteError(SQLITE_RANGE, "row number out of range: " + std::to_string(row.number));
        }
    }
    const Base* base = BaseFor(run);
    Detach(run);
    std::map<std::int64_t, std::vector<const StoredRow*>> byChunk;
    // Grouping by chunk lets each chunk record be read, merged and written once.
    for (const StoredRow& row : rows) {
        byChunk[ChunkOf(row.number)].push_back(&row);
    }
    for (const auto& chunkEntry : byChunk) {
        const std::int64_t chunk = chunkEntry.first;
        const std::vector<const StoredRow*>& chunkRows = chunkEntry.second;
        std::map<int, std::string> entries;
        Statement& read = st_->chunk;
        read.Bind(1, run).Bind(2, chunk);
        // Rows already in the chunk are kept unless a new row has the same number; among
        // duplicates in rows, the last one wins.
        read.ForEachRow([&](Statement& q) { entries = SplitChunk(ReadBlob(q, 0, 1), chunk); });
        for (const StoredRow* row : chunkRows) {
            const Row* baseRow = nullptr;
            if (base != nullptr) {
                // The base row is the base's row of the same item when there is one, else the row
                // with the same number; with neither, the row is encoded in full. Matching by item
                // keeps cells shared when an item moves to another position between runs.
                const auto found = base->rowOfItem.find(row->cells[kItemId]);
                baseRow = found != base->rowOfItem.end() ? base->decoded->Find(found->second)
                                                         : base->decoded->Find(row->number);
            }
            entries[row->number] = EncodeRow(row->number, row->cells, baseRow);
        }
        PutChunk(run, chunk, entries);
    }
    Recount(run);
    Touch(run);
}

// Removes every row numbered first or later. Clamping makes a first of 0 or below remove all rows.
// With first = kChunkRows + 3, chunks from 2 on are deleted and chunk 1 keeps only rows kChunkRows
// + 1 and kChunkRows + 2; a chunk left with no rows is deleted.
void RowStore::DropRowsFrom(std::int64_t run, int first) {
    Detach(run);
    first = std::clamp(first, 1, kMaxRowNumber + 1);
    const std::int64_t boundary = ChunkOf(first);
    st_->dropChunksFrom.Bind(1, run).Bind(2, boundary + 1).Run();
    std::map<int, std::string> entries;
    bool present = false;
    Statement& read = st_->chunk;
    read.Bind(1, run).Bind(2, boundary);
    read.ForEachRow([&](Statement& q) {
        entries = SplitChunk(ReadBlob(q, 0, 1), boundary);
        present = true;
    });
    if (present) {
        entries.erase(entries.lower_bound(first), entries.end());
        if (entries.empty()) {
            st_->dropChunk.Bind(1, run).Bind(2, boundary).Run();
        } else {
            PutChunk(run, boundary, entries);
        }
    }
    Recount(run);
    Touch(run);
}

// Each run encoded against run, other than those in except, is decoded in full and rewritten as a
// snapshot, so it no longer depends on run; it must be called before run changes, since the
// decoding reads run as it is now.
void RowStore::Detach(std::int64_t run, const std::vector<std::int64_t>& except) {
    std::vector<std::int64_t> dependents;
    Statement& q = st_->dependents;
    q.Bind(1, run);
    q.ForEachRow([&](Statement& r) { dependents.push_back(r.Int(0)); });
    for (const std::int64_t dependent : dependents) {
        if (std::find(except.begin(), except.end(), dependent) == except.end()) {
            WriteSnapshot(dependent, *Read(dependent));
        }
    }
}

// The decoded run holds its own copies of the records its views point into, so deleting the stored
// chunks first leaves it intact; chunk 0 and above covers every chunk a valid row can have.
void RowStore::WriteSnapshot(std::int64_t run, const DecodedRun& decoded) {
    st_->dropChunksFrom.Bind(1, run).Bind(2, std::int64_t{0}).Run();
    std::map<std::int64_t, std::map<int, std::string>> byChunk;
    for (const Row& row : decoded.rows) {
        byChunk[ChunkOf(row.number)][row.number] = EncodeRow(row.number, decoded.Cells(row), nullptr);
    }
    for (const auto& [chunk, entries] : byChunk) {
        PutChunk(run, chunk, entries);
    }
    Statement& list = st_->list;
    list.Bind(1, run);
    bool hasList = false;
    list.ForEachRow([&](Statement&) { hasList = true; });
    // The list is rewritten only when the run has one, so a run without a list does not gain an
    // empty one.
    if (hasList) {
        st_->putList.Bind(1, run).Bind(2, EncodeItems(decoded.items, nullptr)).Run();
    }
    // With no base and depth 0 the run is a snapshot, and it can serve as a base itself.
    st_->setBase.Bind(1, run).BindNull(2).Bind(3, std::int64_t{0}).Run();
    Touch(run);
}

// Runs in the set are exempt from each other's Detach, since they are all deleted; only runs
// outside the set are rewritten. Their chunks, lists and figures are then removed, while the runs
// entries themselves stay.
void RowStore::DeleteRuns(const std::vector<std::int64_t>& runs) {
    for (const std::int64_t run : runs) {
        Detach(run, runs);
    }
    for (const std::int64_t run : runs) {
        st_->dropChunksFrom.Bind(1, run).Bind(2, std::int64_t{0}).Run();
        st_->dropList.Bind(1, run).Run();
        st_->dropFigures.Bind(1, run).Run();
        Touch(run);
    }
}

// The result's rows are only those stored in this run; the base supplies cell values, not rows.
// Starting from the base's records keeps the cell views copied from base rows valid.
std::shared_ptr<const DecodedRun> RowStore::DecodeOwn(std::int64_t run, const DecodedRun* base, bool items, bool rows) {
    auto decoded = std::make_shared<DecodedRun>();
    if (base != nullptr) {
        decoded->records = base->records;
        decoded->rows.reserve(base->rows.size() + 16);
    }
    if (items) {
        Statement& list = st_->list;
        list.Bind(1, run);
        list.ForEachRow(
            [&](Statement& q) { decoded->items = DecodeItems(ReadBlob(q, 0, 1), base ? &base->items : nullptr); });
    }
    if (!rows) {
        return decoded;
    }
    Statement& chunks = st_->chunks;
    chunks.Bind(1, run);
    // Chunks come in ascending order and rows ascend within a chunk, so the rows end up sorted as
    // Find needs.
    chunks.ForEachRow([&](Statement& q) {
        auto record = std::make_shared<const std::string>(ReadBlob(q, 1, 2));
        decoded->records.push_back(record);
        ForEachInChunk(*record, q.Int(0), [&](int number, std::string_view bytes) {
            decoded->rows.push_back(DecodeRow(number, bytes, base));
        });
    });
    // A table is as long as its last row number: gaps are rare (rows not recorded before a stop), so a number
    // far past the rows held is damage, not a reason to make millions of empty rows.
    if (!decoded->rows.empty() && decoded->rows.back().number > static_cast<int>(decoded->rows.size()) + kMaxGap) {
        Damaged("a row number far past the rows of its run");
    }
    return decoded;
}

// Collects the chain of bases back to a snapshot, then decodes from the oldest forward. For run 9
// based on 7, based on 4: decode 4, then 7 against 4, then 9 against 7. Each step shares the
// records of the one before.
std::shared_ptr<const DecodedRun> RowStore::Read(std::int64_t run, bool items, bool rows) {
    std::vector<std::int64_t> chain{run};
    for (auto base = BaseRunOf(run); base; base = BaseRunOf(*base)) {
        // Each base id is smaller than the last, so the chain ends; the cap turns an overlong
        // stored chain into damage.
        if (chain.size() > static_cast<std::size_t>(kMaxChain)) {
            Damaged("a chain of runs longer than any the program writes");
        }
        chain.push_back(*base);
    }
    std::shared_ptr<const DecodedRun> decoded;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        decoded = DecodeOwn(*it, decoded.get(), items, rows);
    }
    return decoded;
}

// Visits the runs in the given order, each decoded without its item list. uses counts how many
// listed runs name each run as their base. A decoded run is kept while a later run still needs it
// and released after its last use, so a base listed before its dependents is decoded once for all
// of them; any other base is read through Read.
void RowStore::ForEach(const std::vector<std::int64_t>& runs,
                       const std::function<void(std::int64_t, const DecodedRun&)>& visit) {
    std::vector<std::optional<std::int64_t>> bases;
    std::map<std::int64_t, int> uses;
    for (const std::int64_t run : runs) {
        bases.push_back(BaseRunOf(run));
        if (bases.back()) {
            ++uses[*bases.back()];
        }
    }
    std::map<std::int64_t, std::shared_ptr<const DecodedRun>> kept;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::shared_ptr<const DecodedRun> base;
        if (bases[i]) {
            const auto found = kept.find(*bases[i]);
            base = found != kept.end() ? found->second : Read(*bases[i], false);
        }
        const auto decoded = DecodeOwn(runs[i], base.get(), false, true);
        visit(runs[i], *decoded);
        if (uses[runs[i]] > 0) {
            kept[runs[i]] = decoded;
        }
        if (bases[i] && --uses[*bases[i]] == 0) {
            kept.erase(*bases[i]);
        }
    }
}

}  // namespace vantrel::history::compact

namespace vantrel::history::compact {
namespace {

// What a row's encoding says before its cells are decoded: its base row (0: none) and its item id when it
// spells it out.
struct RowHead {
    std::int64_t baseNumber = 0;
    std::optional<std::string_view> itemId;
};

// Reads only the base reference and the cells up to kItemId, enough to tell which item a row
// belongs to; cells are stored in column order, so the id follows any lower masked cells.
RowHead HeadOf(int number, std::string_view bytes) {
    Reader in(bytes);
    RowHead head;
    if (const std::uint64_t baseRef = in.Varint(); baseRef != 0) {
        head.baseNumber = std::int64_t{number} + Unzigzag(baseRef - 1);
        if (head.baseNumber < 1 || head.baseNumber > kMaxRowNumber) {
            Damaged("a row refers to a row its base run does not hold");
        }
    }
    const std::uint64_t mask = in.Varint(kAllCells, "unknown cells");
    for (int c = 0; c <= kItemId; ++c) {
        if ((mask >> c) & 1) {
            const std::string_view cell = in.Bytes(in.Varint());
            if (c == kItemId) {
                head.itemId = cell;
            }
        }
    }
    return head;
}

}  // namespace

// Decodes only row number of run, following its base reference down the chain one row per run. A
// missing chunk or row gives an empty result; if another row refers to it, that row's DecodeRow
// then reports damage. depth counts the steps, so an overlong chain is damage.
std::shared_ptr<const DecodedRun> RowStore::OneRow(std::int64_t run, int number, int depth) {
    if (depth > kMaxChain) {
        Damaged("a chain of runs longer than any the program writes");
    }
    auto record = std::make_shared<std::string>();
    bool present = false;
    Statement& read = st_->chunk;
    read.Bind(1, run).Bind(2, ChunkOf(number));
    read.ForEachRow([&](Statement& q) {
        *record = ReadBlob(q, 0, 1);
        present = true;
    });
    auto decoded = std::make_shared<DecodedRun>();
    if (!present) {
        return decoded;
    }
    std::optional<std::string_view> bytes;
    ForEachInChunk(*record, ChunkOf(number), [&](int n, std::string_view b) {
        if (n == number) {
            bytes = b;
        }
    });
    if (!bytes) {
        return decoded;
    }
    std::shared_ptr<const DecodedRun> base;
    if (const RowHead head = HeadOf(number, *bytes); head.baseNumber != 0) {
        const auto baseRun = BaseRunOf(run);
        if (!baseRun) {
            Damaged("a row refers to a row its base run does not hold");
        }
        base = OneRow(*baseRun, static_cast<int>(head.baseNumber), depth + 1);
        // The row's cells may be views into the base's records, so those records are carried into
        // the result.
        decoded->records = base->records;
    }
    decoded->rows.push_back(DecodeRow(number, *bytes, base.get()));
    decoded->records.push_back(std::move(record));
    return decoded;
}

// Decodes only itemId's rows of run, after those of its base chain, and stores each run's result
// in known. A row belongs to the item when it spells out that id, or when it spells no id and its
// base row is one of the item's rows in the base run. Only records holding a used row are kept.
std::shared_ptr<const DecodedRun> RowStore::ItemRows(std::int64_t run, std::string_view itemId,
                                                     std::map<std::int64_t, std::shared_ptr<const DecodedRun>>& known,
                                                     int depth) {
    if (const auto found = known.find(run); found != known.end()) {
        return found->second;
    }
    if (depth > kMaxChain) {
        Damaged("a chain of runs longer than any the program writes");
    }
    const auto baseRun = BaseRunOf(run);
    std::shared_ptr<const DecodedRun> base;
    if (baseRun) {
        base = ItemRows(*baseRun, itemId, known, depth + 1);
    }
    std::vector<std::pair<std::int64_t, std::shared_ptr<const std::string>>> records;
    Statement& chunks = st_->chunks;
    chunks.Bind(1, run);
    chunks.ForEachRow(
        [&](Statement& q) { records.emplace_back(q.Int(0), std::make_shared<const std::string>(ReadBlob(q, 1, 2))); });
    auto decoded = std::make_shared<DecodedRun>();
    if (base) {
        decoded->records = base->records;
    }
    for (const auto& [chunk, record] : records) {
        bool used = false;
        ForEachInChunk(*record, chunk, [&](int number, std::string_view bytes) {
            const RowHead head = HeadOf(number, bytes);
            const Row* baseRow = head.baseNumber != 0 && base ? base->Find(static_cast<int>(head.baseNumber)) : nullptr;
            if (head.itemId ? *head.itemId != itemId : baseRow == nullptr) {
                return;  // another item's row: its base row was not the item's, and it keeps that id
            }
            used = true;
            // Either the row has no base row, or its base row is already among the item's decoded
            // rows, so DecodeRow can take it from base.
            if (head.baseNumber == 0 || baseRow != nullptr) {
                decoded->rows.push_back(DecodeRow(number, bytes, base.get()));
                return;
            }
            // The item in place of another one (its base row): that row's cells are read on their own.
            if (!baseRun) {
                Damaged("a row refers to a row its base run does not hold");
            }
            // OneRow's records are added so that the row's views into them stay valid.
            const auto other = OneRow(*baseRun, static_cast<int>(head.baseNumber), depth + 1);
            decoded->records.insert(decoded->records.end(), other->records.begin(), other->records.end());
            decoded->rows.push_back(DecodeRow(number, bytes, other.get()));
        });
        if (used) {
            decoded->records.push_back(record);
        }
    }
    known[run] = decoded;
    return decoded;
}

// Calls visit for each run with the item's first row in it, or nullptr when the run has none.
// known is shared across the runs, so runs with a common base decode that base's item rows once;
// the row pointer is valid during the visit.
void RowStore::ForEachItemRow(const std::vector<std::int64_t>& runs, std::string_view itemId,
                              const std::function<void(std::int64_t, const Row*)>& visit) {
    std::map<std::int64_t, std::shared_ptr<const DecodedRun>> known;
    for (const std::int64_t run : runs) {
        const auto rows = ItemRows(run, itemId, known, 0);
        visit(run, rows->rows.empty() ? nullptr : &rows->rows.front());
    }
}

}  // namespace vantrel::history::compact
