#include "src/startup.h"

#include <gtest/gtest.h>

#include "core/src/diagnostics.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::StoreFixture;

void add_setting(StoreFixture& f, const std::string& id, const char* value) {
    auto stmt = f.store().prepare(
        "INSERT INTO settings_setting_values (tenant_id, id, key, level, value, is_reset, actor_kind, row_version, "
        "created_at) VALUES ('tenant-1', ?1, 'ticket.footer', 'store', ?2, 0, 'user', 1, '2026-03-01T00:00:00.000Z')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, id));
    ASSERT_TRUE(value ? stmt->bind(2, value) : stmt->bind(2, nullptr));
    ASSERT_TRUE(stmt->run());
}

TEST(ReferenceRepair, QuotesBareTextOnceAndResetsThePullCursorOnlyTheFirstTime) {
    StoreFixture f(false);
    add_setting(f, "s1", "Merci de votre visite");
    add_setting(f, "s2", "\"déjà du JSON\"");
    add_setting(f, "s3", nullptr);
    ASSERT_TRUE(set_state(f.store(), "pull_cursor", std::string("c-42")));

    auto first = repair_reference_json(f.store());
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(f.rows("SELECT id, value FROM settings_setting_values ORDER BY id"),
              (std::vector<std::vector<std::string>>{
                  {"s1", "\"Merci de votre visite\""}, {"s2", "\"déjà du JSON\""}, {"s3", "NULL"}}));
    EXPECT_EQ(f.count("local_sync_state WHERE key = 'pull_cursor'"), 0);
    EXPECT_EQ(*get_state<bool>(f.store(), "reference_json_v1"), std::optional<bool>(true));

    // Later starts repair what is new but leave the cursor alone.
    ASSERT_TRUE(set_state(f.store(), "pull_cursor", std::string("c-43")));
    add_setting(f, "s4", "texte nu");
    EXPECT_EQ(*repair_reference_json(f.store()), 1);
    EXPECT_EQ(*repair_reference_json(f.store()), 0);
    EXPECT_EQ(*get_state<std::string>(f.store(), "pull_cursor"), std::optional<std::string>("c-43"));
}

TEST(ReferenceRepair, ALargeCountIsRedactedInTheTechnicalLog) {
    StoreFixture f(false);
    ASSERT_TRUE(insert_tech_log(f.store(), "warn", "sync", "REFERENCE_JSON_REPAIRED", std::string("100000")));
    ASSERT_TRUE(insert_tech_log(f.store(), "warn", "sync", "REFERENCE_JSON_REPAIRED", std::string("1")));
    EXPECT_EQ(f.rows("SELECT detail FROM local_tech_log ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"[nombre]"}, {"1"}}));
}

}  // namespace
}  // namespace pos
