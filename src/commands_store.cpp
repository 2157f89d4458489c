// The store commands: identity, chain head, events, parked carts, interface state, reads, catalogue and training.
#include "src/commands.h"
#include "src/state.h"

namespace pos {

CmdResult<std::optional<Identity>> get_identity(AppState& state) {
    return command_result(with_active_store(state, [](LocalStore& store, bool) { return read_identity(store); }));
}

CmdResult<ChainHead> chain_head(AppState& state) {
    return command_result(with_active_store(state, [](LocalStore& store, bool) { return current_chain_head(store); }));
}

CmdResult<Recorded> record_event(AppState& state, const EventDraft& draft) {
    auto key = device_signing_key(state);
    if (!key) return command_failure(key.error());
    bool in_training = false;
    auto recorded = with_active_store(state, [&](LocalStore& store, bool training) {
        in_training = training;
        return append_event(store, **key, draft);
    });
    if (recorded && !in_training) notify_sync_worker(*state.sync.sync_trigger);
    return command_result(std::move(recorded));
}

CmdResult<void> save_cart(AppState& state, const PendingCart& cart) {
    return command_result(
        with_active_store(state, [&](LocalStore& store, bool) { return save_pending_cart(store, cart); }));
}

CmdResult<void> discard_cart(AppState& state, std::string_view cart_id) {
    return command_result(
        with_active_store(state, [&](LocalStore& store, bool) { return delete_pending_cart(store, cart_id); }));
}

CmdResult<std::vector<PendingCart>> list_carts(AppState& state) {
    return command_result(with_active_store(state, [](LocalStore& store, bool) { return list_pending_carts(store); }));
}

CmdResult<void> set_ui_state(AppState& state, std::string_view key, const Json& value) {
    auto live = lock_local_db(state);
    if (!live) return command_failure(live.error());
    if (!is_ui_state_key(key)) return command_failure(CoreError::state_protected(std::string(key)));
    return command_result(set_state(**live, key, value));
}

// ---- Dispatcher bodies

namespace {

using ojson = nlohmann::ordered_json;

EventDraft draft_from(Json& j) {
    EventDraft d;
    d.expected_head_seq = j.at("expected_head_seq").get<int64_t>();
    d.event_id = std::move(j.at("event_id").get_ref<std::string&>());
    d.type = std::move(j.at("type").get_ref<std::string&>());
    d.schema_version = j.at("schema_version").get<int64_t>();
    d.user_id = optional_from_json<std::string>(j.at("user_id"));
    d.payload = std::move(j.at("payload"));
    for (auto& p : j.at("projections"))
        d.projections.push_back({std::move(p.at("table").get_ref<std::string&>()), std::move(p.at("row"))});
    d.complete_cart_id = optional_from_json<std::string>(j.at("complete_cart_id"));
    return d;
}

PendingCart cart_from(Json& j) {
    return PendingCart{std::move(j.at("cart_id").get_ref<std::string&>()),
                       std::move(j.at("slot").get_ref<std::string&>()),
                       optional_from_json<std::string>(j.at("cashier_user_id")), std::move(j.at("data")),
                       std::move(j.at("updated_at").get_ref<std::string&>())};
}

}  // namespace

CmdResult<ojson> get_identity_command(CommandContext& c, Json&) {
    return json_answer(get_identity(*c.state),
                       [](const std::optional<Identity>& i) { return json_or_null(i, identity_to_json); });
}

CmdResult<ojson> chain_head_command(CommandContext& c, Json&) {
    return json_answer(chain_head(*c.state), chain_head_to_json);
}

CmdResult<ojson> record_event_command(CommandContext& c, Json& a) {
    return json_answer(record_event(*c.state, draft_from(a["draft"])), recorded_to_json);
}

CmdResult<ojson> save_cart_command(CommandContext& c, Json& a) {
    return null_answer(save_cart(*c.state, cart_from(a["cart"])));
}

CmdResult<ojson> discard_cart_command(CommandContext& c, Json& a) {
    return null_answer(discard_cart(*c.state, a["cart_id"].get<std::string>()));
}

CmdResult<ojson> list_carts_command(CommandContext& c, Json&) {
    return json_answer(list_carts(*c.state),
                       [](const std::vector<PendingCart>& carts) { return json_list(carts, pending_cart_to_json); });
}

CmdResult<ojson> set_ui_state_command(CommandContext& c, Json& a) {
    return null_answer(set_ui_state(*c.state, a["key"].get<std::string>(), a["value"]));
}

CmdResult<ojson> query_command(CommandContext& c, Json& a) {
    const std::vector<Json> params = a["params"].get<std::vector<Json>>();
    const std::string sql = a["sql"].get<std::string>();
    return json_answer(command_result(with_active_store(
                           *c.state, [&](LocalStore& store, bool) { return query_read_only(store, sql, params); })),
                       query_result_to_json);
}

CmdResult<ojson> find_barcode_command(CommandContext& c, Json& a) {
    const std::string code = a["code"].get<std::string>();
    return json_answer(
        command_result(with_active_store(*c.state, [&](LocalStore& store, bool) { return lookup_barcode(store, code); })),
        [](const std::optional<ProductHit>& hit) { return json_or_null(hit, product_hit_to_json); });
}

CmdResult<ojson> search_products_command(CommandContext& c, Json& a) {
    const std::string text = a["text"].get<std::string>();
    const auto limit = a["limit"].get<uint32_t>();
    return json_answer(command_result(with_active_store(
                           *c.state, [&](LocalStore& store, bool) { return search_catalogue(store, text, limit); })),
                       [](const std::vector<ProductHit>& hits) { return json_list(hits, product_hit_to_json); });
}

// The rebuild holds the live lock; the training slot is taken only after it is released.
CmdResult<ojson> training_enter_command(CommandContext& c, Json&) {
    AppState& s = *c.state;
    std::optional<TrainingEntry> entry;
    {
        auto live = lock_local_db(s);
        if (!live) return command_failure(live.error());
        auto built = build_training_store(**live, s.paths.training_db_path, s.db_key);
        if (!built) return command_failure(built.error());
        entry.emplace(std::move(*built));
    }
    auto training = lock_training(s);
    if (!training) return command_failure(training.error());
    (**training).reset();
    (**training).emplace(std::move(entry->store));
    return identity_to_json(entry->identity);
}

CmdResult<ojson> training_exit_command(CommandContext& c, Json&) {
    auto training = lock_training(*c.state);
    if (!training) return command_failure(training.error());
    (**training).reset();
    return ojson(nullptr);
}

}  // namespace pos
