// The open store: its statement cache and the copies of identity and chain head that its hooks keep true.
#include "core/src/store.h"

namespace pos {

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
