// The backup copies: one daily copy kept seven days, a day's unreadable entry replaced, and a compact copy at any path.
#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/db.h"
#include "core/tests/store_fixture.h"
#include "core/tests/test_util.h"

namespace pos {
namespace {

using testing::StoreFixture;
using testing::TempDir;
using testing::file_mode;
using testing::open_store;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

TEST(Backups, DailyCopiesKeepTheSevenNewestAndNothingElseIsTouched) {
    StoreFixture f(false);
    LocalStore& store = f.store();
    const TempDir& dir = f.dir();
    const fs::path backups = dir / "backups";
    fs::create_directories(backups);
    for (int day = 1; day <= 8; ++day) write_bytes(backups / fmt::format("daily-2026-03-0{}.db", day), {1});
    const char* others[] = {"pre-migration-2026-01-01T00-00-00-000Z.db", "pre-encryption-2026-01-01T00-00-00-000Z.db",
                            "daily-2026-03-09.db.tmp", "notes.txt"};
    for (const char* name : others) write_bytes(backups / name, {2});

    ASSERT_TRUE(take_daily_backup(store, backups, "2026-03-09T07:00:00.000Z"));
    std::vector<std::string> names;
    auto daily = list_daily_backups(backups);
    ASSERT_TRUE(daily);
    for (const auto& path : *daily) names.push_back(path.filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int day = 3; day <= 9; ++day) expected.push_back(fmt::format("daily-2026-03-0{}.db", day));
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::exists(backups / others[0]));
    EXPECT_TRUE(fs::exists(backups / others[1]));
    EXPECT_TRUE(fs::exists(backups / others[3]));
    EXPECT_FALSE(fs::exists(backups / others[2]));  // the day's copy went through it and was renamed

    const fs::path today = backups / "daily-2026-03-09.db";
    EXPECT_EQ(file_mode(today), 0600u);
    {
        LocalStore copy = open_store(today);
        EXPECT_EQ(applied_migrations(copy)->size(), builtin_migrations().size());
    }
    const auto bytes = read_bytes(today);
    ASSERT_TRUE(store.exec("INSERT INTO local_sync_state VALUES ('k', '1', 'u')"));
    ASSERT_TRUE(take_daily_backup(store, backups, "2026-03-09T18:00:00.000Z"));
    EXPECT_EQ(read_bytes(today), bytes);  // once per day
}

// An entry whose metadata cannot be read counts as missing: the day's copy is written in its place.
TEST(Backups, AnUnreadableEntryForTheDayIsReplacedByItsCopy) {
    StoreFixture f(false);
    LocalStore& store = f.store();
    const TempDir& dir = f.dir();
    const fs::path backups = dir / "backups";
    fs::create_directories(backups);
    const fs::path today = backups / "daily-2026-03-09.db";
    fs::create_symlink(today.filename(), today);  // a link to itself: stat fails with ELOOP
    fs::create_symlink("daily-2026-03-01.db", backups / "daily-2026-03-01.db");
    std::error_code ec;
    ASSERT_FALSE(fs::exists(today, ec));
    ASSERT_TRUE(ec);

    for (int start = 0; start < 2; ++start) {
        auto taken = take_daily_backup(store, backups, "2026-03-09T07:00:00.000Z");
        ASSERT_TRUE(taken) << taken.error().message();
    }
    EXPECT_FALSE(fs::is_symlink(today));
    LocalStore copy = open_store(today);
    EXPECT_EQ(applied_migrations(copy)->size(), builtin_migrations().size());
    EXPECT_EQ(list_daily_backups(backups)->size(), 2u);
}

TEST(Backups, VacuumIntoAPathWithAQuoteReplacesThePreviousCopy) {
    StoreFixture f(false);
    LocalStore& store = f.store();
    const TempDir& dir = f.dir();
    fs::create_directories(dir / "it's here");
    const fs::path target = dir / "it's here" / "copy.db";
    write_bytes(target, {9, 9, 9});
    ASSERT_TRUE(vacuum_into(store, target));
    LocalStore copy = open_store(target);
    EXPECT_EQ(applied_migrations(copy)->size(), builtin_migrations().size());
}

}  // namespace
}  // namespace pos
