// Operator PIN verification against the user's Argon2 hash, with the stored failures and their lock-out.
#include "core/src/pin.h"

#include <argon2.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace pos {

nlohmann::ordered_json pin_check_to_json(const PinCheck& check) {
    nlohmann::ordered_json out;
    switch (check.result) {
        case PinCheck::Result::Ok: out["result"] = "ok"; break;
        case PinCheck::Result::Wrong:
            out["result"] = "wrong";
            out["remaining_attempts"] = check.remaining_attempts;
            break;
        case PinCheck::Result::Locked:
            out["result"] = "locked";
            out["retry_after_ms"] = check.retry_after_ms;
            break;
        case PinCheck::Result::NoPin: out["result"] = "no_pin"; break;
        case PinCheck::Result::UnknownUser: out["result"] = "unknown_user"; break;
    }
    return out;
}

std::string pin_failures_key(std::string_view user_id) { return fmt::format("pin_failures:{}", user_id); }

Json failures_to_json(const Failures& failures) {
    // Members sort by name, which here is also their declaration order.
    return Json{{"count", failures.count}, {"locked_until_ms", failures.locked_until_ms}};
}

namespace {

// An integer JSON number within [lo, hi]; floats such as 2.0 are not integers here.
template <typename T>
std::optional<T> integer_in_range(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.get<int64_t>();
        if (n < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::nullopt;
        if (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(n);
    }
    return std::nullopt;
}

Result<Failures> failures_from_json(const Json& value) {
    const Json* count = nullptr;
    const Json* locked = nullptr;
    if (value.is_object()) {
        const auto c = value.find("count");
        const auto l = value.find("locked_until_ms");
        if (c != value.end()) count = &*c;
        if (l != value.end()) locked = &*l;
    } else if (value.is_array() && value.size() == 2) {
        count = &value[0];
        locked = &value[1];
    }
    const auto n = count ? integer_in_range<uint32_t>(*count) : std::nullopt;
    const auto until = locked ? integer_in_range<int64_t>(*locked) : std::nullopt;
    if (!n || !until) return fail(CoreError::data_invalid("échecs de PIN illisibles"));
    return Failures{*n, *until};
}

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<int64_t>::max()
                                                         : std::numeric_limits<int64_t>::min();
    return out;
}

int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<int64_t>::max()
                                                         : std::numeric_limits<int64_t>::min();
    return out;
}

struct UserRow {
    std::optional<std::string> pin_hash;
    std::string status;
};

Result<std::optional<UserRow>> read_user(LocalStore& store, std::string_view tenant_id, std::string_view user_id) {
    auto stmt = store.prepare(
        "SELECT pin_hash, status FROM iam_users WHERE tenant_id = ?1 AND id = ?2 AND deleted_at IS NULL");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(tenant_id, user_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<UserRow>();
    return std::optional<UserRow>(UserRow{
        stmt->column_is_null(0) ? std::nullopt : std::optional<std::string>(stmt->column_text(0)),
        stmt->column_text(1)});
}

}  // namespace

Result<Failures> failures_from_json_text(std::string_view text) {
    auto value = parse_json_strict(text);
    if (!value) return fail(value.error());
    return failures_from_json(*value);
}

uint32_t clamp_attempt_limit(uint32_t max_attempts) {
    return std::clamp(max_attempts, PIN_MIN_ATTEMPTS, PIN_MAX_ATTEMPTS);
}

int64_t lockout_ms(uint32_t count, uint32_t limit) {
    const uint32_t doublings = std::min(count - std::min(count, limit), PIN_MAX_DOUBLINGS);
    return std::min(PIN_FIRST_LOCK_MS << doublings, PIN_LOCK_CEILING_MS);
}

bool pin_matches(std::string_view pin, std::string_view phc_hash) {
    // libargon2 reads the hash up to its first NUL, so a hash holding one would be judged on a part of itself.
    if (phc_hash.find('\0') != std::string_view::npos) return false;
    argon2_type type;
    if (phc_hash.starts_with("$argon2id$")) type = Argon2_id;
    else if (phc_hash.starts_with("$argon2i$")) type = Argon2_i;
    else if (phc_hash.starts_with("$argon2d$")) type = Argon2_d;
    else return false;
    const std::string encoded(phc_hash);
    return argon2_verify(encoded.c_str(), pin.data(), pin.size(), type) == ARGON2_OK;
}

Status save_pin_failures(LocalStore& store, std::string_view key, const Failures& failures,
                         std::string_view updated_at) {
    return set_state(store, key, failures_to_json(failures), updated_at);
}

Result<PinCheck> verify_pin(LocalStore& live, std::string_view user_id, std::string_view pin, uint32_t max_attempts) {
    const uint32_t limit = clamp_attempt_limit(max_attempts);
    auto identity = require_identity(live);
    if (!identity) return fail(identity.error());
    auto user = read_user(live, identity->tenant_id, user_id);
    if (!user) return fail(user.error());
    if (!*user || (*user)->status != "active") return PinCheck{PinCheck::Result::UnknownUser};
    if (!(*user)->pin_hash) return PinCheck{PinCheck::Result::NoPin};

    const int64_t now = live.clock().now_ms();
    const std::string key = pin_failures_key(user_id);
    auto stored = get_state<Json>(live, key);
    if (!stored) return fail(stored.error());
    Failures failures;
    if (*stored) {
        auto read = failures_from_json(**stored);
        if (!read) return fail(read.error());
        failures = *read;
    }
    if (failures.locked_until_ms > now)
        return PinCheck{PinCheck::Result::Locked, 0, saturating_sub(failures.locked_until_ms, now)};

    const std::string at = format_timestamp(now);
    if (pin_matches(pin, *(*user)->pin_hash)) {
        if (auto saved = save_pin_failures(live, key, Failures{}, at); !saved) return fail(saved.error());
        return PinCheck{PinCheck::Result::Ok};
    }
    // A count already at the top stays there rather than wrapping back to a fresh start.
    const uint32_t count = failures.count == std::numeric_limits<uint32_t>::max() ? failures.count
                                                                                   : failures.count + 1;
    if (count < limit) {
        if (auto saved = save_pin_failures(live, key, Failures{count, 0}, at); !saved) return fail(saved.error());
        return PinCheck{PinCheck::Result::Wrong, limit - count};
    }
    const int64_t lock = lockout_ms(count, limit);
    if (auto saved = save_pin_failures(live, key, Failures{count, saturating_add(now, lock)}, at); !saved)
        return fail(saved.error());
    return PinCheck{PinCheck::Result::Locked, 0, lock};
}

}  // namespace pos
