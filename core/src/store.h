#pragma once
// The open local database with what its operations share, then the store's own operations: key/value state,
// identity and chain head, the event journal and its rows, parked carts, the read-only query, catalogue search,
// pulled rows, the outbox, snapshots and training.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/json.h"
#include "core/src/journal.h"
#include "core/src/sqlite.h"

namespace pos {

struct ServerKey {
    std::string key_id;
    std::string public_key;
    bool operator==(const ServerKey&) const = default;
};

struct Identity {
    std::string tenant_id;
    std::string store_id;
    std::string register_id;
    std::string register_name;
    std::string ticket_prefix;
    std::string public_key_b64;
    std::string genesis_hash;
    std::vector<ServerKey> server_keys;
    std::string api_base_url;
    std::string enrolled_at;
    bool training = false;
    bool operator==(const Identity&) const = default;
};

struct ChainHead {
    int64_t seq = 0;
    std::string hash;
    bool operator==(const ChainHead&) const = default;
};

// What a store keeps of one state row between reads: the row's text and its value read from it. A copy is
// trusted only while `verified`; reading the row again finds the same text in the common case, so the value is
// not parsed again.
template <typename T>
struct StateCopy {
    std::optional<T> value;
    std::string text;
    bool verified = false;
};

// A statement of a store's cache, lent out for one use: reset with its bindings cleared when the lease ends.
class CachedStatement {
public:
    CachedStatement(Statement& cached, bool& in_use) : stmt_(&cached), in_use_(&in_use) { in_use = true; }
    explicit CachedStatement(Statement own) : own_(std::move(own)), stmt_(&*own_) {}
    CachedStatement(CachedStatement&& other) noexcept;
    CachedStatement& operator=(CachedStatement&&) = delete;
    ~CachedStatement();

    Statement& operator*() const { return *stmt_; }
    Statement* operator->() const { return stmt_; }

private:
    std::optional<Statement> own_;  // prepared for this use only, when the cached one is already lent out
    Statement* stmt_;
    bool* in_use_ = nullptr;
};

// One open database with what its operations share: the clock, the cache of each table's columns, the prepared
// statements, and the copies of the identity and chain head.
//
// Those copies never go stale: a write of a state row through this connection marks them unverified (the
// update hook sees every write, raw SQL included), and a commit by any other connection changes the database's
// data version, which is checked before a copy is used. By rule only the connection that records events writes
// `chain_head` and only enrolment and training entry write `identity`; the sync thread's connection writes other
// keys, so on the commands' connection the copies stay verified from one sale to the next.
class LocalStore {
public:
    LocalStore(DbHandle db, SharedClock clock);
    LocalStore(LocalStore&&) noexcept = default;
    LocalStore& operator=(LocalStore&&) = delete;

    sqlite3* handle() const { return db_.get(); }
    const Clock& clock() const { return *clock_; }
    const SharedClock& shared_clock() const { return clock_; }
    std::map<std::string, std::set<std::string>>& column_cache() { return column_cache_; }

    Result<Statement> prepare(std::string_view sql) const { return Statement::prepare(handle(), sql); }
    Status exec(const std::string& sql) const { return exec_batch(handle(), sql); }

    // The statement of this text, prepared on first use and kept for the store's life.
    Result<CachedStatement> cached(std::string_view sql) {
        return cached_as(sql, [&] { return std::string(sql); });
    }
    // The statement kept under `name`, prepared from the text `build()` answers the first time.
    template <typename Build>
    Result<CachedStatement> cached_as(std::string_view name, Build&& build) {
        const auto it = statements_.find(name);
        if (it != statements_.end()) return lend(it->second);
        return keep(name, build());
    }

    // Marks the copies unverified when another connection committed since the last look.
    Status check_data_version();
    // The key being written by the store's own state writer, so the update hook knows which copy it touched.
    void set_writing_key(std::string_view key) { watch_->writing_key = key; }
    StateCopy<Identity>& identity_copy() { return watch_->identity; }
    StateCopy<ChainHead>& head_copy() { return watch_->head; }
    // Pages in the write-ahead log as this connection's last commit counted them.
    int wal_pages() const { return watch_->wal_pages; }
    void set_wal_pages(int pages) { watch_->wal_pages = pages; }
    // No transaction is open: what is read now is committed.
    bool outside_transaction() const { return sqlite3_get_autocommit(handle()) != 0; }

