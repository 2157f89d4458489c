// The pull of reference changes and snapshots against the fake back office.
#include <gtest/gtest.h>

#include "core/src/sync.h"
#include "core/tests/sync_fixture.h"

namespace pos {
namespace {

using json = nlohmann::json;
constexpr int64_t kMinute = 60'000;

TEST(PullRequest, CursorIsPercentEncodedAndSnapshotsAreDue) {
    EXPECT_EQ(pull_path("0", true), "/v1/sync/pull?since=0&snapshots=1");
    EXPECT_EQ(pull_path("a&b+c#d%e f/é~._-", false),
              "/v1/sync/pull?since=a%26b%2Bc%23d%25e%20f%2F%C3%A9~._-&snapshots=0");
    EXPECT_EQ(pull_path("", false), "/v1/sync/pull?since=&snapshots=0");

    const std::pair<std::optional<int64_t>, bool> due[] = {
        {std::nullopt, true}, {10 * kMinute, false}, {15 * kMinute - 1, false},
        {15 * kMinute, true}, {16 * kMinute, true},  {-1, true},
    };
    for (const auto& [elapsed, expected] : due) EXPECT_EQ(snapshots_due(elapsed), expected) << elapsed.value_or(-99);
}

class Pull : public pos::testing::ServerEnrolledStore {
protected:
    Result<bool> pull(std::optional<int64_t> since_snapshots = std::nullopt) {
        SyncContext pulling = context();
        return pull_changes(pulling, since_snapshots);
    }
    void pages(json pages, json snapshots = nullptr) {
        json command = {{"op", "pull_pages"}, {"pages", std::move(pages)}};
        if (!snapshots.is_null()) command["snapshots"] = std::move(snapshots);
        ASSERT_EQ(server.control(command)["ok"], true);
    }
    json pulls() { return journal()["pulls"]; }
    std::optional<std::string> cursor() { return get_state<std::string>(f.store(), "pull_cursor").value(); }
    std::optional<bool> update_required() { return get_state<bool>(f.store(), "update_required").value(); }

