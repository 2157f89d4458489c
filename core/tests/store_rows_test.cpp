// The rows the store writes: JSON values as SQL values by table and column, and the columns of a table.
#include <gtest/gtest.h>

#include <limits>

#include "core/src/store.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::StoreFixture;

TEST(ColumnValueToSql, RowVersionJsonColumnsAndPlainValues) {
    struct Case {
        const char* table;
        const char* column;
        Json value;
        SqlValue sql;
    };
    // Text in row_version becomes an integer only if all of it is digits after at most one sign;
    // an empty text, a blank, a second sign or one step past INT64_MAX gives NULL. The settings
    // value column keeps JSON form, so abc is stored with its quotes and 5 as text, but null stays
    // NULL. Elsewhere arrays and objects are dumped with sorted members, and an unsigned number
    // too large for int64 becomes a double.
    const Case cases[] = {
        {"catalog_products", "row_version", "42", int64_t{42}},
        {"catalog_products", "row_version", "+7", int64_t{7}},
        {"catalog_products", "row_version", "-3", int64_t{-3}},
        {"catalog_products", "row_version", "", nullptr},
        {"catalog_products", "row_version", "-", nullptr},
        {"catalog_products", "row_version", "+-3", nullptr},
        {"catalog_products", "row_version", "4x", nullptr},
        {"catalog_products", "row_version", " 4", nullptr},
        {"catalog_products", "row_version", "9223372036854775807", int64_t{INT64_MAX}},
        {"catalog_products", "row_version", "9223372036854775808", nullptr},
        {"catalog_products", "row_version", 42, int64_t{42}},
        {"settings_setting_values", "value", "abc", std::string(R"("abc")")},
        {"settings_setting_values", "value", nullptr, nullptr},
        {"settings_setting_values", "value", 5, std::string("5")},
        {"sales_sales", "note", Json::array({1, "a"}), std::string(R"([1,"a"])")},
        {"sales_sales", "note", Json{{"b", 1}, {"a", 2}}, std::string(R"({"a":2,"b":1})")},
        {"sales_sales", "flag", true, int64_t{1}},
        {"sales_sales", "flag", false, int64_t{0}},
        {"sales_sales", "big", std::numeric_limits<uint64_t>::max(), 18446744073709551615.0},
        {"sales_sales", "ratio", 0.25, 0.25},
        {"sales_sales", "name", "abc", std::string("abc")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(column_value_to_sql(c.table, c.column, c.value), c.sql) << c.table << "." << c.column << " "
                                                                          << c.value.dump();
    }
    // The member x is not among the known columns and is dropped; the others keep the order of the
    // object.
    EXPECT_EQ(known_columns(Json{{"a", 1}, {"x", 2}, {"b", 3}}, {"a", "b"}),
              (std::vector<std::pair<std::string, Json>>{{"a", 1}, {"b", 3}}));
}

TEST(TableColumns, MissingTableIsRefusedAndNotCached) {
    StoreFixture f;
    auto missing = table_columns(f.store(), "sales_later");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "table non autorisée : sales_later");
    // If the failed lookup were cached, the table created next would still be refused by the
    // second call.
    EXPECT_FALSE(f.store().column_cache().contains("sales_later"));
    // The doubled quote is SQL quoting for a column named x"y. insert_row has to quote that name
    // again when it builds its statement, or the insert below would fail.
    ASSERT_TRUE(f.store().exec(R"(CREATE TABLE "sales_later" ("id" text, "x""y" integer))"));
    auto found = table_columns(f.store(), "sales_later");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(**found, (std::set<std::string>{"id", "x\"y"}));
    ASSERT_TRUE(insert_row(f.store(), "sales_later", Json{{"id", "a"}, {"x\"y", 1}}));
    EXPECT_EQ(f.count("sales_later"), 1);

    // An object without members names no column to insert, and that is an error rather than a row
    // of defaults.
    auto empty = insert_row(f.store(), "sales_later", Json::object());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, ErrorKind::LocalDbError);
}

}  // namespace
}  // namespace pos
