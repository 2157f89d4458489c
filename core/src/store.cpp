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

// ======== Reads, catalogue, pull and training ========

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/src/winsys.h"

namespace pos {

namespace {

struct StmtFinalize {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// ---- Read-only query

// Built-in functions that neither write, nor reach outside the database, nor hand out internal pointers.
constexpr std::string_view HARMLESS_FUNCTIONS[] = {
    "->", "->>", "abs", "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "avg", "bm25", "ceil",
    "ceiling", "char", "coalesce", "concat", "concat_ws", "cos", "cosh", "count", "cume_dist", "current_date",
    "current_time", "current_timestamp", "date", "datetime", "degrees", "dense_rank", "exp", "first_value",
    "floor", "format", "glob", "group_concat", "hex", "highlight", "ifnull", "iif", "instr", "json", "json_array",
    "json_array_length", "json_error_position", "json_extract", "json_group_array", "json_group_object",
    "json_insert", "json_object", "json_patch", "json_quote", "json_remove", "json_replace", "json_set",
    "json_type", "json_valid", "jsonb", "jsonb_array", "jsonb_extract", "jsonb_group_array", "jsonb_group_object",
    "jsonb_insert", "jsonb_object", "jsonb_patch", "jsonb_remove", "jsonb_replace", "jsonb_set", "julianday",
    "lag", "last_value", "lead", "length", "like", "likelihood", "likely", "ln", "log", "log10", "log2", "lower",
    "ltrim", "match", "max", "min", "mod", "nth_value", "ntile", "nullif", "octet_length", "percent_rank", "pi",
    "pow", "power", "printf", "quote", "radians", "rank", "replace", "round", "row_number", "rtrim", "sign",
    "sin", "sinh", "snippet", "sqrt", "strftime", "string_agg", "substr", "substring", "sum", "tan", "tanh",
    "time", "timediff", "total", "trim", "trunc", "typeof", "unhex", "unicode", "unixepoch", "unlikely", "upper",
};

bool is_harmless_function(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(HARMLESS_FUNCTIONS), std::end(HARMLESS_FUNCTIONS), lower) !=
           std::end(HARMLESS_FUNCTIONS);
}

bool equals_nocase(const char* text, std::string_view word) {
    return text && sqlite3_stricmp(text, std::string(word).c_str()) == 0;
}

// What the authorizer lets through: reads of the main database's own tables, harmless functions, and the
// data-version pragma the full-text index asks for itself. Everything else (writes, pragmas, attach, detach,
// transactions, schema changes) is denied.
struct ReadOnlyPolicy {
    std::set<std::string, std::less<>> tables;
    bool denied = false;
};

int read_only_authorizer(void* ctx, int action, const char* arg1, const char* arg2, const char* db_name,
                         const char* /*trigger*/) {
    auto& policy = *static_cast<ReadOnlyPolicy*>(ctx);
    bool allowed = false;
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE: allowed = true; break;
        case SQLITE_READ:
            // count(*) asks without naming the database; attach being refused, only main holds tables.
            allowed = (!db_name || equals_nocase(db_name, "main")) && arg1 &&
                      policy.tables.contains(std::string_view(arg1));
            break;
        case SQLITE_FUNCTION: allowed = arg2 && is_harmless_function(arg2); break;
        case SQLITE_PRAGMA: allowed = equals_nocase(arg1, "data_version") && arg2 == nullptr; break;
        default: break;
    }
    if (!allowed) policy.denied = true;
    return allowed ? SQLITE_OK : SQLITE_DENY;
}

// Installs the authorizer for the life of the object; removing it again lets the connection's other users work.
class AuthorizerScope {
public:
    AuthorizerScope(sqlite3* db, ReadOnlyPolicy& policy) : db_(db) {
        sqlite3_set_authorizer(db_, read_only_authorizer, &policy);
    }
    AuthorizerScope(const AuthorizerScope&) = delete;
    AuthorizerScope& operator=(const AuthorizerScope&) = delete;
    ~AuthorizerScope() { sqlite3_set_authorizer(db_, nullptr, nullptr); }

private:
    sqlite3* db_;
};

// A transaction left open on the command connection would swallow every later write; end it.
void leave_no_transaction(sqlite3* db) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<std::set<std::string, std::less<>>> main_tables(LocalStore& store) {
    auto stmt = store.prepare("SELECT name FROM main.sqlite_master WHERE type = 'table'");
    if (!stmt) return fail(stmt.error());
    std::set<std::string, std::less<>> names;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return names;
        names.insert(stmt->column_text(0));
    }
}

