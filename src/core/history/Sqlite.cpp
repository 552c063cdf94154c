/*
 * Wraps SQLite's C API in three owners: Database opens a connection and owns its handle, Statement
 * prepares SQL on that handle, binds parameters, steps rows and reads columns, and Transaction
 * holds BEGIN IMMEDIATE until Commit or rolls back when destroyed. Failing calls throw SqliteError
 * carrying the primary result code (rc & 0xFF) and SQLite's own message, whether through Check or
 * the same pattern written out in the constructor and Execute.
 */
#include "core/history/Sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <limits>

namespace vantrel::history {
namespace {

constexpr int kBusyTimeoutMs = 5000;  // another program writing the same file waits this long at most

// SQLite takes lengths as int, so a size above INT_MAX throws SQLITE_TOOBIG here rather than
// turning negative in the cast; a 3 GiB blob therefore fails before SQLite sees it.
int ByteCount(std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw SqliteError(SQLITE_TOOBIG, "value too large");
    }
    return static_cast<int>(size);
}

// A path as the path of a file: URI (every byte but letters, digits, "/", "-", "_", "." and "~" escaped).
std::string UriPath(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (const char ch : path) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || ch == '/' || ch == '-' ||
            ch == '_' || ch == '.' || ch == '~') {
            uri += ch;
        } else {
            uri += '%';
            // High nibble first, then low: a space (0x20) becomes "%20".
            uri += kHex[b >> 4];
            uri += kHex[b & 0xF];
        }
    }
    return uri;
}

}  // namespace

void Check(sqlite3* db, int rc) {
    // ROW and DONE count as success so that step results can pass through unchanged.
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) {
        return;
    }
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The mask drops the extended bits: SQLITE_IOERR_READ (266) is thrown as SQLITE_IOERR (10).
    throw SqliteError(rc & 0xFF, message);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed explicitly, so sql need not end in a null byte; on failure the
    // constructor throws and no destructor runs.
    Check(db_, sqlite3_prepare_v3(db_, sql.data(), ByteCount(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr));
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int index, std::int64_t value) {
    Check(db_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::Bind(int index, double value) {
    Check(db_, sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::Bind(int index, std::string_view bytes) {
    // A zero-length blob needs a non-null pointer, or SQLite stores NULL.
    static const char kEmpty = 0;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away as soon as
    // Bind returns.
    Check(db_, sqlite3_bind_blob(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(), ByteCount(bytes.size()),
                                 SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::Bind(int index, std::optional<double> value) {
    return value ? Bind(index, *value) : BindNull(index);
}

Statement& Statement::BindText(int index, std::string_view text) {
    Check(db_, sqlite3_bind_text(stmt_, index, text.data(), ByteCount(text.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::BindNull(int index) {
    Check(db_, sqlite3_bind_null(stmt_, index));
    return *this;
}

bool Statement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Reset first so that the statement can be used again after the error is handled.
    sqlite3_reset(stmt_);
    // Check always throws here, since rc is neither ROW nor DONE.
    Check(db_, rc);
    return false;
}

void Statement::Run() {
    while (Step()) {
    }
    Reset();
}

void Statement::Reset() {
    sqlite3_reset(stmt_);
    // Clearing sets every parameter to NULL, so a Bind left out on the next use gives NULL and not
    // the previous value.
    sqlite3_clear_bindings(stmt_);
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::Real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::Bytes(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    // A NULL column and an empty blob both give an empty string; the blob is read before its size,
    // as SQLite requires for the size to match the pointer.
    if (data == nullptr || size <= 0) {
        return {};
    }
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

Database::Database(const std::filesystem::path& file, OpenMode mode) {
    std::string name = file.string();
    // Never through a link: a planted link never gets a database made or read at its target.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
    // ReadOnly and Immutable both open without CREATE, so a missing file fails with
    // SQLITE_CANTOPEN.
    if (mode != OpenMode::ReadWrite) {
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW;
    } else if (const int fd = name == ":memory:"
                                  ? -1  // no file at all, not an empty one in the current folder
                                  : ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
               fd >= 0) {
        // A missing file is made 0600 first (SQLite would make it 0644; its -wal and -shm take the file's mode).
        ::close(fd);
    }
    if (mode == OpenMode::Immutable) {
        flags |= SQLITE_OPEN_URI;
        // Escaping keeps a "?" or "%" in the path from being read as URI syntax: "a b.db" becomes
        // "file:a%20b.db?immutable=1".
        name = "file:" + UriPath(name) + "?immutable=1";
    }
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        // sqlite3_open_v2 can hand back a handle even when it fails; it is closed here because the
        // throwing constructor never reaches the destructor.
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(rc & 0xFF, message);
    }
    // With extended codes off, errors carry primary codes.
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

Database::~Database() {
    sqlite3_close_v2(db_);
}

void Database::Execute(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // SQLite allocates the error text; it is copied before being freed.
        std::string message = error != nullptr ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(rc & 0xFF, message);
    }
}

std::int64_t Database::IntegerOf(const char* sql) {
    Statement statement(db_, sql);
    // A query that returns no row gives 0, indistinguishable from a stored 0.
    return statement.Step() ? statement.Int(0) : 0;
}

void Database::SetBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(db_, milliseconds);
}

std::int64_t Database::LastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

Transaction::Transaction(Database& db) : db_(db) {
    // Throws when the write lock is not free within the busy timeout; then no Transaction exists
    // and nothing is rolled back.
    db_.Execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!done_) {
        // The result is ignored so that the destructor never throws.
        sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::Commit() {
    db_.Execute("COMMIT");
    // Set only after COMMIT succeeds; a failing COMMIT throws first and the destructor then rolls
    // back.
    done_ = true;
}

}  // namespace vantrel::history
