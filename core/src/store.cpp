#include "core/src/store.h"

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

// ---- The store's statements and state copies

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : own_(std::move(other.own_)), stmt_(own_ ? &*own_ : other.stmt_), in_use_(std::exchange(other.in_use_, nullptr)) {
    other.stmt_ = nullptr;
}

CachedStatement::~CachedStatement() {
    if (!stmt_) return;
    // A statement left stepping would keep its read snapshot open, holding back checkpoints and other writers.
    sqlite3_reset(stmt_->raw());
    stmt_->clear_bindings();
    if (in_use_) *in_use_ = false;
}

void LocalStore::on_row_written(void* watch, int, const char* db, const char* table, sqlite3_int64) {
    if (std::string_view(table) == "local_sync_state" && std::string_view(db) == "main")
        static_cast<Watch*>(watch)->state_row_written();
}

// The till checkpoints when idle (checkpoint_when_idle); the commit that crosses this many log pages checkpoints
// in its place, as the library's automatic checkpoint would, bounding the log of a till that is never idle.
constexpr int kBackstopCheckpointPages = 10'000;

int LocalStore::on_commit(void* watch, sqlite3* db, const char* name, int wal_pages) {
    // An attached database (the training copy being filled) has a log of its own.
    if (std::string_view(name) == "main") static_cast<Watch*>(watch)->wal_pages = wal_pages;
    if (wal_pages >= kBackstopCheckpointPages) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

LocalStore::LocalStore(DbHandle db, SharedClock clock)
    : watch_(std::make_unique<Watch>()), db_(std::move(db)), clock_(std::move(clock)) {
    sqlite3_update_hook(handle(), on_row_written, watch_.get());
    // In place of the library's automatic checkpoint, which runs inside the commit that crosses 1 000 pages.
    sqlite3_wal_hook(handle(), on_commit, watch_.get());
}

void LocalStore::Watch::state_row_written() {
    // A write the store did not name itself may have touched any row.
    if (writing_key.empty() || writing_key == "identity") identity.verified = false;
    if (writing_key.empty() || writing_key == "chain_head") head.verified = false;
}

Result<CachedStatement> LocalStore::lend(CacheEntry& entry) {
    if (!entry.in_use) return CachedStatement(entry.stmt, entry.in_use);
    // Already lent out further up the call: this use gets its own.
    auto own = prepare(sqlite3_sql(entry.stmt.raw()));
    if (!own) return fail(own.error());
    return CachedStatement(std::move(*own));
}

Result<CachedStatement> LocalStore::keep(std::string_view name, const std::string& sql) {
    auto stmt = prepare(sql);
    if (!stmt) return fail(stmt.error());
    // Texts built from pulled rows vary; past the bound a statement is used once and dropped.
    if (statements_.size() >= kMaxCachedStatements) return CachedStatement(std::move(*stmt));
    auto& entry = statements_.emplace(std::string(name), CacheEntry{std::move(*stmt)}).first->second;
    return CachedStatement(entry.stmt, entry.in_use);
}

Status LocalStore::check_data_version() {
    auto stmt = cached("PRAGMA data_version");
    if (!stmt) return fail(stmt.error());
    auto row = (*stmt)->step();
    if (!row) return fail(row.error());
    const int64_t version = (*stmt)->column_int64(0);
    if (version != watch_->data_version) {
        watch_->identity.verified = false;
        watch_->head.verified = false;
        watch_->data_version = version;
    }
    return {};
}

}  // namespace pos