// True when only blanks, comments and semicolons follow; read without handing the text to the library.
bool only_separators(std::string_view rest) {
    size_t i = 0;
    while (i < rest.size()) {
        const char c = rest[i];
        if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (rest.substr(i, 2) == "--") {
            const size_t end = rest.find('\n', i);
            i = end == std::string_view::npos ? rest.size() : end + 1;
        } else if (rest.substr(i, 2) == "/*") {
            const size_t end = rest.find("*/", i + 2);
            i = end == std::string_view::npos ? rest.size() : end + 2;
        } else {
            return false;
        }
    }
    return true;
}

// Invalid UTF-8 sequences become U+FFFD, one per maximal ill-formed part.
std::string utf8_lossy(std::string_view in) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) len = 2;
        else if (lead == 0xE0) len = 3, lo = 0xA0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) len = 3;
        else if (lead == 0xED) len = 3, hi = 0x9F;
        else if (lead == 0xF0) len = 4, lo = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) len = 4;
        else if (lead == 0xF4) len = 4, hi = 0x8F;
        size_t taken = 1;
        while (taken < len && i + taken < in.size()) {
            const auto b = static_cast<unsigned char>(in[i + taken]);
            if (b < (taken == 1 ? lo : 0x80) || b > (taken == 1 ? hi : 0xBF)) break;
            ++taken;
        }
        if (len != 0 && taken == len) out.append(in.substr(i, len));
        else out += REPLACEMENT;
        i += taken;
    }
    return out;
}

Json cell_to_json(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(stmt, col);
        case SQLITE_FLOAT: {
            const double v = sqlite3_column_double(stmt, col);
            return std::isfinite(v) ? Json(v) : Json(nullptr);
        }
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, col));
            return utf8_lossy(std::string_view(text ? text : "", text ? size : 0));
        }
        default: return nullptr;  // NULL and BLOB
    }
}

Status bind_sql_value(sqlite3* db, sqlite3_stmt* stmt, int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) rc = sqlite3_bind_null(stmt, index);
    else if (const auto* i = std::get_if<int64_t>(&value)) rc = sqlite3_bind_int64(stmt, index, *i);
    else if (const auto* d = std::get_if<double>(&value)) rc = sqlite3_bind_double(stmt, index, *d);
    else {
        const auto& s = std::get<std::string>(value);
        rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return fail(db_error(db));
    return {};
}

Result<QueryResult> run_guarded_query(LocalStore& store, std::string_view sql, const std::vector<Json>& params,
                                      ReadOnlyPolicy& policy) {
    sqlite3* db = store.handle();
    AuthorizerScope guard(db, policy);

    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    RawStatement stmt(raw);
    if (rc != SQLITE_OK) {
        if (policy.denied || (rc & 0xff) == SQLITE_AUTH) return fail(CoreError::query_not_readonly());
        return fail(db_error(db));
    }
    if (!stmt) return fail(CoreError::db("instruction vide", SQLITE_MISUSE));
    const std::string_view rest = tail ? sql.substr(static_cast<size_t>(tail - sql.data())) : std::string_view();
    if (!only_separators(rest)) return fail(CoreError::db("une seule instruction est permise", SQLITE_MISUSE));
    if (!sqlite3_stmt_readonly(stmt.get())) return fail(CoreError::query_not_readonly());

    QueryResult result;
    const int columns = sqlite3_column_count(stmt.get());
    for (int col = 0; col < columns; ++col) {
        const char* name = sqlite3_column_name(stmt.get(), col);
        result.columns.emplace_back(name ? name : "");
    }

    const int declared = sqlite3_bind_parameter_count(stmt.get());
    if (static_cast<size_t>(declared) != params.size()) {
        return fail(CoreError::db(
            fmt::format("nombre de paramètres incorrect : {} attendus, {} reçus", declared, params.size()),
            SQLITE_RANGE));
    }
    for (size_t i = 0; i < params.size(); ++i) {
        if (auto b = bind_sql_value(db, stmt.get(), static_cast<int>(i + 1), json_to_sql(params[i])); !b) {
            return fail(b.error());
        }
    }

    for (;;) {
        const int step = sqlite3_step(stmt.get());
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            if (policy.denied) return fail(CoreError::query_not_readonly());
            return fail(db_error(db));
        }
        std::vector<Json> row;
        row.reserve(static_cast<size_t>(columns));
        for (int col = 0; col < columns; ++col) row.push_back(cell_to_json(stmt.get(), col));
        result.rows.push_back(std::move(row));
    }
    return result;
}

}  // namespace

