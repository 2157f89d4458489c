// Parked carts: saved, listed and discarded.
#include "core/src/store.h"

namespace pos {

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
    auto stmt = store.cached(
        "INSERT INTO local_pending_carts (cart_id, slot, cashier_user_id, data, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(cart_id) DO UPDATE SET slot = excluded.slot, cashier_user_id = excluded.cashier_user_id, "
        "data = excluded.data, updated_at = excluded.updated_at");
    if (!stmt) return fail(stmt.error());
    Status bound = (*stmt)->bind_all(std::string_view(cart.cart_id), std::string_view(cart.slot));
    if (bound) bound = (*stmt)->bind_value(3, cart.cashier_user_id ? SqlValue(*cart.cashier_user_id) : SqlValue(nullptr));
    if (bound) bound = (*stmt)->bind(4, std::string_view(*data));
    if (bound) bound = (*stmt)->bind(5, std::string_view(updated_at));
    if (!bound) return bound;
    return (*stmt)->run();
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
        auto parsed = parse_json_strict(stmt->column_text(3));
        Json data = parsed ? std::move(*parsed) : Json(nullptr);  // damaged outside the program: still listed
        carts.push_back({stmt->column_text(0), stmt->column_text(1),
                         stmt->column_is_null(2) ? std::nullopt : std::optional<std::string>(stmt->column_text(2)),
                         std::move(data), stmt->column_text(4)});
    }
    return carts;
}

Status delete_pending_cart(LocalStore& store, std::string_view cart_id) {
    auto stmt = store.cached("DELETE FROM local_pending_carts WHERE cart_id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = (*stmt)->bind(1, cart_id); !b) return b;
    return (*stmt)->run();
}

}  // namespace pos
