// Key/value state in typed and raw form, the identity and chain head with the copies the store keeps of them, and
// the attachment of an identity.
#include "core/src/store.h"

#include <algorithm>

#include <fmt/format.h>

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
    const auto value = it == obj.end() ? std::nullopt : json_int64(*it);
    if (!value) return fail(CoreError::data_invalid(fmt::format("membre {} absent ou mal typé", name)));
    return *value;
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

}  // namespace

// ---- State rows

Result<std::optional<std::string>> read_state_text(LocalStore& store, std::string_view key) {
    auto stmt = store.cached("SELECT value FROM local_sync_state WHERE key = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = (*stmt)->bind(1, key); !b) return fail(b.error());
    auto row = (*stmt)->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>((*stmt)->column_text(0));
}

namespace {

Status write_state_text(LocalStore& store, std::string_view key, std::string_view value,
                        std::optional<std::string_view> updated_at) {
    const std::string at = updated_at ? std::string(*updated_at) : format_timestamp(store.clock().now_ms());
    auto stmt = store.cached(
        "INSERT INTO local_sync_state (key, value, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
    if (!stmt) return fail(stmt.error());
    if (auto b = (*stmt)->bind_all(key, value, std::string_view(at)); !b) return b;
    store.set_writing_key(key);
    auto ran = (*stmt)->run();
    store.set_writing_key({});
    return ran;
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
    const auto integer = json_int64(*value);
    if (!integer) return fail(CoreError::data_invalid("entier signé 64 bits attendu"));
    return *integer;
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

namespace {

// The state row through the store's copy of it. The row is read again only when the copy is unverified, and its
// value parsed again only when its text changed. Only what is read outside a transaction counts as verified:
// a value read inside one may still be rolled back. An absent row is never kept.
template <typename T>
Result<std::optional<T>> read_through_copy(LocalStore& store, StateCopy<T>& copy, std::string_view key) {
    if (auto checked = store.check_data_version(); !checked) return fail(checked.error());
    if (copy.verified) return copy.value;
    auto text = read_state_text(store, key);
    if (!text) return fail(text.error());
    if (!*text) {
        copy = {};
        return std::optional<T>();
    }
    if (!copy.value || copy.text != **text) {
        auto value = state_value_from_text<T>(**text);
        if (!value) {
            copy = {};
            return fail(value.error());
        }
        copy.value = std::move(*value);
        copy.text = std::move(**text);
    }
    copy.verified = store.outside_transaction();
    return copy.value;
}

}  // namespace

Result<std::optional<Identity>> read_identity(LocalStore& store) {
    return read_through_copy(store, store.identity_copy(), "identity");
}

Result<std::optional<ChainHead>> read_stored_chain_head(LocalStore& store) {
    return read_through_copy(store, store.head_copy(), "chain_head");
}

void keep_chain_head(LocalStore& store, const ChainHead& head) {
    StateCopy<ChainHead>& copy = store.head_copy();
    copy.value = head;
    copy.text = chain_head_to_json(head).dump();
    copy.verified = true;
}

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
    auto head = read_stored_chain_head(store);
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

}  // namespace pos
