// The read-only query: an authorizer that admits plain reads alone, time, row and byte limits, and its cells as JSON.
#include "core/src/store.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/src/utf8.h"

namespace pos {

namespace {

// Built-in functions that neither write, nor reach outside the database, nor hand out internal pointers.
constexpr std::string_view HARMLESS_FUNCTIONS[] = {
    "->", "->>", "abs", "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "avg", "bm25", "ceil",
    "ceiling", "char", "coalesce", "concat", "concat_ws", "cos", "cosh", "count", "cume_dist", "current_date",
    "current_time", "current_timestamp", "date", "datetime", "degrees", "dense_rank", "exp", "first_value",
    "floor", "format", "glob", "group_concat", "hex", "highlight", "ifnull", "iif", "instr", "json", "json_array",
    "json_array_length", "json_error_position", "json_extract", "json_group_array", "json_group_object",
    "json_insert", "json_object", "json_patch", "json_quote", "json_remove", "json_replace", "json_set",
    "json_type", "json_valid", "jsonb", "jsonb_array", "jsonb_extract", "jsonb_group_array", "jsonb_group_object",
    "jsonb_insert", "jsonb_object", "jsonb_patch", "jsonb_remove", "jsonb_replace", "jsonb_set", "julianday",
    "lag", "last_value", "lead", "length", "like", "likelihood", "likely", "ln", "log", "log10", "log2", "lower",
    "ltrim", "match", "max", "min", "mod", "nth_value", "ntile", "nullif", "octet_length", "percent_rank", "pi",
    "pow", "power", "printf", "quote", "radians", "rank", "replace", "round", "row_number", "rtrim", "sign",
    "sin", "sinh", "snippet", "sqrt", "strftime", "string_agg", "substr", "substring", "sum", "tan", "tanh",
    "time", "timediff", "total", "trim", "trunc", "typeof", "unhex", "unicode", "unixepoch", "unlikely", "upper",
};

bool is_harmless_function(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(HARMLESS_FUNCTIONS), std::end(HARMLESS_FUNCTIONS), lower) !=
           std::end(HARMLESS_FUNCTIONS);
}

bool equals_nocase(const char* text, std::string_view word) {
    return text && sqlite3_stricmp(text, std::string(word).c_str()) == 0;
}

// What the authorizer lets through: reads of the main database's own tables, of the statement's common table
// expressions and of the JSON table functions, harmless functions, and the data-version pragma the full-text
// index asks for itself. Everything else (writes, pragmas, attach, detach, transactions, schema changes) is
// denied. The deadline is the progress handler's.
struct ReadOnlyPolicy {
    std::set<std::string, std::less<>> tables;
    bool denied = false;
    std::chrono::steady_clock::time_point deadline{};
    bool timed_out = false;
};

// Table-valued functions that only take a JSON text apart.
bool is_json_table(const char* name) {
    return equals_nocase(name, "json_each") || equals_nocase(name, "json_tree") || equals_nocase(name, "jsonb_each") ||
           equals_nocase(name, "jsonb_tree");
}

// A read that names no database and no table of the schema reads a common table expression of the statement:
// attach and temporary tables being refused, every real table is in main, and the schema's own tables begin
// with "sqlite_".
bool is_statement_table(const ReadOnlyPolicy& policy, const char* table, const char* db_name) {
    return !db_name && table && !policy.tables.contains(std::string_view(table)) &&
           sqlite3_strnicmp(table, "sqlite_", 7) != 0;
}

int read_only_authorizer(void* ctx, int action, const char* arg1, const char* arg2, const char* db_name,
                         const char* /*trigger*/) {
    auto& policy = *static_cast<ReadOnlyPolicy*>(ctx);
    bool allowed = false;
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE: allowed = true; break;
        case SQLITE_READ: {
            // count(*) asks without naming the database; attach being refused, only main holds tables.
            const bool in_main = !db_name || equals_nocase(db_name, "main");
            allowed = (in_main && arg1 && (policy.tables.contains(std::string_view(arg1)) || is_json_table(arg1))) ||
                      is_statement_table(policy, arg1, db_name);
            break;
        }
        case SQLITE_FUNCTION: allowed = arg2 && is_harmless_function(arg2); break;
        case SQLITE_PRAGMA: allowed = equals_nocase(arg1, "data_version") && arg2 == nullptr; break;
        default: break;
    }
    if (!allowed) policy.denied = true;
    return allowed ? SQLITE_OK : SQLITE_DENY;
}

int past_deadline(void* ctx) {
    auto& policy = *static_cast<ReadOnlyPolicy*>(ctx);
    if (std::chrono::steady_clock::now() >= policy.deadline) policy.timed_out = true;
    return policy.timed_out ? 1 : 0;
}

// Installs the authorizer, the deadline and the cap on any one value for the life of the object; taking them
// away again lets the connection's other users work as before.
class QueryScope {
public:
    QueryScope(sqlite3* db, ReadOnlyPolicy& policy) : db_(db) {
        policy.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(QUERY_TIME_LIMIT_MS);
        sqlite3_set_authorizer(db_, read_only_authorizer, &policy);
        sqlite3_progress_handler(db_, kProgressSteps, past_deadline, &policy);
        length_limit_ = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, static_cast<int>(QUERY_MAX_BYTES));
    }
    QueryScope(const QueryScope&) = delete;
    QueryScope& operator=(const QueryScope&) = delete;
    ~QueryScope() {
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, length_limit_);
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        sqlite3_set_authorizer(db_, nullptr, nullptr);
    }

