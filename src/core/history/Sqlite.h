// A small RAII layer over SQLite's C API: a connection, prepared statements with bound parameters and column
// readers, and transactions. Errors throw SqliteError with SQLite's own message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vantrel::history {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // The primary result code (SQLITE_NOTADB, SQLITE_CANTOPEN, SQLITE_FULL, ...).
    int Code() const { return code_; }

private:
    int code_;
};

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are 1-based. Text is bound as a BLOB, so its bytes come back exactly as given (GBK included).
    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, double value);
    Statement& Bind(int index, std::string_view bytes);
    Statement& Bind(int index, std::optional<double> value);
    // Text compared with TEXT columns (addresses, names): bound as TEXT.
    Statement& BindText(int index, std::string_view text);
    Statement& BindNull(int index);

    // Runs one step: true when a row is there to read, false when the statement is done.
    bool Step();
    // Steps to the end and resets the statement (bindings cleared), for statements that return no rows.
    void Run();
    // Ready for the next use: reset, bindings cleared.
    void Reset();
    // Calls read(*this) for every row, then resets the statement.
    template <typename Read>
    void ForEachRow(Read read) {
        try {
            while (Step()) {
                read(*this);
            }
        } catch (...) {
            Reset();
            throw;
        }
        Reset();
    }

    // Columns are 0-based.
    bool IsNull(int column) const;
    std::int64_t Int(int column) const;
    double Real(int column) const;
    std::string Bytes(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// How a file is opened: for reading and writing (created when missing); for reading only (the file is never
// written, a WAL file's shared memory is used when it exists or can be made); or as an unchanging file (for a
// folder where even that cannot be made: changes still in the WAL file are not seen).
enum class OpenMode { ReadWrite, ReadOnly, Immutable };

class Database {
public:
    // Opens the file. Throws SqliteError (its text without the path: the caller names the file).
    explicit Database(const std::filesystem::path& file, OpenMode mode = OpenMode::ReadWrite);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs fixed SQL without parameters (schema, pragmas); several statements may follow each other.
    void Execute(const char* sql);
    // One integer result of fixed SQL (a pragma or a count).
    std::int64_t IntegerOf(const char* sql);
    std::int64_t LastInsertId() const;
    // How long a statement waits for another connection's write lock before it fails with SQLITE_BUSY.
    void SetBusyTimeout(int milliseconds);
    sqlite3* Handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE (takes the write lock at once, so the busy timeout applies); rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    Database& db_;
    bool done_ = false;
};

// Throws SqliteError for a result code that is not OK, ROW or DONE.
void Check(sqlite3* db, int rc);

}  // namespace vantrel::history
