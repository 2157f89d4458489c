// The local schema as the built-in migrations make it, against the table list and the schema's own lists, and the
// running of migrations: each tag once, a copy of an older database first, a failing one leaving no trace.
#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/db.h"
#include "core/src/schema.h"
#include "core/tests/store_fixture.h"
#include "core/tests/test_util.h"

namespace pos {
namespace {

using testing::TempDir;
using testing::file_mode;
using testing::open_store;
namespace fs = std::filesystem;

constexpr const char* kTs = "2026-03-01T08:05:09.042Z";

std::vector<std::vector<std::string>> rows(LocalStore& store, const std::string& sql) {
    auto stmt = store.prepare(sql);
    EXPECT_TRUE(stmt) << sql << ": " << stmt.error().message();
    std::vector<std::vector<std::string>> out;
    while (*stmt->step()) {
        std::vector<std::string> row;
        for (int i = 0; i < stmt->column_count(); ++i) row.push_back(stmt->column_text(i));
        out.push_back(row);
    }
    return out;
}

std::vector<std::string> column(LocalStore& store, const std::string& sql) {
    std::vector<std::string> out;
    for (auto& row : rows(store, sql)) out.push_back(row.at(0));
    return out;
}

// ---- The expected schema, in the notation of the table list:
// name (kind; key a, b): col type [null] [(JSON)], ..., then the five core-filled columns. Indexes: [unique ]"n" (c).

struct Column {
    std::string name, type;
    bool nullable = false, json = false;
    bool operator==(const Column&) const = default;
};
struct Index {
    std::string name;
    bool unique = false;
    std::vector<std::string> columns;
    bool operator<(const Index& o) const { return name < o.name; }
    bool operator==(const Index&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Column& c) {
    return os << c.name << " " << c.type << (c.nullable ? " null" : "");
}
std::ostream& operator<<(std::ostream& os, const Index& ix) {
    return os << (ix.unique ? "unique " : "") << ix.name << " (" << fmt::format("{}", fmt::join(ix.columns, ", ")) << ")";
}
struct Table {
    std::string name, kind;
    std::vector<std::string> key;
    std::vector<Column> columns;
    std::vector<Index> indexes;
};

std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    for (size_t at; (at = s.find(sep)) != std::string_view::npos; s.remove_prefix(at + sep.size()))
        out.emplace_back(s.substr(0, at));
    if (!s.empty()) out.emplace_back(s);
    return out;
}

Table parse_table(std::string line) {
    Table t;
    const size_t paren = line.find(" (");
    const size_t close = line.find("): ");
    t.name = line.substr(0, paren);
    const std::string head = line.substr(paren + 2, close - paren - 2);
    t.kind = head.substr(0, head.find(';'));
    t.key = split(head.substr(head.find("key ") + 4), ", ");
    std::string rest = line.substr(close + 3);
    std::string index_part;
    if (const size_t at = rest.find(" Indexes: "); at != std::string::npos) {
        index_part = rest.substr(at + 10);
        rest = rest.substr(0, at);
    }
    if (rest.ends_with(".")) rest.pop_back();
    const std::string core = ", then the five core-filled columns";
    const bool has_core = rest.ends_with(core);
    if (has_core) rest.resize(rest.size() - core.size());
    for (const auto& item : split(rest, ", ")) {
        auto words = split(item, " ");
        Column c{words.at(0), words.at(1)};
        for (size_t i = 2; i < words.size(); ++i) {
            if (words[i] == "null") c.nullable = true;
            else if (words[i] == "(JSON)") c.json = true;
            else ADD_FAILURE() << "unknown mark " << words[i];
        }
        t.columns.push_back(c);
    }
    if (has_core) {
        t.columns.insert(t.columns.end(), {{"event_id", "text"}, {"user_id", "text", true}, {"register_id", "text", true},
                                           {"device_time", "text"}, {"event_seq", "integer"}});
        t.indexes.push_back({t.name + "_event_seq_idx", false, {"event_seq"}});
    }
    if (index_part.ends_with(".")) index_part.pop_back();
    for (const auto& item : split(index_part, "; ")) {
        Index ix;
        std::string s = item;
        if (s.starts_with("unique ")) {
            ix.unique = true;
            s = s.substr(7);
        }
        ix.name = s.substr(1, s.find('"', 1) - 1);
        ix.columns = split(s.substr(s.find('(') + 1, s.find(')') - s.find('(') - 1), ", ");
        t.indexes.push_back(ix);
    }
    return t;
}

std::vector<Table> business_tables() {
    std::ifstream in(fs::path(POS_SOURCE_DIR) / "core/tests/data/business_tables.txt");
    std::vector<Table> tables;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) tables.push_back(parse_table(line));
    return tables;
}

const char* const kLocalTables[] = {
    R"(local_outbox (local; key seq): seq integer, event_id text, type text, schema_version integer, user_id text null, device_time text, envelope text, prev_hash text, hash text, signature text. Indexes: unique "local_outbox_event_id_unique" (event_id); "local_outbox_type_idx" (type).)",
    R"(local_sync_state (local; key key): key text, value text, updated_at text.)",
    R"(local_pending_carts (local; key cart_id): cart_id text, slot text, cashier_user_id text null, data text, updated_at text.)",
    R"(local_tech_log (local; key id): id integer null, at text, level text, component text, code text, detail text null. Indexes: "local_tech_log_at_idx" (at).)",
    R"(__pos_migrations (local; key tag): tag text null, applied_at text.)",
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void expect_table(LocalStore& store, const Table& t) {
    SCOPED_TRACE(t.name);
    std::vector<Column> columns;
    std::map<int, std::string> key;
    for (auto& r : rows(store, fmt::format("PRAGMA table_info({})", quote_ident(t.name)))) {
        columns.push_back({r[1], lower(r[2]), r[3] == "0", false});
        if (r[5] != "0") key[std::stoi(r[5])] = r[1];
    }
    std::vector<Column> expected = t.columns;
    for (auto& c : expected) c.json = false;
    EXPECT_EQ(columns, expected);
    std::vector<std::string> key_columns;
    for (auto& [pos, name] : key) key_columns.push_back(name);
    EXPECT_EQ(key_columns, t.key);

    std::vector<Index> indexes;
    for (auto& r : rows(store, fmt::format("PRAGMA index_list({})", quote_ident(t.name)))) {
        if (r[3] != "c") continue;  // keys' own indexes
        Index ix{r[1], r[2] == "1", column(store, fmt::format("SELECT name FROM pragma_index_info({}) ORDER BY seqno",
                                                              quote_ident(r[1])))};
        indexes.push_back(ix);
    }
    std::vector<Index> expected_indexes = t.indexes;
    std::sort(indexes.begin(), indexes.end());
    std::sort(expected_indexes.begin(), expected_indexes.end());
    EXPECT_EQ(indexes, expected_indexes);
}

class Migrated : public ::testing::Test {
protected:
    void SetUp() override {
        auto backup = run_migrations(store, dir / "backups", kTs);
        ASSERT_TRUE(backup) << backup.error().message();
        EXPECT_FALSE(backup->has_value());
    }
    TempDir dir;
    LocalStore store = open_store(dir / "pos.db");
};

TEST_F(Migrated, HasExactlyTheBusinessAndLocalTables) {
    const auto tables = business_tables();
    ASSERT_EQ(tables.size(), 52u);
    for (const auto& t : tables) expect_table(store, t);
    for (const char* line : kLocalTables) expect_table(store, parse_table(line));

    std::set<std::string> expected_names;
    for (const auto& t : tables) expected_names.insert(t.name);
    for (const char* line : kLocalTables) expected_names.insert(parse_table(line).name);
    std::set<std::string> names;
    for (auto& name : column(store, "SELECT name FROM sqlite_master WHERE type = 'table'"))
        if (!name.starts_with("catalog_products_fts") && name != "sqlite_sequence") names.insert(name);
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(column(store, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
              std::vector<std::string>{"88"});
    EXPECT_EQ(column(store, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"),
              std::vector<std::string>{"56"});
}

TEST_F(Migrated, TheListsSortEveryBusinessTableOnce) {
    std::map<std::string, std::vector<std::string>> by_kind;
    std::set<std::pair<std::string, std::string>> json;
    for (const auto& t : business_tables()) {
        by_kind[t.kind].push_back(t.name);
        for (const auto& c : t.columns)
            if (c.json) json.insert({t.name, c.name});
    }
    auto as_vector = [](auto list) { return std::vector<std::string>(list.begin(), list.end()); };
    EXPECT_EQ(by_kind["fact"], as_vector(PROJECTION_TABLES));
    EXPECT_EQ(by_kind["reference"], as_vector(REFERENCE_TABLES));
    EXPECT_EQ(std::set<std::string>(by_kind["snapshot"].begin(), by_kind["snapshot"].end()),
              std::set<std::string>(SNAPSHOT_TABLES.begin(), SNAPSHOT_TABLES.end()));
    std::set<std::pair<std::string, std::string>> listed;
    for (const auto& jc : JSON_COLUMNS) listed.insert({std::string(jc.table), std::string(jc.column)});
    EXPECT_EQ(listed, json);
    for (const auto& table : PROJECTION_TABLES) {
        auto names = column(store, fmt::format("SELECT name FROM pragma_table_info({})", quote_ident(table)));
        EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()), as_vector(CORE_FILLED_COLUMNS)) << table;
    }
}

// One row with every column filled: 1 for integers, 'v' for texts.
std::string insert_sample(LocalStore& store, std::string_view table) {
    std::vector<std::string> names, values;
    for (auto& r : rows(store, fmt::format("PRAGMA table_info({})", quote_ident(table)))) {
        names.push_back(quote_ident(r[1]));
        values.push_back(lower(r[2]) == "integer" ? "1" : "'v'");
    }
    return fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_ident(table), fmt::join(names, ", "),
                       fmt::join(values, ", "));
}

TEST_F(Migrated, FactsAndTheJournalRefuseChangeAndRemoval) {
    std::vector<std::string_view> immutable = {"local_outbox"};
    immutable.insert(immutable.end(), PROJECTION_TABLES.begin(), PROJECTION_TABLES.end());
    for (const auto table : immutable) {
        ASSERT_TRUE(store.exec(insert_sample(store, table))) << table;
        for (const auto& sql : {fmt::format("UPDATE {} SET device_time = 'w'", quote_ident(table)),
                                fmt::format("DELETE FROM {}", quote_ident(table))}) {
            auto ok = store.exec(sql);
            ASSERT_FALSE(ok) << sql;
            EXPECT_EQ(ok.error().code(), "LOCAL_DB_ERROR");
            EXPECT_EQ(ok.error().text, "FACT_IMMUTABLE") << sql;
        }
    }
    std::vector<std::string_view> mutable_tables = {"local_sync_state", "local_pending_carts"};
    mutable_tables.insert(mutable_tables.end(), REFERENCE_TABLES.begin(), REFERENCE_TABLES.end());
    mutable_tables.insert(mutable_tables.end(), SNAPSHOT_TABLES.begin(), SNAPSHOT_TABLES.end());
    for (const auto table : mutable_tables) {
        ASSERT_TRUE(store.exec(insert_sample(store, table))) << table;
        auto first = rows(store, fmt::format("PRAGMA table_info({})", quote_ident(table))).back()[1];
        EXPECT_TRUE(store.exec(fmt::format("UPDATE {} SET {} = {}", quote_ident(table), quote_ident(first),
                                           quote_ident(first))))
            << table;
        EXPECT_TRUE(store.exec(fmt::format("DELETE FROM {}", quote_ident(table)))) << table;
    }
}

TEST_F(Migrated, ConstraintsAndUniqueIndexesHold) {
    const std::string outbox =
        "INSERT INTO local_outbox (seq, event_id, type, schema_version, device_time, envelope, prev_hash, hash, "
        "signature) VALUES ({}, '{}', 't', 1, 'd', '{{}}', 'p', 'h', 's')";
    const std::string barcode =
        "INSERT INTO catalog_barcodes (tenant_id, id, product_id, code, symbology, is_internal, row_version, "
        "created_at, updated_at) VALUES ('{}', '{}', 'p', '123', 'ean13', 0, 1, 'c', 'u')";
    const std::string sale =
        "INSERT INTO sales_sales (tenant_id, id, store_id, cash_session_id, ticket_number, ticket_prefix, tax_regime, "
        "subtotal_ht_cents, discount_cents, tax_total_cents, stamp_duty_cents, total_ttc_cents, cash_rounding_cents, "
        "grand_total_cents, line_count, event_id, register_id, device_time, event_seq) VALUES ('t1', '{}', 's', "
        "'c', 5, 'A', 'r', 0, 0, 0, 0, 0, 0, 0, 0, 'e', '{}', 'd', 1)";
    struct Case {
        std::string sql;
        const char* failure;  // null: must succeed
    };
    const Case cases[] = {
        {fmt::format(fmt::runtime(outbox), 0, "e0"), "CHECK constraint failed: local_outbox_seq_ck"},
        {fmt::format(fmt::runtime(outbox), 1, "e1"), nullptr},
        {fmt::format(fmt::runtime(outbox), 2, "e1"), "UNIQUE constraint failed: local_outbox.event_id"},
        {fmt::format(fmt::runtime(barcode), "t1", "b1"), nullptr},
        {fmt::format(fmt::runtime(barcode), "t1", "b2"), "UNIQUE constraint failed"},
        {fmt::format(fmt::runtime(barcode), "t2", "b2"), nullptr},
        {fmt::format(fmt::runtime(sale), "s1", "r1"), nullptr},
        {fmt::format(fmt::runtime(sale), "s2", "r1"), "UNIQUE constraint failed: sales_sales.tenant_id"},
        {fmt::format(fmt::runtime(sale), "s3", "r2"), nullptr},
    };
    for (const auto& c : cases) {
        auto ok = store.exec(c.sql);
        if (!c.failure) {
            EXPECT_TRUE(ok) << c.sql << ": " << ok.error().message();
            continue;
        }
        ASSERT_FALSE(ok) << c.sql;
        EXPECT_NE(ok.error().text.find(c.failure), std::string::npos) << ok.error().text;
    }
}

TEST_F(Migrated, TheCatalogueSearchIgnoresDiacritics) {
    ASSERT_TRUE(store.exec("INSERT INTO catalog_products_fts (product_id, name_fr, name_ar, sku, dimensions, "
                           "barcodes, extra_terms) VALUES ('p1', 'Crème brûlée', '', 'SKU1', '', '', '')"));
    EXPECT_EQ(column(store, "SELECT product_id FROM catalog_products_fts WHERE catalog_products_fts MATCH 'creme brulee'"),
              std::vector<std::string>{"p1"});
    EXPECT_EQ(column(store, "SELECT count(*) FROM catalog_products_fts WHERE catalog_products_fts MATCH 'p1'"),
              std::vector<std::string>{"0"});  // the product id is not searched
}

TEST_F(Migrated, EachTagIsRecordedOnceAndARerunChangesNothing) {
    EXPECT_EQ(rows(store, "SELECT tag, applied_at FROM __pos_migrations ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{
                  {"0000_init", kTs}, {"0001_local", kTs}, {"pos_0001_diagnostics", kTs}, {"pos_0002_read_indexes", kTs},
                  {"pos_0003_catalogue_read_indexes", kTs}, {"pos_0004_barcode_lookup_indexes", kTs}}));
    EXPECT_EQ(*applied_migrations(store),
              (std::vector<std::string>{"0000_init", "0001_local", "pos_0001_diagnostics", "pos_0002_read_indexes",
                                        "pos_0003_catalogue_read_indexes", "pos_0004_barcode_lookup_indexes"}));
    const auto schema = rows(store, "SELECT type, name, sql FROM sqlite_master ORDER BY name");