nlohmann::ordered_json query_result_to_json(const QueryResult& result) {
    nlohmann::ordered_json out;
    out["columns"] = result.columns;
    out["rows"] = result.rows;
    return out;
}

Result<QueryResult> query_read_only(LocalStore& store, std::string_view sql, const std::vector<Json>& params) {
    leave_no_transaction(store.handle());
    auto tables = main_tables(store);
    if (!tables) return fail(tables.error());
    ReadOnlyPolicy policy{std::move(*tables)};
    auto result = run_guarded_query(store, sql, params, policy);
    leave_no_transaction(store.handle());
    return result;
}

// ---- Catalogue search and barcode lookup

namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The folding table; 0 drops the character.
char32_t fold_search_char(char32_t c) {
    switch (c) {
        case U'*':
        case 0x00D7: return U'x';
        case 0x0622:
        case 0x0623:
        case 0x0625:
        case 0x0671: return 0x0627;
        case 0x0624: return 0x0648;
        case 0x0626:
        case 0x0649: return 0x064A;
        case 0x0629: return 0x0647;
        case 0x0640:
        case 0x0670: return 0;
        default: break;
    }
    if (c >= 0x064B && c <= 0x0652) return 0;
    if (c >= 0x0660 && c <= 0x0669) return U'0' + (c - 0x0660);
    if (c >= 0x06F0 && c <= 0x06F9) return U'0' + (c - 0x06F0);
    return c;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c));
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        uint8_t buf[4];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

bool is_alphanumeric(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_unicode_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

std::string_view trim_unicode_space(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto begin = int32_t{0};
    auto end = static_cast<int32_t>(text.size());
    while (begin < end) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(s, next, end, c);
        if (c < 0 || !is_unicode_space(c)) break;
        begin = next;
    }
    while (end > begin) {
        int32_t prev = end;
        UChar32 c = 0;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !is_unicode_space(c)) break;
        end = prev;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

}  // namespace