private:
    static constexpr int kProgressSteps = 1000;  // virtual-machine steps between two looks at the clock
    sqlite3* db_;
    int length_limit_ = 0;
};

// A transaction left open on the command connection would swallow every later write; end it.
void leave_no_transaction(sqlite3* db) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<std::set<std::string, std::less<>>> main_tables(LocalStore& store) {
    auto stmt = store.prepare("SELECT name FROM main.sqlite_master WHERE type = 'table'");
    if (!stmt) return fail(stmt.error());
    std::set<std::string, std::less<>> names;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return names;
        names.insert(stmt->column_text(0));
    }
}

// True when only blanks, comments and semicolons follow; read without handing the text to the library.
bool only_separators(std::string_view rest) {
    size_t i = 0;
    while (i < rest.size()) {
        const char c = rest[i];
        if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (rest.substr(i, 2) == "--") {
            const size_t end = rest.find('\n', i);
            i = end == std::string_view::npos ? rest.size() : end + 1;
        } else if (rest.substr(i, 2) == "/*") {
            const size_t end = rest.find("*/", i + 2);
            i = end == std::string_view::npos ? rest.size() : end + 2;
        } else {
            return false;
        }
    }
    return true;
}

// Invalid UTF-8 sequences become U+FFFD, one per maximal ill-formed part.
std::string utf8_lossy(std::string_view in) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        const Utf8Char c = read_utf8(in, i);
        out += c.valid ? in.substr(i, c.size) : REPLACEMENT;
        i += c.size;
    }
    return out;
}

// What a cell costs in the answer beyond its bytes: its JSON punctuation, or a number's digits.
constexpr size_t kCellOverhead = 8;

Json cell_to_json(const Statement& stmt, int col) {
    switch (sqlite3_column_type(stmt.raw(), col)) {
        case SQLITE_INTEGER: return stmt.column_int64(col);
        case SQLITE_FLOAT: {
            const double v = stmt.column_double(col);
            return std::isfinite(v) ? Json(v) : Json(nullptr);
        }
        case SQLITE_TEXT: return utf8_lossy(stmt.column_text(col));
        default: return nullptr;  // NULL and BLOB
    }
}

Result<QueryResult> run_guarded_query(LocalStore& store, std::string_view sql, const std::vector<Json>& params,
                                      ReadOnlyPolicy& policy) {
    sqlite3* db = store.handle();
    QueryScope guard(db, policy);

    std::string_view rest;
    auto stmt = Statement::prepare_first(db, sql, rest);
    if (!stmt) {
        if (policy.denied || (stmt.error().n1 & 0xff) == SQLITE_AUTH) return fail(CoreError::query_not_readonly());
        return fail(stmt.error());
    }
    if (!only_separators(rest)) return fail(CoreError::db("une seule instruction est permise", SQLITE_MISUSE));
    if (!sqlite3_stmt_readonly(stmt->raw())) return fail(CoreError::query_not_readonly());

    QueryResult result;
    const int columns = stmt->column_count();
    for (int col = 0; col < columns; ++col) result.columns.push_back(stmt->column_name(col));

    const int declared = stmt->parameter_count();
    if (static_cast<size_t>(declared) != params.size()) {
        return fail(CoreError::db(
            fmt::format("nombre de paramètres incorrect : {} attendus, {} reçus", declared, params.size()),
            SQLITE_RANGE));
    }
    for (size_t i = 0; i < params.size(); ++i) {
        if (auto b = stmt->bind_value(static_cast<int>(i + 1), json_to_sql(params[i])); !b) return fail(b.error());
    }

    size_t answer_bytes = 0;
    for (;;) {
        auto step = stmt->step();
        if (!step) {
            if (policy.denied) return fail(CoreError::query_not_readonly());
            if (policy.timed_out)
                return fail(CoreError::db(fmt::format("requête interrompue après {} s", QUERY_TIME_LIMIT_MS / 1000),
                                          SQLITE_INTERRUPT));
            return fail(step.error());
        }
        if (!*step) break;
        if (result.rows.size() == QUERY_MAX_ROWS)
            return fail(CoreError::db(fmt::format("réponse trop grande (plus de {} mille lignes)", QUERY_MAX_ROWS / 1000),
                                      SQLITE_TOOBIG));
        std::vector<Json> row;
        row.reserve(static_cast<size_t>(columns));
        for (int col = 0; col < columns; ++col) {
            answer_bytes += static_cast<size_t>(sqlite3_column_bytes(stmt->raw(), col)) + kCellOverhead;
            row.push_back(cell_to_json(*stmt, col));
        }
        if (answer_bytes > QUERY_MAX_BYTES)
            return fail(CoreError::db(fmt::format("réponse trop grande (plus de {} Mio)", QUERY_MAX_BYTES >> 20),
                                      SQLITE_TOOBIG));
        result.rows.push_back(std::move(row));
    }
    return result;
}

}  // namespace

nlohmann::ordered_json query_result_to_json(const QueryResult& result) {
    nlohmann::ordered_json out;
    out["columns"] = result.columns;
    out["rows"] = result.rows;
    return out;
}

Result<QueryResult> query_read_only(LocalStore& store, std::string_view sql, const std::vector<Json>& params) {
    leave_no_transaction(store.handle());
    auto tables = main_tables(store);
    if (!tables) return fail(tables.error());
    ReadOnlyPolicy policy{std::move(*tables)};
    auto result = run_guarded_query(store, sql, params, policy);
    leave_no_transaction(store.handle());
    return result;
}

}  // namespace pos