    auto again = run_migrations(store, dir / "backups", "2026-03-02T00:00:00.000Z");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(rows(store, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(column(store, "SELECT count(*) FROM __pos_migrations"), std::vector<std::string>{"6"});
    EXPECT_FALSE(fs::exists(dir / "backups"));
}

TEST(Migrations, AnOlderDatabaseIsCopiedBeforeItsMissingMigration) {
    TempDir dir;
    LocalStore store = open_store(dir / "pos.db");
    ASSERT_TRUE(run_migrations(store, dir / "backups", kTs, builtin_migrations().first(2)));
    EXPECT_FALSE(fs::exists(dir / "backups"));  // a new database is not copied

    auto backup = run_migrations(store, dir / "backups", "2026-03-05T10:11:12.345Z");
    ASSERT_TRUE(backup) << backup.error().message();
    ASSERT_TRUE(backup->has_value());
    EXPECT_EQ(**backup, dir / "backups" / "pre-migration-2026-03-05T10-11-12-345Z.db");
    EXPECT_EQ(file_mode(**backup), 0600u);
    EXPECT_FALSE(fs::exists(backup->value().string() + ".tmp"));
    EXPECT_EQ(*applied_migrations(store),
              (std::vector<std::string>{"0000_init", "0001_local", "pos_0001_diagnostics", "pos_0002_read_indexes",
                                        "pos_0003_catalogue_read_indexes", "pos_0004_barcode_lookup_indexes"}));

    LocalStore copy = open_store(**backup);  // encrypted with the same key
    EXPECT_EQ(*applied_migrations(copy), (std::vector<std::string>{"0000_init", "0001_local"}));
}

TEST(Migrations, AFailingMigrationLeavesNoTraceAndStopsTheRun) {
    TempDir dir;
    LocalStore store = open_store(dir / "pos.db");
    const Migration migrations[] = {
        {"a_first", "CREATE TABLE first_t(x);--> statement-breakpoint\n--> statement-breakpoint\n  \n"
                    "-- a comment of its own\nCREATE TABLE second_t(x);"},
        {"b_broken", "CREATE TABLE half_t(x);\n--> statement-breakpoint\nINSERT INTO nowhere VALUES (1);"},
        {"c_later", "CREATE TABLE later_t(x);"},
    };
    auto run = run_migrations(store, dir / "backups", kTs, migrations);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code(), "LOCAL_DB_ERROR");
    EXPECT_EQ(run.error().message(), "base locale : no such table: nowhere");
    EXPECT_EQ(column(store, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE '%\\_t' ESCAPE '\\' "
                            "ORDER BY name"),
              (std::vector<std::string>{"first_t", "second_t"}));
    EXPECT_EQ(*applied_migrations(store), std::vector<std::string>{"a_first"});
}

TEST(Names, FileSafeTimestampsAndQuotedIdentifiers) {
    EXPECT_EQ(file_safe_timestamp("2026-03-01T08:05:09.042Z"), "2026-03-01T08-05-09-042Z");
    const std::pair<const char*, const char*> idents[] = {
        {"sales_sales", "\"sales_sales\""}, {"a\"b", "\"a\"\"b\""}, {"", "\"\""}, {"\"", "\"\"\"\""}};
    for (const auto& [in, out] : idents) EXPECT_EQ(quote_ident(in), out) << in;
}

}  // namespace
}  // namespace pos
