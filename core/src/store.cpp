#include "core/src/store.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/src/db.h"

namespace pos {

CoreError db_error(sqlite3* db) { return CoreError::db(sqlite3_errmsg(db), sqlite3_errcode(db)); }

CoreError db_error_code(int rc) { return CoreError::db(sqlite3_errstr(rc), rc); }

Status exec_batch(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(CoreError::db(std::move(text), rc & 0xff));
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    Statement stmt(db, raw);
    if (rc != SQLITE_OK) return fail(db_error(db));
    if (!raw) return fail(CoreError::db("instruction vide", SQLITE_MISUSE));

    // Whatever follows must be only blanks or comments: preparing it yields no statement.
    const char* end = sql.data() + sql.size();
    if (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        const int rc2 = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
        const bool more = rc2 != SQLITE_OK || next != nullptr;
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

// ======== Key/value state, identity and chain head, the event journal, parked carts ========

namespace pos {

namespace {

template <typename J>
Result<std::string> compact_text(const J& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(CoreError::data_invalid(e.what()));
    }
}

Status bind_value(Statement& stmt, int index, const SqlValue& value) {
    return std::visit([&](const auto& v) { return stmt.bind(index, v); }, value);
}

// ---- Reading typed records

Result<std::string> string_member(const Json& obj, std::string_view name) {
    const auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) {
        return fail(CoreError::data_invalid(fmt::format("membre {} absent ou mal typé", name)));
    }
    return it->get<std::string>();
}

Result<int64_t> integer_member(const Json& obj, std::string_view name) {
    const auto it = obj.find(name);
    if (it == obj.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
        return fail(CoreError::data_invalid(fmt::format("membre {} absent ou mal typé", name)));
    }
    return it->get<int64_t>();
}

Result<Json> object_from_text(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) return fail(value.error());
    if (!value->is_object()) return fail(CoreError::data_invalid("objet JSON attendu"));
    return value;
}

Result<Identity> identity_from_json(const Json& obj) {
    Identity id;
    const std::pair<std::string_view, std::string*> texts[] = {
        {"tenant_id", &id.tenant_id},       {"store_id", &id.store_id},
        {"register_id", &id.register_id},   {"register_name", &id.register_name},
        {"ticket_prefix", &id.ticket_prefix}, {"public_key_b64", &id.public_key_b64},
        {"genesis_hash", &id.genesis_hash}, {"api_base_url", &id.api_base_url},
        {"enrolled_at", &id.enrolled_at},
    };
    for (const auto& [name, field] : texts) {
        auto text = string_member(obj, name);
        if (!text) return fail(text.error());
        *field = std::move(*text);
    }
    const auto keys = obj.find("server_keys");
    if (keys == obj.end() || !keys->is_array()) return fail(CoreError::data_invalid("membre server_keys absent"));
    for (const auto& key : *keys) {
        if (!key.is_object()) return fail(CoreError::data_invalid("clé serveur mal typée"));
        auto key_id = string_member(key, "key_id");
        if (!key_id) return fail(key_id.error());
        auto public_key = string_member(key, "public_key");
        if (!public_key) return fail(public_key.error());
        id.server_keys.push_back({std::move(*key_id), std::move(*public_key)});
    }
    if (const auto training = obj.find("training"); training != obj.end()) {
        if (!training->is_boolean()) return fail(CoreError::data_invalid("membre training mal typé"));
        id.training = training->get<bool>();
    }
    return id;
}

// ---- State rows

Result<std::optional<std::string>> read_state_text(LocalStore& store, std::string_view key) {
    auto stmt = store.prepare("SELECT value FROM local_sync_state WHERE key = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, key); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->column_text(0));
}

Status write_state_text(LocalStore& store, std::string_view key, std::string_view value,
                        std::optional<std::string_view> updated_at) {
    const std::string at = updated_at ? std::string(*updated_at) : format_timestamp(store.clock().now_ms());
    auto stmt = store.prepare(
        "INSERT INTO local_sync_state (key, value, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(key, value, std::string_view(at)); !b) return b;
    return stmt->run();
}

template <typename T>
Result<T> state_value_from_text(std::string_view text);

template <>
Result<Json> state_value_from_text<Json>(std::string_view text) {
    return parse_json_strict(text);
}
template <>
Result<std::string> state_value_from_text<std::string>(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) return fail(value.error());
    if (!value->is_string()) return fail(CoreError::data_invalid("texte JSON attendu"));
    return value->get<std::string>();
}
template <>
Result<bool> state_value_from_text<bool>(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) return fail(value.error());
    if (!value->is_boolean()) return fail(CoreError::data_invalid("booléen JSON attendu"));
    return value->get<bool>();
}
template <>
Result<int64_t> state_value_from_text<int64_t>(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) return fail(value.error());
    if (!value->is_number_integer() ||
        (value->is_number_unsigned() && value->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
        return fail(CoreError::data_invalid("entier signé 64 bits attendu"));
    }
    return value->get<int64_t>();
}
template <>
Result<Identity> state_value_from_text<Identity>(std::string_view text) {
    return identity_from_json_text(text);
}
template <>
Result<ChainHead> state_value_from_text<ChainHead>(std::string_view text) {
    return chain_head_from_json_text(text);
}

Result<std::string> state_text(const std::string& v) { return compact_text(Json(v)); }
Result<std::string> state_text(const Json& v) { return compact_text(v); }
Result<std::string> state_text(bool v) { return compact_text(Json(v)); }
Result<std::string> state_text(int64_t v) { return compact_text(Json(v)); }
Result<std::string> state_text(const Identity& v) { return compact_text(identity_to_json(v)); }
Result<std::string> state_text(const ChainHead& v) { return compact_text(chain_head_to_json(v)); }
Result<std::string> state_text(const ClockRollback& v) {
    nlohmann::ordered_json out;
    out["detected_at_seq"] = v.detected_at_seq;
    out["device_time"] = v.device_time;
    out["max_device_time"] = v.max_device_time;
    return compact_text(out);
}

}  // namespace

nlohmann::ordered_json identity_to_json(const Identity& id) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (const auto& key : id.server_keys) {
        nlohmann::ordered_json k;
        k["key_id"] = key.key_id;
        k["public_key"] = key.public_key;
        keys.push_back(std::move(k));
    }
    nlohmann::ordered_json out;
    out["tenant_id"] = id.tenant_id;
    out["store_id"] = id.store_id;
    out["register_id"] = id.register_id;
    out["register_name"] = id.register_name;
    out["ticket_prefix"] = id.ticket_prefix;
    out["public_key_b64"] = id.public_key_b64;
    out["genesis_hash"] = id.genesis_hash;
    out["server_keys"] = std::move(keys);
    out["api_base_url"] = id.api_base_url;
    out["enrolled_at"] = id.enrolled_at;
    out["training"] = id.training;
    return out;
}

