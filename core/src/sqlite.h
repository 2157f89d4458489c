#pragma once
// The SQLite wrapper: an owned connection, its errors as values, prepared statements and transactions.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/src/error.h"

namespace pos {

struct DbClose {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
// An open connection; dropping it closes the database.
using DbHandle = std::unique_ptr<sqlite3, DbClose>;

// "LOCAL_DB_ERROR" with the connection's last message and result code.
CoreError db_error(sqlite3* db);
// "LOCAL_DB_ERROR" for a result code that has no connection to ask.
CoreError db_error_code(int rc);

// Runs a batch of statements that answer no rows.
Status exec_batch(sqlite3* db, const std::string& sql);

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// One prepared statement; parameters are numbered from 1.
class Statement {
public:
    // Prepares exactly one statement; a second one in the text is refused.
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);
    // Prepares the first statement of the text; `rest` is set to the text after it, which is not read.
    static Result<Statement> prepare_first(sqlite3* db, std::string_view sql, std::string_view& rest);

    Status bind(int index, int64_t value);
    Status bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Status bind(int index, double value);
    Status bind(int index, std::string_view value);
    Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Status bind(int index, std::nullptr_t);
    Status bind_blob(int index, std::span<const uint8_t> value);
    Status bind_value(int index, const SqlValue& value);

    // Binds the values to ?1, ?2, ... in order.
    template <typename... Args>
    Status bind_all(const Args&... args) {
        int index = 0;
        Status status;
        ((status = status ? bind(++index, args) : status), ...);
        return status;
    }

    // Answers true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps a statement that must finish without answering rows.
    Status run();
    // Makes the statement ready to run again; bindings are kept.
    Status reset();
    // Sets every parameter back to NULL.
    void clear_bindings();

    int parameter_count() const;
    int column_count() const;
    bool column_is_null(int col) const;
    int64_t column_int64(int col) const;
    double column_double(int col) const;
    std::string column_text(int col) const;
    std::string column_name(int col) const;

    sqlite3_stmt* raw() const { return stmt_.get(); }

private:
    struct Finalize {
        void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
    };
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Status check(int rc) const;

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

enum class TxMode { Deferred, Immediate };

// An open transaction that rolls back unless committed.
class Transaction {
public:
    static Result<Transaction> begin(sqlite3* db, TxMode mode);
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() { rollback(); }

    Status commit();
    void rollback() noexcept;

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;  // null once committed or rolled back
};

}  // namespace pos
