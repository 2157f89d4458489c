// The snapshot tables replaced whole with the register's tenant, and their watermark.
#include "core/src/store.h"

namespace pos {

namespace {

constexpr std::string_view kStockTable = "inventory_stock_levels_snapshot";
constexpr std::string_view kBalancesTable = "customers_customer_balances_snapshot";

// The known members of a server row, with the register's tenant and the load time as `updated_at` when it
// has none. A Json object keeps its members in byte order, which is the column order of the insert.
Json snapshot_row(const Json& element, const std::set<std::string>& columns, const std::string& tenant_id,
                  const std::string& now) {
    Json row = Json::object();
    for (auto& [name, value] : known_columns(element, columns)) row[name] = std::move(value);
    row["tenant_id"] = tenant_id;
    if (columns.contains("updated_at") && !row.contains("updated_at")) row["updated_at"] = now;
    return row;
}

Status load_rows(LocalStore& store, std::string_view table, const std::set<std::string>& columns,
                 const Json& snapshots, std::string_view member, const std::string& tenant_id, const std::string& now) {
    const auto rows = snapshots.find(member);
    if (rows == snapshots.end() || !rows->is_array()) return {};
    for (const Json& element : *rows) {
        if (!element.is_object()) continue;
        if (auto inserted = insert_row(store, table, snapshot_row(element, columns, tenant_id, now)); !inserted)
            return inserted;
    }
    return {};
}

int64_t watermark_of(const Json& snapshots) {
    const auto seq = snapshots.find("watermark_seq");
    return seq == snapshots.end() ? 0 : json_int64(*seq).value_or(0);
}

}  // namespace

Status replace_snapshots(LocalStore& store, const Json& snapshots) {
    auto identity = require_identity(store);
    if (!identity) return fail(identity.error());
    const std::string now = format_timestamp(store.clock().now_ms());
    auto stock_columns = table_columns(store, kStockTable);
    if (!stock_columns) return fail(stock_columns.error());
    auto balance_columns = table_columns(store, kBalancesTable);
    if (!balance_columns) return fail(balance_columns.error());

    return store.in_transaction(TxMode::Immediate, [&]() -> Status {
        if (auto ran = store.exec("DELETE FROM inventory_stock_levels_snapshot"); !ran) return ran;
        if (auto cleared = clear_balances_snapshot(store); !cleared) return cleared;
        if (auto loaded = load_rows(store, kStockTable, **stock_columns, snapshots, "stock_levels",
                                    identity->tenant_id, now);
            !loaded)
            return loaded;
        if (auto loaded = load_rows(store, kBalancesTable, **balance_columns, snapshots, "customer_balances",
                                    identity->tenant_id, now);
            !loaded)
            return loaded;
        return set_state(store, "snapshot_watermark", watermark_of(snapshots), now);
    });
}

}  // namespace pos
