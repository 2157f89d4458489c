// Pulled reference rows upserted page by page: codes freed by deleted rows moved aside, the search rows kept in
// step, the cursor stored; and the balances snapshot cleared.
#include "core/src/store.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/src/schema.h"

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
        if (auto b = stmt->bind_value(static_cast<int>(i + 1), value); !b) return fail(b.error());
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
    // The rows of one table in a page name the same columns, so they share one statement.
    auto stmt = store.cached(fmt::format("INSERT INTO {} ({}) VALUES ({}) ON CONFLICT({}) DO {}",
                                         quote_ident(table.name), names, placeholders, key, action));
    if (!stmt) return fail(stmt.error());
    for (size_t i = 0; i < row.size(); ++i) {
        if (auto b = (*stmt)->bind_value(static_cast<int>(i + 1), column_value_to_sql(table.name, row[i].first,
                                                                                       row[i].second));
            !b) {
            return b;
        }
    }
    return (*stmt)->run();
}

// The catalogue's codes, which the shop reuses once their row is gone. Only these are ever moved aside; any other
// unique value (a register's ticket prefix, a store's code) held by another row is a real conflict.
constexpr TableColumn REUSABLE_CODES[] = {{"catalog_barcodes", "code"}, {"catalog_products", "sku"}};

bool is_reusable_code(std::string_view table, std::string_view column) {
    return std::any_of(std::begin(REUSABLE_CODES), std::end(REUSABLE_CODES),
                       [&](const TableColumn& c) { return c.table == table && c.column == column; });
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
        if (!is_reusable_code(table.name, unique.back())) continue;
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
            if (auto b = holders->bind_value(static_cast<int>(i + 1), value); !b) return fail(b.error());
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

// A product's search row has the rowid of the product's own row, so a page drops and rewrites exactly the search
// rows of its products, whatever the size of the catalogue.
Status reindex_products(LocalStore& store, const std::set<std::pair<std::string, std::string>>& products) {
    if (products.empty()) return {};
    auto read = store.cached(
        "SELECT p.rowid, p.deleted_at IS NULL AND p.is_active = 1, p.name_fr, p.name_ar, p.sku, p.dimensions, "
        "(SELECT group_concat(b.code, ' ') FROM catalog_barcodes b WHERE b.tenant_id = p.tenant_id "
        "AND b.product_id = p.id AND b.deleted_at IS NULL) "
        "FROM catalog_products p WHERE p.tenant_id = ?1 AND p.id = ?2");
    if (!read) return fail(read.error());
    auto drop = store.cached("DELETE FROM catalog_products_fts WHERE rowid = ?1");
    if (!drop) return fail(drop.error());
    auto insert = store.cached(
        "INSERT INTO catalog_products_fts (rowid, product_id, name_fr, name_ar, sku, dimensions, barcodes, "
        "extra_terms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '')");
    if (!insert) return fail(insert.error());
    Statement& product = **read;
    const auto normalized_or_null = [&](int col) -> SqlValue {
        if (product.column_is_null(col)) return nullptr;
        return normalize_search_text(product.column_text(col));
    };
    for (const auto& [tenant, id] : products) {
        if (auto r = product.reset(); !r) return r;
        if (auto b = product.bind_all(tenant, id); !b) return b;
        auto row = product.step();
        if (!row) return fail(row.error());
        if (!*row) continue;
        const int64_t rowid = product.column_int64(0);
        if (auto r = (*drop)->reset(); !r) return r;
        if (auto b = (*drop)->bind(1, rowid); !b) return b;
        if (auto ran = (*drop)->run(); !ran) return ran;
        if (product.column_int64(1) == 0) continue;  // deleted or inactive: out of the search
        const SqlValue values[] = {
            rowid,
            id,
            normalize_search_text(product.column_text(2)),
            normalized_or_null(3),
            normalize_search_text(product.column_text(4)),
            normalized_or_null(5),
            product.column_is_null(6) ? SqlValue(nullptr) : SqlValue(product.column_text(6)),
        };
        if (auto r = (*insert)->reset(); !r) return r;
        for (size_t i = 0; i < std::size(values); ++i) {
            if (auto b = (*insert)->bind_value(static_cast<int>(i + 1), values[i]); !b) return b;
        }
        if (auto ran = (*insert)->run(); !ran) return ran;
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
