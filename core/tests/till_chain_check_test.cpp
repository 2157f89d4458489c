// The chain check that the desktop tests run on a till's data folder: it opens the folder's database with the key
// from its vault and answers what the outside verifier finds, the stored head included.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/src/winsys.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::ConfigHome;
using testing::TempDir;

// The store of a till's data folder under `dir`, keyed from its vault (both made on first use).
LocalStore folder_store(const TempDir& dir) {
    const auto root = dir.path() / "Quillabrook";
    std::filesystem::create_directories(root);
    const auto key = get_or_create_db_key(root / "keys", UserKeyProtector{});
    EXPECT_TRUE(key) << key.error().message();
    auto db = open_encrypted_db(root / "pos.db", *key);
    EXPECT_TRUE(db) << db.error().message();
    return LocalStore(std::move(*db), system_clock());
}

void record_two_sales(const TempDir& dir) {
    LocalStore store = folder_store(dir);
    ASSERT_TRUE(run_migrations(store, std::nullopt, "2026-03-01T08:00:00.000Z"));
    const SigningKey signing = *SigningKey::from_seed(testing::fixture_seed());
    ASSERT_TRUE(attach_identity(store, testing::make_identity(signing)));
    for (int64_t seq = 0; seq < 2; ++seq) {
        const auto recorded = append_event(store, signing, testing::sale_draft(seq, fmt::format("ev-{}", seq + 1)));
        ASSERT_TRUE(recorded) << recorded.error().message();
    }
}

nlohmann::json check(const TempDir& dir, int expected_status) {
    const auto run = winsys::run_program(POS_CHAIN_CHECK_EXE, {dir.path().string()}, std::nullopt, std::chrono::seconds(30));
    EXPECT_TRUE(run);
    if (!run) return nullptr;
    EXPECT_EQ(run->exit_code, expected_status) << run->out << run->err;
    return nlohmann::json::parse(run->out, nullptr, false);
}

TEST(TillChainCheck, AcceptsTheRecordedChainAndNamesWhatWasTamperedWith) {
    ConfigHome home;
    {
        TempDir dir;
        record_two_sales(dir);
        EXPECT_EQ(check(dir, 0), nlohmann::json::parse(R"({"ok": {"events": 2, "head_seq": 2}})"));
    }
    struct Case {
        const char* sql;
        const char* problem;
    };
    for (const Case& c : {
             Case{"DROP TRIGGER local_outbox_no_update; "
                  "UPDATE local_outbox SET envelope = replace(envelope, 'client fidèle', 'client fidele') WHERE seq = 2",
                  "seq 2: hash mismatch"},
             Case{"DROP TRIGGER local_outbox_no_delete; DELETE FROM local_outbox WHERE seq = 2",
                  "chain ends before its head"},
         }) {
        SCOPED_TRACE(c.sql);
        TempDir dir;
        record_two_sales(dir);
        ASSERT_TRUE(folder_store(dir).exec(c.sql));
        EXPECT_EQ(check(dir, 1), nlohmann::json({{"err", c.problem}}));
    }
}

TEST(TillChainCheck, RefusesAFolderWithoutATill) {
    ConfigHome home;
    TempDir dir;
    EXPECT_EQ(check(dir, 1), nlohmann::json({{"err", "no database key in the data folder"}}));
}

}  // namespace
}  // namespace pos
