// The pull of reference changes page by page, with the snapshots when they are due.
#include "core/src/sync.h"

namespace pos {

std::string pull_path(std::string_view cursor, bool snapshots) {
    return "/v1/sync/pull?since=" + percent_encode(cursor) + "&snapshots=" + (snapshots ? "1" : "0");
}

bool snapshots_due(std::optional<int64_t> since_last_snapshot_ms) {
    // A clock set back leaves the interval unknown: load them again rather than wait for the clock to catch up.
    return !since_last_snapshot_ms || *since_last_snapshot_ms >= SNAPSHOT_INTERVAL_MS || *since_last_snapshot_ms < 0;
}

namespace {

const Json* object_member(const Json& answer, const char* name) {
    if (!answer.is_object()) return nullptr;
    const auto it = answer.find(name);
    return it != answer.end() && it->is_object() ? &*it : nullptr;
}

// One page: requested, applied with its cursor, its snapshots loaded. Answers the cursor after it and whether
// another page follows.
Result<std::pair<std::string, bool>> pull_page(SyncContext& context, const std::string& cursor, bool snapshots) {
    LocalStore& store = context.store;
    auto response = signed_request(context, Exchange::PullPage, "GET", pull_path(cursor, snapshots), {}, false);
    if (!response) return fail(response.error());
    if (response->status == 426) {
        if (auto kept = set_state(store, "update_required", true); !kept) return fail(kept.error());
        return fail(server_error_from_response(*response));
    }
    if (response->status != 200) return fail(server_error_from_response(*response));
    auto answer = parse_json_strict(response->body);
    if (!answer) return fail(answer.error());

    const Json* changes = object_member(*answer, "changes");
    std::string next = cursor;
    if (answer->is_object()) {
        if (const auto it = answer->find("cursor"); it != answer->end() && it->is_string()) next = it->get<std::string>();
    }
    if (auto applied = apply_pull_batch(store, changes ? *changes : Json::object(), next); !applied)
        return fail(applied.error());
    if (const Json* loaded = object_member(*answer, "snapshots")) {
        if (auto replaced = replace_snapshots(store, *loaded); !replaced) return fail(replaced.error());
    }
    if (auto kept = apply_server_time(store, *answer); !kept) return fail(kept.error());
    if (auto kept = set_state(store, "update_required", false); !kept) return fail(kept.error());

    bool more = false;
    if (answer->is_object()) {
        const auto it = answer->find("has_more");
        more = it != answer->end() && it->is_boolean() && it->get<bool>();
    }
    return std::pair{std::move(next), more};
}

}  // namespace

Result<bool> pull_changes(SyncContext& context, std::optional<int64_t> since_last_snapshot_ms) {
    LocalStore& store = context.store;
    auto identity = require_identity(store);
    if (!identity) return fail(identity.error());
    if (identity->training) return false;
    auto stored = get_state<std::string>(store, "pull_cursor");
    if (!stored) return fail(stored.error());
    std::string cursor = stored->value_or("0");
    const bool snapshots = snapshots_due(since_last_snapshot_ms);

    for (int page = 0; page < PULL_MAX_PAGES; ++page) {
        auto pulled = pull_page(context, cursor, snapshots && page == 0);
        if (!pulled) return fail(pulled.error());
        cursor = std::move(pulled->first);
        if (!pulled->second) break;
    }
    if (auto kept = set_state(store, "last_sync_at", format_timestamp(store.clock().now_ms())); !kept)
        return fail(kept.error());
    return snapshots;
}

}  // namespace pos
