// The outbox push: its body, the position the server reports holding, and the batches until nothing is pending.
#include "core/src/sync.h"

#include <fmt/format.h>

namespace pos {

Result<std::string> push_body(std::string_view register_id, std::string_view app_version,
                              const std::vector<std::string>& envelopes) {
    auto register_text = write_json(Json(std::string(register_id)));
    if (!register_text) return fail(register_text.error());
    auto version_text = write_json(Json(std::string(app_version)));
    if (!version_text) return fail(version_text.error());
    size_t size = register_text->size() + version_text->size() + 48;
    for (const auto& envelope : envelopes) size += envelope.size() + 1;
    std::string body;
    body.reserve(size);
    body += R"({"register_id":)" + *register_text + R"(,"app_version":)" + *version_text + R"(,"events":[)";
    for (size_t i = 0; i < envelopes.size(); ++i) {
        if (i > 0) body += ',';
        body += envelopes[i];
    }
    body += "]}";
    return body;
}

Result<int64_t> reported_acked_seq(const Json& answer) {
    const auto member = [&](const char* name) -> std::optional<int64_t> {
        if (!answer.is_object()) return std::nullopt;
        const auto it = answer.find(name);
        return it == answer.end() ? std::nullopt : json_int64(*it);
    };
    const auto acked = member("acked_seq");
    if (!acked) return fail(CoreError::invalid_request("acked_seq"));
    // The lowest 64-bit number has no predecessor: such an expected_seq is as good as none.
    int64_t before_expected = 0;
    if (const auto expected = member("expected_seq"); expected && !__builtin_sub_overflow(*expected, 1, &before_expected))
        return before_expected;
    return *acked;
}

std::string answer_register_status(const Json& answer) {
    if (answer.is_object()) {
        const auto it = answer.find("register_status");
        if (it != answer.end() && it->is_string()) return it->get<std::string>();
    }
    return "active";
}

namespace {

// One batch: sent, acknowledged and stored. Answers whether the server took the position forward.
Result<bool> push_batch(SyncContext& context, const OutboxBatchLimits& limits) {
    LocalStore& store = context.store;
    auto before = read_acked_seq(store);
    if (!before) return fail(before.error());
    auto identity = require_identity(store);
    if (!identity) return fail(identity.error());
    if (identity->training) return false;

    auto batch = read_outbox_batch(store, *before, limits);
    if (!batch) return fail(batch.error());
    if (batch->empty()) return false;
    auto body = push_body(identity->register_id, context.app_version, *batch);
    if (!body) return fail(body.error());
    batch->clear();
    batch->shrink_to_fit();

    auto response = signed_request(context, Exchange::PushBatch, "POST", "/v1/sync/push", *body, true);
    if (!response) return fail(response.error());
    if (response->status != 200) return fail(server_error_from_response(*response));
    auto answer = parse_json_strict(response->body);
    if (!answer) return fail(answer.error());
    auto reported = reported_acked_seq(*answer);
    if (!reported) return fail(reported.error());

    if (auto stored = store_acked_seq(store, *reported); !stored) return fail(stored.error());
    if (auto kept = set_state(store, "register_status", answer_register_status(*answer)); !kept) return fail(kept.error());
    if (auto kept = set_state(store, "last_sync_at", format_timestamp(store.clock().now_ms())); !kept)
        return fail(kept.error());
    if (auto kept = apply_server_time(store, *answer); !kept) return fail(kept.error());
    return *reported > *before;
}

}  // namespace

Status push_outbox(SyncContext& context, const OutboxBatchLimits& limits) {
    for (int batch = 0; batch < PUSH_MAX_BATCHES; ++batch) {
        auto progressed = push_batch(context, limits);
        if (!progressed) return fail(progressed.error());
        if (!*progressed) return {};
        auto pending = count_pending_ops(context.store);
        if (!pending) return fail(pending.error());
        if (*pending == 0) return {};
    }
    return {};
}

}  // namespace pos