Result<Identity> identity_from_json_text(std::string_view text) {
    auto obj = object_from_text(text);
    if (!obj) return fail(obj.error());
    return identity_from_json(*obj);
}

nlohmann::ordered_json chain_head_to_json(const ChainHead& head) {
    nlohmann::ordered_json out;
    out["seq"] = head.seq;
    out["hash"] = head.hash;
    return out;
}

Result<ChainHead> chain_head_from_json_text(std::string_view text) {
    auto obj = object_from_text(text);
    if (!obj) return fail(obj.error());
    auto seq = integer_member(*obj, "seq");
    if (!seq) return fail(seq.error());
    auto hash = string_member(*obj, "hash");
    if (!hash) return fail(hash.error());
    return ChainHead{*seq, std::move(*hash)};
}

template <typename T>
Result<std::optional<T>> get_state(LocalStore& store, std::string_view key) {
    auto text = read_state_text(store, key);
    if (!text) return fail(text.error());
    if (!*text) return std::optional<T>();
    auto value = state_value_from_text<T>(**text);
    if (!value) return fail(value.error());
    return std::optional<T>(std::move(*value));
}

template <typename T>
Status set_state(LocalStore& store, std::string_view key, const T& value, std::optional<std::string_view> updated_at) {
    auto text = state_text(value);
    if (!text) return fail(text.error());
    return write_state_text(store, key, *text, updated_at);
}

