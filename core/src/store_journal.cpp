// Recording an event: its checks, seal and place in the chain, its outbox and fact rows, and the device clock.
#include "core/src/store.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/encoding.h"
#include "core/src/schema.h"

namespace pos {

nlohmann::ordered_json recorded_to_json(const Recorded& r) {
    nlohmann::ordered_json out;
    out["seq"] = r.seq;
    out["event_id"] = r.event_id;
    out["hash"] = r.hash;
    out["device_time"] = r.device_time;
    out["replayed"] = r.replayed;
    return out;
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
    const auto value = parse_json_strict(**text);
    if (!value || !value->is_string()) return std::optional<int64_t>();
    return parse_rfc3339_ms(value->get_ref<const std::string&>());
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
    auto stmt = store.cached("SELECT seq, hash, device_time FROM local_outbox WHERE event_id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = (*stmt)->bind(1, event_id); !b) return fail(b.error());
    auto row = (*stmt)->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Recorded>();
    return std::optional<Recorded>(Recorded{(*stmt)->column_int64(0), event_id, (*stmt)->column_text(1),
                                            (*stmt)->column_text(2), true});
}

Status insert_outbox_row(LocalStore& store, const EventDraft& draft, int64_t seq, const std::string& device_time,
                         const std::string& envelope_text, const Json& sealed) {
    auto stmt = store.cached(
        "INSERT INTO local_outbox (seq, event_id, type, schema_version, user_id, device_time, envelope, "
        "prev_hash, hash, signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!stmt) return fail(stmt.error());
    const SqlValue user = draft.user_id ? SqlValue(*draft.user_id) : SqlValue(nullptr);
    Status bound = (*stmt)->bind_all(seq, std::string_view(draft.event_id), std::string_view(draft.type),
                                     draft.schema_version);
    if (bound) bound = (*stmt)->bind_value(5, user);
    if (bound) bound = (*stmt)->bind(6, std::string_view(device_time));
    if (bound) bound = (*stmt)->bind(7, std::string_view(envelope_text));
    int index = 8;
    for (const char* member : {"prev_hash", "hash", "signature"}) {
        if (bound) bound = (*stmt)->bind(index++, sealed[member].get_ref<const std::string&>());
    }
    if (!bound) return bound;
    return (*stmt)->run();
}

// One INSERT per fact table naming every column of the table, kept by the store. A column the row leaves out is
// bound NULL, which is what leaving it out of the statement means in a schema without defaults.
Result<CachedStatement> projection_insert(LocalStore& store, std::string_view table,
                                          const std::set<std::string>& columns) {
    return store.cached_as(fmt::format("projection {}", table), [&] {
        std::string names, placeholders;
        int index = 0;
        for (const auto& column : columns) {
            names += (index ? ", " : "") + quote_ident(column);
            placeholders += fmt::format("{}?{}", index ? ", " : "", index + 1);
            ++index;
        }
        return fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_ident(table), names, placeholders);
    });
}

// The value of one column of a fact row: the journal's own columns, the identity's tenant and store where the
// row has none, else the row's member.
SqlValue projection_value(const ProjectionRow& projection, const std::string& column, const EventDraft& draft,
                          const Identity& identity, int64_t seq, const std::string& device_time) {
    if (column == "event_id") return draft.event_id;
    if (column == "user_id") return draft.user_id ? SqlValue(*draft.user_id) : SqlValue(nullptr);
    if (column == "register_id") return identity.register_id;
    if (column == "device_time") return device_time;
    if (column == "event_seq") return seq;
    const auto member = projection.row.find(column);
    if (member != projection.row.end()) return column_value_to_sql(projection.table, column, *member);
    if (column == "tenant_id") return identity.tenant_id;
    if (column == "store_id") return identity.store_id;
    return nullptr;
}

Status insert_projection(LocalStore& store, const ProjectionRow& projection, const EventDraft& draft,
                         const Identity& identity, int64_t seq, const std::string& device_time) {
    auto columns = table_columns(store, projection.table);
    if (!columns) return fail(columns.error());
    auto stmt = projection_insert(store, projection.table, **columns);
    if (!stmt) return fail(stmt.error());
    int index = 0;
    for (const auto& column : **columns) {
        const SqlValue value = projection_value(projection, column, draft, identity, seq, device_time);
        if (auto b = (*stmt)->bind_value(++index, value); !b) return b;
    }
    return (*stmt)->run();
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

    auto stored_head = read_stored_chain_head(store);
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
    const ChainHead new_head{seq, (*sealed)["hash"].get<std::string>()};
    if (auto s = set_state(store, "chain_head", new_head, device_time); !s) return fail(s.error());
    if (auto s = tx->commit(); !s) return fail(s.error());
    keep_chain_head(store, new_head);
    return Recorded{seq, draft.event_id, new_head.hash, device_time, false};
}

}  // namespace pos