    // Runs `body` inside a transaction: commits when it succeeds, rolls back when it fails.
    // `body` answers a Status or a Result<T>; the same type is answered.
    template <typename F>
    auto in_transaction(TxMode mode, F&& body) -> decltype(body()) {
        auto tx = Transaction::begin(handle(), mode);
        if (!tx) return fail(tx.error());
        auto result = body();
        if (!result) return result;
        if (auto committed = tx->commit(); !committed) return fail(committed.error());
        return result;
    }

private:
    // Lives on the heap so that the update hook's pointer survives moves of the store.
    struct Watch {
        StateCopy<Identity> identity;
        StateCopy<ChainHead> head;
        std::string_view writing_key;  // empty: a write the store did not make itself
        int64_t data_version = -1;
        int wal_pages = 0;
        void state_row_written();
    };
    static void on_row_written(void* watch, int op, const char* db, const char* table, sqlite3_int64 rowid);
    static int on_commit(void* watch, sqlite3* db, const char* name, int wal_pages);
    struct CacheEntry {
        Statement stmt;
        bool in_use = false;
    };
    static constexpr size_t kMaxCachedStatements = 256;
    Result<CachedStatement> lend(CacheEntry& entry);
    Result<CachedStatement> keep(std::string_view name, const std::string& sql);

    // Declared first, destroyed last: the connection is closed (and the hook gone) before the watch goes.
    std::unique_ptr<Watch> watch_;
    DbHandle db_;
    SharedClock clock_;
    std::map<std::string, std::set<std::string>> column_cache_;
    // Destroyed before the connection, so every statement is finalized while it is still open.
    std::map<std::string, CacheEntry, std::less<>> statements_;
};

}  // namespace pos

// ======== Key/value state, identity and chain head, the event journal, parked carts ========

namespace pos {

// ---- Key/value state

// Keys the front end may never write through set_ui_state.
inline constexpr std::array<std::string_view, 12> PROTECTED_STATE_KEYS = {
    "identity",          "chain_head",       "acked_seq",    "pull_cursor",
    "snapshot_watermark", "max_device_time", "server_time_offset_ms", "register_status",
    "clock_rollback",    "last_sync_at",     "update_required", "reference_json_v1",
};

// Written when an event is recorded with a device clock well behind the greatest time recorded before.
struct ClockRollback {
    int64_t detected_at_seq = 0;
    std::string device_time;
    std::string max_device_time;
};

// Typed records in their declaration order; reading takes members in any order, ignores unknown ones, refuses
// a repeated one and requires every member but `training`.
nlohmann::ordered_json identity_to_json(const Identity& identity);
Result<Identity> identity_from_json_text(std::string_view text);
nlohmann::ordered_json chain_head_to_json(const ChainHead& head);
Result<ChainHead> chain_head_from_json_text(std::string_view text);

// Absent when the key has no row; "LOCAL_DATA_INVALID" when its value is not of the wanted type.
// Instances: std::string, Json, bool, int64_t, Identity, ChainHead.
template <typename T>
Result<std::optional<T>> get_state(LocalStore& store, std::string_view key);

// Upserts the key; `updated_at` is the given time text, else the store clock's time.
// Instances: std::string, Json, bool, int64_t, Identity, ChainHead, ClockRollback.
template <typename T>
Status set_state(LocalStore& store, std::string_view key, const T& value,
                 std::optional<std::string_view> updated_at = std::nullopt);

// The stored text of the key as it stands, unread; absent when the key has no row.
Result<std::optional<std::string>> read_state_text(LocalStore& store, std::string_view key);

// Whether the front end may write this key: "ui:" or "pos:" keys that are not protected.
bool is_ui_state_key(std::string_view key);

// ---- Identity and chain head

Result<std::optional<Identity>> read_identity(LocalStore& store);
Result<Identity> require_identity(LocalStore& store);
Result<bool> is_enrolled(LocalStore& store);
Result<ChainHead> current_chain_head(LocalStore& store);
// The stored `chain_head` row alone; absent before the first event.
Result<std::optional<ChainHead>> read_stored_chain_head(LocalStore& store);
// Sets the store's copy of the head after the commit that wrote it.
void keep_chain_head(LocalStore& store, const ChainHead& head);
Result<int64_t> read_acked_seq(LocalStore& store);
Result<int64_t> count_pending_ops(LocalStore& store);
// Stores the identity; refuses another register's database and a genesis hash that does not fit the key.
Status attach_identity(LocalStore& store, const Identity& identity);

// ---- Event journal

struct ProjectionRow {
    std::string table;
    Json row;  // an object: column name -> value
};

struct EventDraft {
    int64_t expected_head_seq = 0;
    std::string event_id;
    std::string type;
    int64_t schema_version = 0;
    std::optional<std::string> user_id;
    Json payload = Json::object();
    std::vector<ProjectionRow> projections;
    std::optional<std::string> complete_cart_id;
};

struct Recorded {
    int64_t seq = 0;
    std::string event_id;
    std::string hash;
    std::string device_time;
    bool replayed = false;
    bool operator==(const Recorded&) const = default;
};

nlohmann::ordered_json recorded_to_json(const Recorded& recorded);

// The columns of a table, cached for the store's life; a table without columns is "LOCAL_TABLE_NOT_ALLOWED".
Result<const std::set<std::string>*> table_columns(LocalStore& store, std::string_view table);
Status insert_row(LocalStore& store, std::string_view table, const Json& row);
SqlValue json_to_sql(const Json& value);
SqlValue column_value_to_sql(std::string_view table, std::string_view column, const Json& value);
std::vector<std::pair<std::string, Json>> known_columns(const Json& row, const std::set<std::string>& columns);

// Checks, seals, chains and records one event with its fact rows in one IMMEDIATE transaction.
Result<Recorded> append_event(LocalStore& store, const SigningKey& key, const EventDraft& draft);

// ---- Parked carts

struct PendingCart {
    std::string cart_id;
    std::string slot;
    std::optional<std::string> cashier_user_id;
    Json data;
    std::string updated_at;
    bool operator==(const PendingCart&) const = default;
};

nlohmann::ordered_json pending_cart_to_json(const PendingCart& cart);

Status save_pending_cart(LocalStore& store, const PendingCart& cart);
Result<std::vector<PendingCart>> list_pending_carts(LocalStore& store);
Status delete_pending_cart(LocalStore& store, std::string_view cart_id);

}  // namespace pos