    static json with_server_tenant(json row) {
        row["tenant_id"] = "$tenant";
        return row;
    }
};

TEST_F(Pull, FirstPullAsksFromTheBeginningWithSnapshots) {
    auto asked = pull();
    ASSERT_TRUE(asked) << asked.error().message();
    EXPECT_TRUE(*asked);
    EXPECT_EQ(pulls(), json::parse(R"([{"since":"0","snapshots":"1"}])"));
    EXPECT_EQ(cursor(), "0");
    EXPECT_EQ(update_required(), false);
    EXPECT_EQ(get_state<std::string>(f.store(), "last_sync_at").value(), format_timestamp(f.clock().now_ms()));
}

TEST_F(Pull, PagesAreFollowedEachWithItsCursorAndTheSnapshotsReplaceBothTables) {
    const std::string odd = "a&b+c#d%e f";
    pages({{"0",
            {{"changes", {{"catalog_products", {with_server_tenant(pos::testing::product("p1", "S1", "Marteau"))}},
                          {"sales_sales", {{{"id", "never"}}}}}},
             {"cursor", odd},
             {"has_more", true}}},
           {odd,
            {{"changes", {{"catalog_barcodes", {with_server_tenant(pos::testing::barcode("b1", "p1", "613001"))}}}},
             {"cursor", "c2"},
             {"has_more", false}}}},
          {{"stock_levels",
            {{{"tenant_id", "another-tenant"}, {"store_id", "s1"}, {"product_id", "p1"}, {"stock_status", "on_hand"},
              {"qty_milli", 5000}, {"colour", "red"}},
             "not a row",
             {{"store_id", "s1"}, {"product_id", "p2"}, {"stock_status", "on_hand"}, {"qty_milli", 1},
              {"updated_at", "2026-01-02T00:00:00.000Z"}}}},
           {"customer_balances", {{{"customer_id", "c1"}, {"balance_cents", 1200}, {"overdue_cents", 0}}}},
           {"watermark_seq", 77}});
    ASSERT_TRUE(set_state<int64_t>(f.store(), "snapshot_watermark", 3));

    auto asked = pull(16 * kMinute);
    ASSERT_TRUE(asked) << asked.error().message();
    EXPECT_TRUE(*asked);
    // The cursor reaches the server intact, and snapshots are asked for on the first page only.
    EXPECT_EQ(pulls(), (json{{{"since", "0"}, {"snapshots", "1"}}, {{"since", odd}, {"snapshots", "0"}}}));
    EXPECT_EQ(cursor(), "c2");
    EXPECT_EQ(lookup_barcode(f.store(), "613001").value().value_or(ProductHit{}).product_id, "p1");
    EXPECT_EQ(f.count("sales_sales"), 0);

    const std::string now = format_timestamp(f.clock().now_ms());
    EXPECT_EQ(f.rows("SELECT tenant_id, product_id, qty_milli, updated_at FROM inventory_stock_levels_snapshot "
                     "ORDER BY product_id"),
              (std::vector<std::vector<std::string>>{{identity.tenant_id, "p1", "5000", now},
                                                     {identity.tenant_id, "p2", "1", "2026-01-02T00:00:00.000Z"}}));
    EXPECT_EQ(f.rows("SELECT tenant_id, customer_id, balance_cents FROM customers_customer_balances_snapshot"),
              (std::vector<std::vector<std::string>>{{identity.tenant_id, "c1", "1200"}}));
    EXPECT_EQ(get_state<int64_t>(f.store(), "snapshot_watermark").value(), 77);

    // Ten minutes later no snapshots are asked for, and the pull goes on from the stored cursor.
    auto again = pull(10 * kMinute);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(pulls().back(), (json{{"since", "c2"}, {"snapshots", "0"}}));
}

TEST_F(Pull, SnapshotsWithStockLevelsOnlyEmptyTheBalances) {
    pages(json::object(), {{"customer_balances", {{{"customer_id", "c1"}, {"balance_cents", 1}, {"overdue_cents", 0}}}},
                           {"watermark_seq", 9}});
    ASSERT_TRUE(pull());
    ASSERT_EQ(f.count("customers_customer_balances_snapshot"), 1);
    pages(json::object(), {{"stock_levels",
                            {{{"store_id", "s1"}, {"product_id", "p1"}, {"stock_status", "on_hand"}, {"qty_milli", 2}}}},
                           {"watermark_seq", 1.5}});
    ASSERT_TRUE(pull());
    EXPECT_EQ(f.count("customers_customer_balances_snapshot"), 0);
    EXPECT_EQ(f.count("inventory_stock_levels_snapshot"), 1);
    EXPECT_EQ(get_state<int64_t>(f.store(), "snapshot_watermark").value(), 0);
}

TEST_F(Pull, AFailedPageKeepsWhatCameBefore) {
    pages({{"0", {{"changes", json::object()}, {"cursor", "c1"}, {"has_more", true}}},
           {"c1", {{"changes", {{"catalog_products", {{{"sku", "no key"}}}}}}, {"cursor", "c2"}}}},
          {{"stock_levels", {{{"store_id", "s1"}, {"product_id", "p1"}, {"stock_status", "on_hand"}, {"qty_milli", 2}}}},
           {"watermark_seq", 5}});
    auto failed = pull();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "INVALID_REQUEST");
    EXPECT_EQ(cursor(), "c1");
    EXPECT_EQ(f.count("inventory_stock_levels_snapshot"), 1);

    // A snapshot row the table refuses leaves the old picture whole.
    pages(json::object(), {{"stock_levels", {{{"store_id", "s1"}, {"product_id", "p9"}}}}, {"watermark_seq", 6}});
    auto refused = pull();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "LOCAL_DB_ERROR");
    EXPECT_EQ(f.rows("SELECT product_id FROM inventory_stock_levels_snapshot"),
              (std::vector<std::vector<std::string>>{{"p1"}}));
    EXPECT_EQ(get_state<int64_t>(f.store(), "snapshot_watermark").value(), 5);
}

TEST_F(Pull, OddAnswers) {
    // An array: no changes, the cursor kept, one page.
    pages({{"0", json::array()}});
    ASSERT_TRUE(pull(kMinute));
    EXPECT_EQ(cursor(), "0");
    EXPECT_EQ(pulls().size(), 1u);

    // More to come but no cursor: the same request again, a thousand times at most; the next pull goes on.
    pages({{"0", {{"has_more", true}}}});
    ASSERT_TRUE(pull(kMinute));
    EXPECT_EQ(pulls().size(), 1u + PULL_MAX_PAGES);
    EXPECT_EQ(cursor(), "0");
}

TEST_F(Pull, UpgradeRequiredUntilAPageApplies) {
    ASSERT_EQ(server.control({{"op", "respond"}, {"path", "/v1/sync/pull"}, {"status", 426},
                              {"code", "UPGRADE_REQUIRED"}})["ok"],
              true);
    auto refused = pull();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "SERVER_ERROR");
    EXPECT_EQ(refused.error().n1, 426);
    EXPECT_EQ(refused.error().text, "UPGRADE_REQUIRED");
    EXPECT_EQ(update_required(), true);
    EXPECT_FALSE(cursor().has_value());
    ASSERT_TRUE(pull());
    EXPECT_EQ(update_required(), false);
}

}  // namespace
}  // namespace pos
