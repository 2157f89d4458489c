// The rows the store writes: each table's columns, JSON values as SQL values, and a row inserted by its known columns.
#include "core/src/store.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/src/schema.h"

namespace pos {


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
        if (auto b = stmt->bind_value(++index, column_value_to_sql(table, name, value)); !b) return b;
    }
    return stmt->run();
}

}  // namespace pos