// ======== Reads, catalogue, pull and training ========

namespace pos {

// ---- Read-only query

struct QueryResult {
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;
    bool operator==(const QueryResult&) const = default;
};

nlohmann::ordered_json query_result_to_json(const QueryResult& result);

// The query runs on the window's thread, so a read that would hold it or fill the memory is stopped with
// "LOCAL_DB_ERROR": after the time limit, past the row count, or once its answer (or any one value it builds)
// outgrows the byte limit.
inline constexpr int64_t QUERY_TIME_LIMIT_MS = 5'000;
inline constexpr size_t QUERY_MAX_ROWS = 100'000;
inline constexpr size_t QUERY_MAX_BYTES = 32u << 20;

// Runs one SELECT with its positional parameters. An authorizer admits only reads of the database's own tables
// (and of its common table expressions and JSON table functions) and harmless functions while the statement is
// prepared and run; anything else is "LOCAL_QUERY_NOT_READONLY".
Result<QueryResult> query_read_only(LocalStore& store, std::string_view sql, const std::vector<Json>& params);

// ---- Catalogue search and barcode lookup

struct ProductHit {
    std::string product_id;
    std::optional<std::string> packaging_id;
    std::optional<std::string> matched_barcode;
    bool operator==(const ProductHit&) const = default;
};

nlohmann::ordered_json product_hit_to_json(const ProductHit& hit);

// Folds Arabic letter forms, digits and the multiplication signs, lower-cases, and joins "6 x 40" into "6x40".
std::string normalize_search_text(std::string_view text);
// At most eight prefix phrases ("term"*) of the alphanumeric runs of a normalised text.
std::vector<std::string> fts_terms(std::string_view normalized);

Result<std::vector<ProductHit>> search_catalogue(LocalStore& store, std::string_view text, uint32_t limit);
// Exact code of a live barcode of an active product of the register's tenant; null when none.
Result<std::optional<ProductHit>> lookup_barcode(LocalStore& store, std::string_view code);

// ---- Applying pulled reference rows

// Upserts one page of reference rows, keeps the search index in step and stores the cursor, all in one IMMEDIATE
// transaction. Answers the number of rows written.
Result<int64_t> apply_pull_batch(LocalStore& store, const Json& changes, std::string_view cursor);
Status clear_balances_snapshot(LocalStore& store);

// ---- Outbox push and snapshots

// How much one push request may carry: events, and bytes of envelope text (the first event is always taken).
struct OutboxBatchLimits {
    int64_t max_events = 500;
    size_t max_bytes = 921'600;
};

// The stored envelopes after `after_seq`, oldest first, within the limits; empty when nothing is pending.
Result<std::vector<std::string>> read_outbox_batch(LocalStore& store, int64_t after_seq,
                                                   const OutboxBatchLimits& limits = {});

// Stores what the server reports it holds as `acked_seq`, bounded to 0 … the chain head; answers the stored value.
Result<int64_t> store_acked_seq(LocalStore& store, int64_t reported);

// Replaces both snapshot tables and the watermark in one IMMEDIATE transaction: every row gets the register's
// tenant, unknown members are dropped, a table the answer leaves out ends up empty.
Status replace_snapshots(LocalStore& store, const Json& snapshots);

// ---- Training database

inline constexpr std::string_view TRAINING_TICKET_PREFIX = "FORMATION";

struct TrainingEntry {
    LocalStore store;
    Identity identity;  // as read back from the training store
};

// Rebuilds the training database at `training_path` from the live store: old files removed (an open one is
// "LOCAL_IO_ERROR"), migrations, reference rows, snapshots and search rows copied, the training identity
// attached. The caller holds the live store's lock and swaps the result into the training slot afterwards.
Result<TrainingEntry> build_training_store(LocalStore& live, const std::filesystem::path& training_path,
                                           const std::optional<std::array<uint8_t, 32>>& db_key);

}  // namespace pos