template Result<std::optional<std::string>> get_state<std::string>(LocalStore&, std::string_view);
template Result<std::optional<Json>> get_state<Json>(LocalStore&, std::string_view);
template Result<std::optional<bool>> get_state<bool>(LocalStore&, std::string_view);
template Result<std::optional<int64_t>> get_state<int64_t>(LocalStore&, std::string_view);
template Result<std::optional<Identity>> get_state<Identity>(LocalStore&, std::string_view);
template Result<std::optional<ChainHead>> get_state<ChainHead>(LocalStore&, std::string_view);
template Status set_state<std::string>(LocalStore&, std::string_view, const std::string&,
                                       std::optional<std::string_view>);
template Status set_state<Json>(LocalStore&, std::string_view, const Json&, std::optional<std::string_view>);
template Status set_state<bool>(LocalStore&, std::string_view, const bool&, std::optional<std::string_view>);
template Status set_state<int64_t>(LocalStore&, std::string_view, const int64_t&, std::optional<std::string_view>);
template Status set_state<Identity>(LocalStore&, std::string_view, const Identity&,
                                    std::optional<std::string_view>);
template Status set_state<ChainHead>(LocalStore&, std::string_view, const ChainHead&,
                                     std::optional<std::string_view>);
template Status set_state<ClockRollback>(LocalStore&, std::string_view, const ClockRollback&,
                                         std::optional<std::string_view>);

bool is_ui_state_key(std::string_view key) {
    if (std::find(PROTECTED_STATE_KEYS.begin(), PROTECTED_STATE_KEYS.end(), key) != PROTECTED_STATE_KEYS.end()) {
        return false;
    }
    return key.starts_with("ui:") || key.starts_with("pos:");
}

// ---- Identity and chain head

Result<std::optional<Identity>> read_identity(LocalStore& store) { return get_state<Identity>(store, "identity"); }

Result<Identity> require_identity(LocalStore& store) {
    auto identity = read_identity(store);
    if (!identity) return fail(identity.error());
    if (!*identity) return fail(CoreError::not_enrolled());
    return std::move(**identity);
}

Result<bool> is_enrolled(LocalStore& store) {
    auto identity = read_identity(store);
    if (!identity) return fail(identity.error());
    return identity->has_value();
}

Result<ChainHead> current_chain_head(LocalStore& store) {
    auto identity = require_identity(store);
    if (!identity) return fail(identity.error());
    auto head = get_state<ChainHead>(store, "chain_head");
    if (!head) return fail(head.error());
    if (*head) return std::move(**head);
    return ChainHead{0, identity->genesis_hash};
}

Result<int64_t> read_acked_seq(LocalStore& store) {
    auto acked = get_state<int64_t>(store, "acked_seq");
    if (!acked) return fail(acked.error());
    return acked->value_or(0);
}

Result<int64_t> count_pending_ops(LocalStore& store) {
    auto enrolled = is_enrolled(store);
    if (!enrolled) return fail(enrolled.error());
    if (!*enrolled) return int64_t{0};
    auto head = current_chain_head(store);
    if (!head) return fail(head.error());
    auto acked = read_acked_seq(store);
    if (!acked) return fail(acked.error());
    return std::max<int64_t>(0, head->seq - *acked);
}

Status attach_identity(LocalStore& store, const Identity& identity) {
    auto stored = read_identity(store);
    if (!stored) return fail(stored.error());
    if (*stored && (*stored)->register_id != identity.register_id) {
        return fail(CoreError::invalid_request("base déjà rattachée à un autre poste"));
    }
    const std::string genesis =
        compute_genesis_hash(identity.tenant_id, identity.register_id, identity.public_key_b64);
    if (!identity.training && genesis != identity.genesis_hash) {
        return fail(CoreError::invalid_request("genèse incohérente avec la clé du poste"));
    }
    return set_state(store, "identity", identity);
}

// ---- Event journal

nlohmann::ordered_json recorded_to_json(const Recorded& r) {
    nlohmann::ordered_json out;
    out["seq"] = r.seq;
    out["event_id"] = r.event_id;
    out["hash"] = r.hash;
    out["device_time"] = r.device_time;
    out["replayed"] = r.replayed;
    return out;
}

