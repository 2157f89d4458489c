// Parked carts: saved, listed in slot order, discarded, and refused or passed over when nested too deep.
#include <gtest/gtest.h>

#include "core/src/store.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::StoreFixture;
using Rows = std::vector<std::vector<std::string>>;

TEST(PendingCarts, SaveListAndDiscard) {
    StoreFixture f(/*enrolled=*/false);
    auto& store = f.store();
    ASSERT_TRUE(save_pending_cart(store, {"c-b", "B", "u1", Json{{"n", 1}}, "ignored"}));
    f.clock().advance(10);
    ASSERT_TRUE(save_pending_cart(store, {"c-a2", "A", std::nullopt, Json::array({1, 2}), ""}));
    f.clock().advance(10);
    ASSERT_TRUE(save_pending_cart(store, {"c-a1", "A", "u2", "text", ""}));
    f.clock().advance(10);
    ASSERT_TRUE(save_pending_cart(store, {"c-b", "C", "u3", Json{{"n", 2}}, ""}));  // replaces the first save
    ASSERT_TRUE(store.exec("INSERT INTO local_pending_carts VALUES ('c-bad', 'D', 'u4', '{broken', 'x')"));

    auto carts = list_pending_carts(store);
    ASSERT_TRUE(carts) << carts.error().message();
    const std::vector<PendingCart> expected = {
        {"c-a2", "A", std::nullopt, Json::array({1, 2}), "2026-03-01T08:05:09.052Z"},
        {"c-a1", "A", "u2", "text", "2026-03-01T08:05:09.062Z"},
        {"c-b", "C", "u3", Json{{"n", 2}}, "2026-03-01T08:05:09.072Z"},
        {"c-bad", "D", "u4", nullptr, "x"},
    };
    EXPECT_EQ(*carts, expected);
    EXPECT_EQ(f.rows("SELECT cashier_user_id, data FROM local_pending_carts WHERE cart_id = 'c-a2'"),
              (Rows{{"NULL", "[1,2]"}}));
    EXPECT_EQ(pending_cart_to_json(expected[0]).dump(),
              R"({"cart_id":"c-a2","slot":"A","cashier_user_id":null,"data":[1,2],"updated_at":"2026-03-01T08:05:09.052Z"})");

    ASSERT_TRUE(delete_pending_cart(store, "c-a1"));
    ASSERT_TRUE(delete_pending_cart(store, "never-there"));
    EXPECT_EQ(f.count("local_pending_carts"), 3);
}

TEST(PendingCarts, NestingBeyondTheLimitIsNeitherSavedNorFollowedWhenListed) {
    StoreFixture f(/*enrolled=*/false);
    auto& store = f.store();
    auto saved = save_pending_cart(store, {"c-deep", "A", std::nullopt, testing::nested_arrays(JSON_MAX_DEPTH + 1), ""});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::LocalDataInvalid);
    EXPECT_EQ(f.count("local_pending_carts"), 0);

    // Rows an earlier build could store: listed whole but for their data, as a damaged row is.
    auto insert = store.prepare("INSERT INTO local_pending_carts VALUES (?1, 'B', NULL, ?2, 'x')");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_all(std::string_view("c-60000"),
                                 std::string(60'000, '[') + std::string(60'000, ']')));
    ASSERT_TRUE(insert->run());
    ASSERT_TRUE(store.exec("INSERT INTO local_pending_carts VALUES ('c-twice', 'C', NULL, '{\"a\":1,\"a\":2}', 'x')"));
    auto carts = list_pending_carts(store);
    ASSERT_TRUE(carts) << carts.error().message();
    EXPECT_EQ(*carts, (std::vector<PendingCart>{{"c-60000", "B", std::nullopt, nullptr, "x"},
                                                {"c-twice", "C", std::nullopt, nullptr, "x"}}));
}

}  // namespace
}  // namespace pos
