// The SQLite wrapper: errors with the errno behind them, statements prepared one at a time, transactions.
#include "core/src/sqlite.h"

namespace pos {

namespace {
// The library keeps the system's errno only for its I/O and open failures; for any other code it is stale.
int system_errno_behind(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    return db && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) ? sqlite3_system_errno(db) : 0;
}
}  // namespace

CoreError db_error(sqlite3* db) {
    const int rc = sqlite3_errcode(db);
    return CoreError::db(sqlite3_errmsg(db), rc, system_errno_behind(db, rc));
}

CoreError db_error_code(int rc) { return CoreError::db(sqlite3_errstr(rc), rc); }

Status exec_batch(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(CoreError::db(std::move(text), rc & 0xff, system_errno_behind(db, rc)));
}

Result<Statement> Statement::prepare_first(sqlite3* db, std::string_view sql, std::string_view& rest) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    Statement stmt(db, raw);
    if (rc != SQLITE_OK) return fail(db_error(db));
    if (!raw) return fail(CoreError::db("instruction vide", SQLITE_MISUSE));
    rest = tail ? sql.substr(static_cast<size_t>(tail - sql.data())) : std::string_view();
    return stmt;
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    std::string_view rest;
    auto stmt = prepare_first(db, sql, rest);
    if (!stmt) return stmt;

    // Whatever follows must be only blanks or comments: preparing it yields no statement.
    if (!rest.empty()) {
        sqlite3_stmt* next = nullptr;
        const int rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
        const bool more = rc != SQLITE_OK || next != nullptr;
        sqlite3_finalize(next);
        if (more) return fail(CoreError::db("une seule instruction est permise", SQLITE_MISUSE));
    }
    return stmt;
}

Status Statement::check(int rc) const {
    if (rc == SQLITE_OK) return {};
    return fail(db_error(db_));
}

Status Statement::bind(int index, int64_t value) { return check(sqlite3_bind_int64(raw(), index, value)); }
Status Statement::bind(int index, double value) { return check(sqlite3_bind_double(raw(), index, value)); }
Status Statement::bind(int index, std::string_view value) {
    return check(sqlite3_bind_text64(raw(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int index, std::nullptr_t) { return check(sqlite3_bind_null(raw(), index)); }
Status Statement::bind_blob(int index, std::span<const uint8_t> value) {
    return check(sqlite3_bind_blob64(raw(), index, value.data(), value.size(), SQLITE_TRANSIENT));
}
Status Statement::bind_value(int index, const SqlValue& value) {
    return std::visit([&](const auto& v) { return bind(index, v); }, value);
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(raw());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(db_error(db_));
}

Status Statement::run() {
    auto row = step();
    if (!row) return fail(row.error());
    if (*row) return fail(CoreError::db("l'instruction a rendu des lignes", SQLITE_MISUSE));
    return {};
}

Status Statement::reset() { return check(sqlite3_reset(raw())); }
void Statement::clear_bindings() { sqlite3_clear_bindings(raw()); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(raw()); }
int Statement::column_count() const { return sqlite3_column_count(raw()); }
bool Statement::column_is_null(int col) const { return sqlite3_column_type(raw(), col) == SQLITE_NULL; }
int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(raw(), col); }
double Statement::column_double(int col) const { return sqlite3_column_double(raw(), col); }
std::string Statement::column_text(int col) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw(), col));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(raw(), col))) : std::string();
}
std::string Statement::column_name(int col) const {
    const char* name = sqlite3_column_name(raw(), col);
    return name ? name : "";
}

Result<Transaction> Transaction::begin(sqlite3* db, TxMode mode) {
    const char* sql = mode == TxMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
    if (auto ok = exec_batch(db, sql); !ok) return fail(ok.error());
    return Transaction(db);
}

Status Transaction::commit() {
    if (!db_) return fail(CoreError::db("aucune transaction ouverte", SQLITE_MISUSE));
    if (auto ok = exec_batch(db_, "COMMIT"); !ok) {
        rollback();
        return ok;
    }
    db_ = nullptr;
    return {};
}

void Transaction::rollback() noexcept {
    sqlite3* db = std::exchange(db_, nullptr);
    // A failed statement may already have ended the transaction.
    if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace pos