Result<const std::set<std::string>*> table_columns(LocalStore& store, std::string_view table) {
    auto& cache = store.column_cache();
    if (const auto it = cache.find(std::string(table)); it != cache.end()) return &it->second;
    auto stmt = store.prepare(fmt::format("PRAGMA table_info({})", quote_ident(table)));
    if (!stmt) return fail(stmt.error());
    std::set<std::string> columns;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        for (int col = 0; col < stmt->column_count(); ++col) {
            if (stmt->column_name(col) == "name") columns.insert(stmt->column_text(col));
        }
    }
    if (columns.empty()) return fail(CoreError::table_not_allowed(std::string(table)));
    return &cache.emplace(std::string(table), std::move(columns)).first->second;
}

SqlValue json_to_sql(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return nullptr;
        case Json::value_t::boolean: return int64_t{value.get<bool>() ? 1 : 0};
        case Json::value_t::number_integer: return value.get<int64_t>();
        case Json::value_t::number_unsigned: {
            const uint64_t u = value.get<uint64_t>();
            if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
            return static_cast<double>(u);
        }
        case Json::value_t::number_float: return value.get<double>();
        case Json::value_t::string: return value.get<std::string>();
        default: return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

namespace {
// "+7", "-3", "42": a signed 64-bit decimal with an optional sign and nothing else.
std::optional<int64_t> parse_decimal_i64(std::string_view text) {
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    const std::string_view digits = !plus && text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_json_column(std::string_view table, std::string_view column) {
    return std::any_of(JSON_COLUMNS.begin(), JSON_COLUMNS.end(),
                       [&](const TableColumn& c) { return c.table == table && c.column == column; });
}
}  // namespace

SqlValue column_value_to_sql(std::string_view table, std::string_view column, const Json& value) {
    if (column == "row_version" && value.is_string()) {
        const auto n = parse_decimal_i64(value.get_ref<const std::string&>());
        return n ? SqlValue(*n) : SqlValue(nullptr);
    }
    if (value.is_null()) return nullptr;
    if (is_json_column(table, column)) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return json_to_sql(value);
}

std::vector<std::pair<std::string, Json>> known_columns(const Json& row, const std::set<std::string>& columns) {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& [name, value] : row.items()) {
        if (columns.contains(name)) out.emplace_back(name, value);
    }
    return out;
}

Status insert_row(LocalStore& store, std::string_view table, const Json& row) {
    std::string names;
    std::string placeholders;
    int index = 0;
    for (const auto& [name, value] : row.items()) {
        if (index++ > 0) {
            names += ", ";
            placeholders += ", ";
        }
        names += quote_ident(name);
        placeholders += fmt::format("?{}", index);
    }
    auto stmt = store.prepare(fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_ident(table), names, placeholders));
    if (!stmt) return fail(stmt.error());
    index = 0;
    for (const auto& [name, value] : row.items()) {
        if (auto b = bind_value(*stmt, ++index, column_value_to_sql(table, name, value)); !b) return b;
    }
    return stmt->run();
}