std::string normalize_search_text(std::string_view text) {
    std::u32string folded;
    for (const char32_t c : decode_utf8(text)) {
        const char32_t mapped = fold_search_char(c);
        if (mapped == 0) continue;
        if (mapped == 0x0130) {
            folded += U'i';
            folded += char32_t{0x0307};
        } else {
            folded += static_cast<char32_t>(u_tolower(static_cast<UChar32>(mapped)));
        }
    }

    // "6 x 40", "6x 40" and "6 40" become "6x40".
    std::u32string out;
    size_t i = 0;
    while (i < folded.size()) {
        const char32_t c = folded[i];
        if ((c == U'x' || c == U' ') && !out.empty() && is_ascii_digit(out.back())) {
            size_t j = i;
            while (j < folded.size() && folded[j] == U' ') ++j;
            if (j < folded.size() && folded[j] == U'x') {
                ++j;
                while (j < folded.size() && folded[j] == U' ') ++j;
            }
            if (j < folded.size() && is_ascii_digit(folded[j])) {
                out += U'x';
                i = j;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return encode_utf8(out);
}

std::vector<std::string> fts_terms(std::string_view normalized) {
    constexpr size_t MAX_TERMS = 8;
    std::vector<std::string> terms;
    std::u32string piece;
    const auto flush = [&] {
        if (piece.empty() || terms.size() >= MAX_TERMS) {
            piece.clear();
            return;
        }
        std::string term = encode_utf8(piece);
        std::string quoted = "\"";
        for (const char c : term) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        terms.push_back(quoted + "\"*");
        piece.clear();
    };
    for (const char32_t c : decode_utf8(normalized)) {
        if (is_alphanumeric(c)) piece += c;
        else flush();
    }
    flush();
    return terms;
}

nlohmann::ordered_json product_hit_to_json(const ProductHit& hit) {
    nlohmann::ordered_json out;
    out["product_id"] = hit.product_id;
    out["packaging_id"] = hit.packaging_id ? nlohmann::ordered_json(*hit.packaging_id) : nullptr;
    out["matched_barcode"] = hit.matched_barcode ? nlohmann::ordered_json(*hit.matched_barcode) : nullptr;
    return out;
}

Result<std::vector<ProductHit>> search_catalogue(LocalStore& store, std::string_view text, uint32_t limit) {
    const auto terms = fts_terms(normalize_search_text(text));
    if (terms.empty()) return std::vector<ProductHit>();
    std::string match;
    for (const auto& term : terms) match += (match.empty() ? "" : " AND ") + term;
    const int64_t rows = limit <= 1 ? 1 : std::min<int64_t>(limit, 100);

    auto stmt = store.prepare(
        "SELECT product_id FROM catalog_products_fts WHERE catalog_products_fts MATCH ?1 ORDER BY rank LIMIT ?2");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(match, rows); !b) return fail(b.error());
    std::vector<ProductHit> hits;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return hits;
        hits.push_back({stmt->column_text(0), std::nullopt, std::nullopt});
    }
}

Result<std::optional<ProductHit>> lookup_barcode(LocalStore& store, std::string_view code) {
    auto identity = require_identity(store);
    if (!identity) return fail(identity.error());
    auto stmt = store.prepare(
        "SELECT b.product_id, b.packaging_id, b.code FROM catalog_barcodes b "
        "JOIN catalog_products p ON p.tenant_id = b.tenant_id AND p.id = b.product_id "
        "WHERE b.tenant_id = ?1 AND b.code = ?2 AND b.deleted_at IS NULL AND p.deleted_at IS NULL "
        "AND p.is_active = 1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(identity->tenant_id, trim_unicode_space(code)); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<ProductHit>();
    ProductHit hit{stmt->column_text(0), std::nullopt, stmt->column_text(2)};
    if (!stmt->column_is_null(1)) hit.packaging_id = stmt->column_text(1);
    return std::optional<ProductHit>(std::move(hit));
}

}  // namespace pos

// ---- Applying pulled reference rows

namespace pos {

namespace {

struct PlannedTable {
    std::string name;
    const std::set<std::string>* columns = nullptr;
    std::vector<std::string> key;                       // primary-key columns in key order
    std::vector<std::vector<std::string>> unique_keys;  // columns of each other unique index
};

Result<std::vector<std::string>> text_column_of(LocalStore& store, const std::string& sql, int col) {
    auto stmt = store.prepare(sql);
    if (!stmt) return fail(stmt.error());
    std::vector<std::string> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        out.push_back(stmt->column_text(col));
    }
}

Result<PlannedTable> plan_table(LocalStore& store, const std::string& table) {
    PlannedTable plan{table};
    auto columns = table_columns(store, table);
    if (!columns) return fail(columns.error());
    plan.columns = *columns;

    auto info = store.prepare(fmt::format("PRAGMA table_info({})", quote_ident(table)));
    if (!info) return fail(info.error());
    std::vector<std::pair<int64_t, std::string>> key;
    for (;;) {
        auto row = info->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        if (info->column_int64(5) > 0) key.emplace_back(info->column_int64(5), info->column_text(1));
    }
    std::sort(key.begin(), key.end());
    for (auto& [position, name] : key) plan.key.push_back(std::move(name));

    // index_list: seq, name, unique, origin, partial
    auto indexes = store.prepare(fmt::format("PRAGMA index_list({})", quote_ident(table)));
    if (!indexes) return fail(indexes.error());
    std::vector<std::string> unique_names;
    for (;;) {
        auto row = indexes->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        if (indexes->column_int64(2) == 1 && indexes->column_text(3) != "pk") {
            unique_names.push_back(indexes->column_text(1));
        }
    }
    for (const auto& index : unique_names) {
        auto cols = text_column_of(store, fmt::format("PRAGMA index_info({})", quote_ident(index)), 2);
        if (!cols) return fail(cols.error());
        plan.unique_keys.push_back(std::move(*cols));
    }
    return plan;
}

using KeptRow = std::vector<std::pair<std::string, Json>>;

const Json* member(const KeptRow& row, std::string_view name) {
    for (const auto& [column, value] : row) {
        if (column == name) return &value;
    }
    return nullptr;
}

std::string key_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The primary key of a row as one text, to recognise the same row read back from the database.
std::string row_key(const PlannedTable& table, const KeptRow& row) {
    std::string out;
    for (const auto& column : table.key) {
        const Json* value = member(row, column);
        out += (value ? key_text(*value) : std::string()) + '\x1f';
    }
    return out;
}

Result<bool> row_exists(LocalStore& store, const PlannedTable& table, const KeptRow& row) {
    std::string where;
    for (size_t i = 0; i < table.key.size(); ++i) {
        where += fmt::format("{}{} = ?{}", i ? " AND " : "", quote_ident(table.key[i]), i + 1);
    }
    auto stmt = store.prepare(fmt::format("SELECT 1 FROM {} WHERE {}", quote_ident(table.name), where));
    if (!stmt) return fail(stmt.error());
    for (size_t i = 0; i < table.key.size(); ++i) {
        const SqlValue value = column_value_to_sql(table.name, table.key[i], *member(row, table.key[i]));
        if (auto b = bind_value(*stmt, static_cast<int>(i + 1), value); !b) return fail(b.error());
    }
    return stmt->step();
}

Status upsert_row(LocalStore& store, const PlannedTable& table, const KeptRow& row) {
    std::string names, placeholders, updates, key;
    for (size_t i = 0; i < row.size(); ++i) {
        const std::string quoted = quote_ident(row[i].first);
        names += (i ? ", " : "") + quoted;
        placeholders += fmt::format("{}?{}", i ? ", " : "", i + 1);
        if (std::find(table.key.begin(), table.key.end(), row[i].first) == table.key.end()) {
            updates += fmt::format("{}{} = excluded.{}", updates.empty() ? "" : ", ", quoted, quoted);
        }
    }
    for (const auto& column : table.key) key += (key.empty() ? "" : ", ") + quote_ident(column);
    // NOT NULL is checked before the conflict, so a row of keys only would fail even where DO NOTHING applies:
    // an existing row is simply left as it is.
    if (updates.empty()) {
        auto exists = row_exists(store, table, row);
        if (!exists) return fail(exists.error());
        if (*exists) return {};
    }
    const std::string action = updates.empty() ? "NOTHING" : "UPDATE SET " + updates;
    auto stmt = store.prepare(fmt::format("INSERT INTO {} ({}) VALUES ({}) ON CONFLICT({}) DO {}",
                                          quote_ident(table.name), names, placeholders, key, action));
    if (!stmt) return fail(stmt.error());
    for (size_t i = 0; i < row.size(); ++i) {
        if (auto b = bind_value(*stmt, static_cast<int>(i + 1), column_value_to_sql(table.name, row[i].first,
                                                                                    row[i].second));
            !b) {
            return b;
        }
    }
    return stmt->run();
}

// The text a unique code is moved to when it has to make room: the code, then the row's own key, which no
// scanned or typed code can equal and which stays unique.
std::string set_aside(const std::string& value, const std::string& key) {
    std::string id = key;
    std::replace(id.begin(), id.end(), '\x1f', '/');
    if (!id.empty()) id.pop_back();
    return fmt::format("{}~{}", value, id);
}

bool is_soft_deleted(const KeptRow& row) {
    const Json* deleted = member(row, "deleted_at");
    return deleted && !deleted->is_null();
}

// A pulled row collides with another local row on a unique code. The server's state is consistent, so the other
// row is either soft-deleted (its code may be reused), or written again later in this page (a swap), or the
// pulled row is itself soft-deleted. The deleted or later row makes room by moving its code aside; any other
// holder is a real conflict and the page fails.
Result<bool> make_room(LocalStore& store, const PlannedTable& table, KeptRow& row,
                       const std::map<std::string, size_t>& last_position, size_t position) {
    const std::string own_key = row_key(table, row);
    const bool has_deleted_at = table.columns->contains("deleted_at");
    bool moved = false;
    for (const auto& unique : table.unique_keys) {
        if (!std::all_of(unique.begin(), unique.end(), [&](const auto& c) { return member(row, c) != nullptr; })) {
            continue;
        }
        std::string where, select_key;
        for (size_t i = 0; i < unique.size(); ++i) {
            where += fmt::format("{}{} IS ?{}", i ? " AND " : "", quote_ident(unique[i]), i + 1);
        }
        for (const auto& column : table.key) select_key += quote_ident(column) + ", ";
        auto holders = store.prepare(fmt::format("SELECT {}{} FROM {} WHERE {}", select_key,
                                                 has_deleted_at ? "deleted_at" : "NULL", quote_ident(table.name),
                                                 where));
        if (!holders) return fail(holders.error());
        for (size_t i = 0; i < unique.size(); ++i) {
            const SqlValue value = column_value_to_sql(table.name, unique[i], *member(row, unique[i]));
            if (auto b = bind_value(*holders, static_cast<int>(i + 1), value); !b) return fail(b.error());
        }
        std::vector<std::pair<std::string, bool>> found;  // key, soft-deleted
        for (;;) {
            auto next = holders->step();
            if (!next) return fail(next.error());
            if (!*next) break;
            std::string key;
            for (size_t i = 0; i < table.key.size(); ++i) key += holders->column_text(static_cast<int>(i)) + '\x1f';
            found.emplace_back(std::move(key), !holders->column_is_null(static_cast<int>(table.key.size())));
        }

        const std::string& code_column = unique.back();
        for (const auto& [holder_key, holder_deleted] : found) {
            if (holder_key == own_key) continue;
            const auto later = last_position.find(holder_key);
            if (holder_deleted || (later != last_position.end() && later->second > position)) {
                std::string key_match;
                for (size_t i = 0; i < table.key.size(); ++i) {
                    key_match += fmt::format("{}{} = ?{}", i ? " AND " : "", quote_ident(table.key[i]), i + 2);
                }
                auto move = store.prepare(fmt::format("UPDATE {} SET {} = ?1 WHERE {}", quote_ident(table.name),
                                                      quote_ident(code_column), key_match));
                if (!move) return fail(move.error());
                const Json* code = member(row, code_column);
                if (auto b = move->bind(1, set_aside(key_text(*code), holder_key)); !b) return fail(b.error());
                size_t start = 0;
                for (size_t i = 0; i < table.key.size(); ++i) {
                    const size_t end = holder_key.find('\x1f', start);
                    if (auto b = move->bind(static_cast<int>(i + 2),
                                            std::string_view(holder_key).substr(start, end - start));
                        !b) {
                        return fail(b.error());
                    }
                    start = end + 1;
                }
                if (auto ran = move->run(); !ran) return fail(ran.error());
                moved = true;
            } else if (is_soft_deleted(row)) {
                for (auto& [column, value] : row) {
                    if (column == code_column && value.is_string()) {
                        value = set_aside(value.get<std::string>(), own_key);
                        moved = true;
                    }
                }
            }
        }
    }
    return moved;
}

Status apply_table_rows(LocalStore& store, const PlannedTable& table, const Json& rows, int64_t& written,
                        std::set<std::pair<std::string, std::string>>& reindex) {
    std::vector<std::optional<KeptRow>> kept_rows;
    std::map<std::string, size_t> last_position;
    for (const Json& element : rows) {
        if (!element.is_object()) {
            kept_rows.emplace_back();
            continue;
        }
        KeptRow kept = known_columns(element, *table.columns);
        if (table.key.empty() ||
            !std::all_of(table.key.begin(), table.key.end(), [&](const auto& c) { return member(kept, c); })) {
            return fail(CoreError::invalid_request(fmt::format("{} : clé primaire absente", table.name)));
        }
        last_position[row_key(table, kept)] = kept_rows.size();
        kept_rows.push_back(std::move(kept));
    }

    for (size_t position = 0; position < kept_rows.size(); ++position) {
        if (!kept_rows[position]) continue;
        KeptRow& kept = *kept_rows[position];
        auto upserted = upsert_row(store, table, kept);
        if (!upserted && sqlite3_extended_errcode(store.handle()) == SQLITE_CONSTRAINT_UNIQUE) {
            auto moved = make_room(store, table, kept, last_position, position);
            if (!moved) return fail(moved.error());
            if (*moved) upserted = upsert_row(store, table, kept);
        }
        if (!upserted) return upserted;

        const Json& element = rows[position];
        const auto tenant = element.find("tenant_id");
        const bool tenant_text = tenant != element.end() && tenant->is_string();
        const char* product_member = table.name == "catalog_products"   ? "id"
                                     : table.name == "catalog_barcodes" ? "product_id"
                                                                        : nullptr;
        if (product_member && tenant_text) {
            const auto product = element.find(product_member);
            if (product != element.end() && product->is_string()) {
                reindex.emplace(tenant->get<std::string>(), product->get<std::string>());
            }
        }
        ++written;
    }
    return {};
}

// One statement drops every search row of the page: the product id is not indexed, so a statement per product
// would read the whole table each time.
Status reindex_products(LocalStore& store, const std::set<std::pair<std::string, std::string>>& products) {
    if (products.empty()) return {};
    Json ids = Json::array();
    for (const auto& [tenant, id] : products) ids.push_back(id);
    auto drop = store.prepare(
        "DELETE FROM catalog_products_fts WHERE product_id IN (SELECT value FROM json_each(?1))");
    if (!drop) return fail(drop.error());
    if (auto b = drop->bind(1, ids.dump()); !b) return b;
    if (auto ran = drop->run(); !ran) return ran;

    auto read = store.prepare(
        "SELECT p.name_fr, p.name_ar, p.sku, p.dimensions, "
        "(SELECT group_concat(b.code, ' ') FROM catalog_barcodes b WHERE b.tenant_id = p.tenant_id "
        "AND b.product_id = p.id AND b.deleted_at IS NULL) "
        "FROM catalog_products p WHERE p.tenant_id = ?1 AND p.id = ?2 AND p.deleted_at IS NULL AND p.is_active = 1");
    if (!read) return fail(read.error());
    auto insert = store.prepare(
        "INSERT INTO catalog_products_fts (product_id, name_fr, name_ar, sku, dimensions, barcodes, extra_terms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, '')");
    if (!insert) return fail(insert.error());
    const auto normalized_or_null = [&](int col) -> SqlValue {
        if (read->column_is_null(col)) return nullptr;
        return normalize_search_text(read->column_text(col));
    };
    for (const auto& [tenant, id] : products) {
        if (auto r = read->reset(); !r) return r;
        if (auto b = read->bind_all(tenant, id); !b) return b;
        auto row = read->step();
        if (!row) return fail(row.error());
        if (!*row) continue;
        const SqlValue values[] = {
            id,
            normalize_search_text(read->column_text(0)),
            normalized_or_null(1),
            normalize_search_text(read->column_text(2)),
            normalized_or_null(3),
            read->column_is_null(4) ? SqlValue(nullptr) : SqlValue(read->column_text(4)),
        };
        if (auto r = insert->reset(); !r) return r;
        for (size_t i = 0; i < std::size(values); ++i) {
            if (auto b = bind_value(*insert, static_cast<int>(i + 1), values[i]); !b) return b;
        }
        if (auto ran = insert->run(); !ran) return ran;
    }
    return {};
}

}  // namespace

Result<int64_t> apply_pull_batch(LocalStore& store, const Json& changes, std::string_view cursor) {
    const std::string now = format_timestamp(store.clock().now_ms());
    if (!changes.is_object()) return fail(CoreError::invalid_request("changes : objet attendu"));

    std::vector<PlannedTable> plan;
    for (const auto& [name, rows] : changes.items()) {
        if (std::find(REFERENCE_TABLES.begin(), REFERENCE_TABLES.end(), name) == REFERENCE_TABLES.end()) continue;
        auto table = plan_table(store, name);
        if (!table) return fail(table.error());
        plan.push_back(std::move(*table));
    }

    return store.in_transaction(TxMode::Immediate, [&]() -> Result<int64_t> {
        int64_t written = 0;
        std::set<std::pair<std::string, std::string>> reindex;
        for (const auto& table : plan) {
            const Json& rows = changes.at(table.name);
            if (!rows.is_array()) continue;
            if (auto ok = apply_table_rows(store, table, rows, written, reindex); !ok) return fail(ok.error());
        }
        if (auto ok = reindex_products(store, reindex); !ok) return fail(ok.error());
        if (auto ok = set_state(store, "pull_cursor", std::string(cursor), now); !ok) return fail(ok.error());
        return written;
    });
}

Status clear_balances_snapshot(LocalStore& store) {
    auto stmt = store.prepare("DELETE FROM customers_customer_balances_snapshot");
    if (!stmt) return fail(stmt.error());
    return stmt->run();
}

}  // namespace pos