namespace {

Status check_projection(LocalStore& store, const ProjectionRow& projection) {
    if (std::find(PROJECTION_TABLES.begin(), PROJECTION_TABLES.end(), projection.table) == PROJECTION_TABLES.end()) {
        return fail(CoreError::table_not_allowed(projection.table));
    }
    auto columns = table_columns(store, projection.table);
    if (!columns) return fail(columns.error());
    if (!projection.row.is_object()) {
        return fail(CoreError::invalid_request(fmt::format("ligne de {} : objet JSON attendu", projection.table)));
    }
    for (const auto& [name, value] : projection.row.items()) {
        if (std::find(CORE_FILLED_COLUMNS.begin(), CORE_FILLED_COLUMNS.end(), name) != CORE_FILLED_COLUMNS.end()) {
            return fail(CoreError::invalid_request(fmt::format("{}.{} est rempli par le noyau", projection.table, name)));
        }
        if (!(*columns)->contains(name)) return fail(CoreError::column_unknown(projection.table, name));
    }
    return {};
}

// The greatest device time so far; an absent or unreadable value counts as earlier than any time.
Result<std::optional<int64_t>> read_max_device_time(LocalStore& store) {
    auto text = read_state_text(store, "max_device_time");
    if (!text) return fail(text.error());
    if (!*text) return std::optional<int64_t>();
    const Json value = Json::parse(**text, nullptr, false);
    if (!value.is_string()) return std::optional<int64_t>();
    return parse_rfc3339_ms(value.get_ref<const std::string&>());
}

Status record_device_clock(LocalStore& store, int64_t now_ms, int64_t seq, const std::string& device_time) {
    auto max = read_max_device_time(store);
    if (!max) return fail(max.error());
    switch (check_device_clock(now_ms, *max)) {
        case ClockVerdict::RolledBack:
            return set_state(store, "clock_rollback", ClockRollback{seq, device_time, format_timestamp(**max)},
                             device_time);
        case ClockVerdict::Advanced: return set_state(store, "max_device_time", device_time, device_time);
        case ClockVerdict::Unchanged: break;
    }
    return {};
}

Result<std::optional<Recorded>> find_recorded(LocalStore& store, const std::string& event_id) {
    auto stmt = store.prepare("SELECT seq, hash, device_time FROM local_outbox WHERE event_id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, event_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Recorded>();
    return std::optional<Recorded>(Recorded{stmt->column_int64(0), event_id, stmt->column_text(1),
                                            stmt->column_text(2), true});
}

Status insert_outbox_row(LocalStore& store, const EventDraft& draft, int64_t seq, const std::string& device_time,
                         const std::string& envelope_text, const Json& sealed) {
    auto stmt = store.prepare(
        "INSERT INTO local_outbox (seq, event_id, type, schema_version, user_id, device_time, envelope, "
        "prev_hash, hash, signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!stmt) return fail(stmt.error());
    const SqlValue user = draft.user_id ? SqlValue(*draft.user_id) : SqlValue(nullptr);
    Status bound = stmt->bind_all(seq, std::string_view(draft.event_id), std::string_view(draft.type),
                                  draft.schema_version);
    if (bound) bound = bind_value(*stmt, 5, user);
    if (bound) {
        bound = stmt->bind(6, std::string_view(device_time));
    }
    if (bound) bound = stmt->bind(7, std::string_view(envelope_text));
    int index = 8;
    for (const char* member : {"prev_hash", "hash", "signature"}) {
        if (bound) bound = stmt->bind(index++, sealed[member].get_ref<const std::string&>());
    }
    if (!bound) return bound;
    return stmt->run();
}

Status insert_projection(LocalStore& store, const ProjectionRow& projection, const EventDraft& draft,
                         const Identity& identity, int64_t seq, const std::string& device_time) {
    Json row = projection.row;
    row["event_id"] = draft.event_id;
    row["user_id"] = draft.user_id ? Json(*draft.user_id) : Json(nullptr);
    row["register_id"] = identity.register_id;
    row["device_time"] = device_time;
    row["event_seq"] = seq;
    if (!row.contains("tenant_id")) row["tenant_id"] = identity.tenant_id;
    auto columns = table_columns(store, projection.table);
    if (!columns) return fail(columns.error());
    if ((*columns)->contains("store_id") && !row.contains("store_id")) row["store_id"] = identity.store_id;
    return insert_row(store, projection.table, row);
}

}  // namespace

Result<Recorded> append_event(LocalStore& store, const SigningKey& key, const EventDraft& draft) {
    if (!is_valid_event_type(draft.type)) {
        return fail(CoreError::invalid_request(fmt::format("type d'événement invalide : {}", draft.type)));
    }
    auto identity = require_identity(store);
    if (!identity) return fail(identity.error());
    const int64_t now_ms = store.clock().now_ms();
    for (const auto& projection : draft.projections) {
        if (auto checked = check_projection(store, projection); !checked) return fail(checked.error());
    }

    auto tx = Transaction::begin(store.handle(), TxMode::Immediate);
    if (!tx) return fail(tx.error());

    auto replay = find_recorded(store, draft.event_id);
    if (!replay) return fail(replay.error());
    if (*replay) return std::move(**replay);  // the transaction rolls back when it goes out of scope

    auto stored_head = get_state<ChainHead>(store, "chain_head");
    if (!stored_head) return fail(stored_head.error());
    const ChainHead head = stored_head->value_or(ChainHead{0, identity->genesis_hash});
    if (draft.expected_head_seq != head.seq) return fail(CoreError::chain_head_moved(draft.expected_head_seq, head.seq));

    const int64_t seq = head.seq + 1;
    const std::string device_time = format_timestamp(now_ms);
    if (auto clock = record_device_clock(store, now_ms, seq, device_time); !clock) return fail(clock.error());

    Json envelope = {
        {"event_id", draft.event_id},
        {"tenant_id", identity->tenant_id},
        {"store_id", identity->store_id},
        {"register_id", identity->register_id},
        {"user_id", draft.user_id ? Json(*draft.user_id) : Json(nullptr)},
        {"seq", seq},
        {"type", draft.type},
        {"schema_version", draft.schema_version},
        {"device_time", device_time},
        {"payload", draft.payload},
        {"prev_hash", head.hash},
    };
    auto sealed = seal_envelope(key, std::move(envelope));
    if (!sealed) return fail(sealed.error());
    auto envelope_text = write_json(*sealed);
    if (!envelope_text) return fail(envelope_text.error());

    if (auto s = insert_outbox_row(store, draft, seq, device_time, *envelope_text, *sealed); !s) return fail(s.error());
    for (const auto& projection : draft.projections) {
        if (auto s = insert_projection(store, projection, draft, *identity, seq, device_time); !s) {
            return fail(s.error());
        }
    }
    if (draft.complete_cart_id) {
        if (auto s = delete_pending_cart(store, *draft.complete_cart_id); !s) return fail(s.error());
    }
    const std::string hash = (*sealed)["hash"].get<std::string>();
    if (auto s = set_state(store, "chain_head", ChainHead{seq, hash}, device_time); !s) return fail(s.error());
    if (auto s = tx->commit(); !s) return fail(s.error());
    return Recorded{seq, draft.event_id, hash, device_time, false};
}

// ---- Parked carts

nlohmann::ordered_json pending_cart_to_json(const PendingCart& cart) {
    nlohmann::ordered_json out;
    out["cart_id"] = cart.cart_id;
    out["slot"] = cart.slot;
    out["cashier_user_id"] = cart.cashier_user_id ? nlohmann::ordered_json(*cart.cashier_user_id) : nullptr;
    out["data"] = nlohmann::ordered_json(cart.data);
    out["updated_at"] = cart.updated_at;
    return out;
}

Status save_pending_cart(LocalStore& store, const PendingCart& cart) {
    auto data = write_json(cart.data);
    if (!data) return fail(data.error());
    const std::string updated_at = format_timestamp(store.clock().now_ms());
    auto stmt = store.prepare(
        "INSERT INTO local_pending_carts (cart_id, slot, cashier_user_id, data, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(cart_id) DO UPDATE SET slot = excluded.slot, cashier_user_id = excluded.cashier_user_id, "
        "data = excluded.data, updated_at = excluded.updated_at");
    if (!stmt) return fail(stmt.error());
    Status bound = stmt->bind_all(std::string_view(cart.cart_id), std::string_view(cart.slot));
    if (bound) bound = bind_value(*stmt, 3, cart.cashier_user_id ? SqlValue(*cart.cashier_user_id) : SqlValue(nullptr));
    if (bound) bound = stmt->bind(4, std::string_view(*data));
    if (bound) bound = stmt->bind(5, std::string_view(updated_at));
    if (!bound) return bound;
    return stmt->run();
}

Result<std::vector<PendingCart>> list_pending_carts(LocalStore& store) {
    auto stmt = store.prepare(
        "SELECT cart_id, slot, cashier_user_id, data, updated_at FROM local_pending_carts ORDER BY slot, updated_at");
    if (!stmt) return fail(stmt.error());
    std::vector<PendingCart> carts;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        Json data = Json::parse(stmt->column_text(3), nullptr, false);
        if (data.is_discarded()) data = nullptr;  // damaged outside the program: still listed
        carts.push_back({stmt->column_text(0), stmt->column_text(1),
                         stmt->column_is_null(2) ? std::nullopt : std::optional<std::string>(stmt->column_text(2)),
                         std::move(data), stmt->column_text(4)});
    }
    return carts;
}

Status delete_pending_cart(LocalStore& store, std::string_view cart_id) {
    auto stmt = store.prepare("DELETE FROM local_pending_carts WHERE cart_id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, cart_id); !b) return b;
    return stmt->run();
}

}  // namespace pos