// ---- Training database

namespace pos {

namespace {

Status copy_into_training(LocalStore& live) {
    std::vector<std::string_view> tables(REFERENCE_TABLES.begin(), REFERENCE_TABLES.end());
    tables.insert(tables.end(), SNAPSHOT_TABLES.begin(), SNAPSHOT_TABLES.end());
    for (const auto table : tables) {
        const std::string quoted = quote_ident(table);
        if (auto ok = live.exec(fmt::format("INSERT INTO training.{} SELECT * FROM main.{}", quoted, quoted)); !ok) {
            return ok;
        }
    }
    return live.exec("INSERT INTO training.catalog_products_fts SELECT * FROM main.catalog_products_fts");
}

}  // namespace

Result<TrainingEntry> build_training_store(LocalStore& live, const std::filesystem::path& training_path,
                                           const std::optional<std::array<uint8_t, 32>>& db_key) {
    auto live_identity = require_identity(live);
    if (!live_identity) return fail(live_identity.error());

    // An open training database is refused before anything of it is removed.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path file = training_path;
        file += suffix;
        if (auto removed = winsys::remove_file_unless_open(file); !removed) return fail(removed.error());
    }

    auto db = open_encrypted_db(training_path, db_key);
    if (!db) return fail(db.error());
    LocalStore training(std::move(*db), live.shared_clock());
    if (auto migrated = run_migrations(training, std::nullopt, format_timestamp(live.clock().now_ms())); !migrated) {
        return fail(migrated.error());
    }

    // Path and key are bound, never written into the statement text.
    auto attach = live.prepare(db_key ? "ATTACH DATABASE ?1 AS training KEY ?2" : "ATTACH DATABASE ?1 AS training");
    if (!attach) return fail(attach.error());
    if (auto b = attach->bind(1, training_path.string()); !b) return fail(b.error());
    if (db_key) {
        if (auto b = attach->bind(2, fmt::format("x'{}'", hex_lower(*db_key))); !b) return fail(b.error());
    }
    if (auto attached = attach->run(); !attached) return fail(attached.error());
    const Status copied = copy_into_training(live);
    if (auto detached = live.exec("DETACH DATABASE training"); !detached) return fail(detached.error());
    if (!copied) return fail(copied.error());

    Identity identity = *live_identity;
    identity.ticket_prefix = std::string(TRAINING_TICKET_PREFIX);
    identity.training = true;
    if (auto attached = attach_identity(training, identity); !attached) return fail(attached.error());
    auto stored = require_identity(training);
    if (!stored) return fail(stored.error());
    return TrainingEntry{std::move(training), std::move(*stored)};
}

}  // namespace pos
