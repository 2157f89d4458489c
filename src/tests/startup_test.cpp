// Set-up: the reference repair in process, then real starts through pos-harness and the fatal report of each failure.
#include "src/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/src/diagnostics.h"
#include "core/tests/store_fixture.h"
#include "core/tests/test_util.h"
#include "src/state.h"
#include "src/tests/harness_client.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::StoreFixture;
using testing::TempDir;
using ojson = nlohmann::ordered_json;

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

TEST(SetUp, FirstStartCreatesKeysDatabaseBackupAndStaysQuiet) {
    TempDir dir;
    {
        Harness h(dir.path());
        EXPECT_EQ(h.call("sync_status")["ok"]["pending_ops"], 0);
        EXPECT_EQ(h.finish(), 0);
    }
    const fs::path root = dir.path() / "Quillabrook";
    EXPECT_TRUE(fs::exists(root / "keys" / "db.key.dpapi"));
    EXPECT_FALSE(fs::exists(root / "keys" / "device.key.dpapi"));
    EXPECT_TRUE(fs::exists(root / "pos.db"));
    int daily = 0;
    for (const auto& e : fs::directory_iterator(root / "backups"))
        daily += e.path().filename().string().starts_with("daily-");
    EXPECT_EQ(daily, 1);
    EXPECT_TRUE(fs::exists(dir.path() / "config" / "autostart" / "dz.quillabrook.caisse.desktop"));

    // A second start the same day opens the same database and takes no new daily copy.
    Harness again(dir.path());
    EXPECT_EQ(again.call("get_identity"), (ojson{{"ok", nullptr}}));
    EXPECT_EQ(again.finish(), 0);
    daily = 0;
    for (const auto& e : fs::directory_iterator(root / "backups"))
        daily += e.path().filename().string().starts_with("daily-");
    EXPECT_EQ(daily, 1);
}

fs::path only_daily_backup(const fs::path& backups) {
    std::vector<fs::path> daily;
    for (const auto& e : fs::directory_iterator(backups))
        if (e.path().filename().string().starts_with("daily-")) daily.push_back(e.path());
    EXPECT_EQ(daily.size(), 1u);
    return daily.empty() ? fs::path() : daily.front();
}

TEST(SetUp, ADatabaseGoneWhileItsKeyAndBackupsRemainStartsAnewAndSaysWhere) {
    struct Case { const char* name; void (*lose)(const fs::path& db); };
    const Case cases[] = {
        {"missing", [](const fs::path& db) { fs::remove(db); }},
        {"empty", [](const fs::path& db) { fs::resize_file(db, 0); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path root = dir.path() / "Quillabrook";
        {
            Harness first(dir.path());
            ASSERT_EQ(first.call("set_ui_state", {{"key", "ui:lang"}, {"value", "ar"}}), (ojson{{"ok", nullptr}}));
            ASSERT_EQ(first.finish(), 0);
        }
        const std::string log_before = testing::read_text(root / "logs" / "darude.log");
        EXPECT_EQ(log_before.find("base locale absente"), std::string::npos) << c.name;  // a first start says nothing
        c.lose(root / "pos.db");

        Harness again(dir.path());
        EXPECT_EQ(again.call("get_identity"), (ojson{{"ok", nullptr}})) << c.name;
        EXPECT_EQ(again.finish(), 0) << c.name;
        const std::string log = testing::read_text(root / "logs" / "darude.log").substr(log_before.size());
        EXPECT_NE(log.find(" WARN  quillabrook_pos::startup base locale absente ou vide alors que sa clé et des "
                           "sauvegardes existent : nouvelle base créée ; sauvegarde la plus récente : " +
                           only_daily_backup(root / "backups").string() + "\n"),
                  std::string::npos)
            << c.name << ": " << log;
    }
}

TEST(SetUp, ADayBackupWhoseMetadataCannotBeReadIsWrittenAgain) {
    TempDir dir;
    {
        Harness first(dir.path());
        ASSERT_EQ(first.finish(), 0);
    }
    const fs::path daily = only_daily_backup(dir.path() / "Quillabrook" / "backups");
    fs::remove(daily);
    fs::create_symlink(daily.filename(), daily);  // a link to itself
    Harness again(dir.path());
    EXPECT_EQ(again.call("get_identity"), (ojson{{"ok", nullptr}}));
    EXPECT_EQ(again.finish(), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(daily)));
}

// Other users of the machine may not even list the till's files: its folders are its user's alone, and those that
// an older version left open are closed at the next start.
TEST(SetUp, TheDataFoldersAreTheUsersAlone) {
    TempDir dir;
    const fs::path data = dir.path() / "Quillabrook";
    const fs::path folders[] = {data, data / "backups", data / "logs"};
    {
        Harness first(dir.path());
        ASSERT_EQ(first.finish(), 0);
    }
    EXPECT_EQ(testing::file_mode(data / "keys"), 0700u);
    for (const auto& folder : folders) {
        EXPECT_EQ(testing::file_mode(folder), 0700u) << folder;
        fs::permissions(folder, fs::perms(0755));
    }
    Harness again(dir.path());
    EXPECT_EQ(again.finish(), 0);
    for (const auto& folder : folders) EXPECT_EQ(testing::file_mode(folder), 0700u) << folder;
}

std::vector<std::string> folder_listing(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.path().string().ends_with("darude.log")) out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SetUp, EachFailureStopsWithItsReportAndLeavesNothingHalfWritten) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> prepare;
        const char* code;
        bool fresh_start_first;
    };
    const Case cases[] = {
        {"damaged key file",
         [](const fs::path& dir) {
             std::ofstream(dir / "Quillabrook" / "keys" / "db.key.dpapi", std::ios::trunc) << "damaged";
         },
         "KEY_VAULT_ERROR", true},
        {"random bytes in pos.db",
         [](const fs::path& dir) {
             fs::remove(dir / "Quillabrook" / "pos.db-wal");
             fs::remove(dir / "Quillabrook" / "pos.db-shm");
             std::ofstream(dir / "Quillabrook" / "pos.db", std::ios::trunc) << std::string(8192, '\x5a');
         },
         "LOCAL_DB_UNREADABLE", true},
        {"keys folder deleted",
         [](const fs::path& dir) { fs::remove_all(dir / "Quillabrook" / "keys"); }, "LOCAL_DB_KEY_MISSING", true},
        {"a file where backups should be",
         [](const fs::path& dir) {
             fs::create_directories(dir / "Quillabrook");
             std::ofstream(dir / "Quillabrook" / "backups") << "x";
         },
         "LOCAL_IO_ERROR", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.fresh_start_first) {
            Harness first(dir.path());
            EXPECT_EQ(first.finish(), 0);
        }
        c.prepare(dir.path());
        const auto before = folder_listing(dir.path() / "Quillabrook");
        Harness h(dir.path());
        const ojson fatal = h.read();
        EXPECT_EQ(h.finish(), 1) << c.name;
        EXPECT_EQ(fatal["fatal"]["code"], c.code) << c.name << ": " << fatal.dump();
        const std::string log_line = "\nJournal / السجل : " + (dir.path() / "Quillabrook" / "logs" / "darude.log").string();
        EXPECT_TRUE(std::string(fatal["fatal"]["text"]).ends_with(log_line)) << c.name;
        const auto after = folder_listing(dir.path() / "Quillabrook");
        for (const auto& f : after) EXPECT_FALSE(f.ends_with(".tmp") || f.ends_with(".encrypting")) << c.name << f;
        // What a start wrote before the failing step stays (the database is complete); nothing else changes.
        if (c.fresh_start_first) {
            EXPECT_EQ(after, before) << c.name;
        }
    }
}

TEST(SetUp, WithoutADataFolderTheReportHasNoLogPath) {
    Harness h(fs::temp_directory_path(), {}, "--no-data-folder");
    const ojson fatal = h.read();
    EXPECT_EQ(h.finish(), 1);
    EXPECT_EQ(fatal["fatal"]["code"], "INVALID_REQUEST");
    const FatalReport report = startup_failure_report(CoreError::invalid_request("LOCALAPPDATA introuvable"), std::nullopt);
    EXPECT_EQ(fatal["fatal"]["texts"][0], report.french);
    EXPECT_EQ(fatal["fatal"]["text"], report.text);
    EXPECT_TRUE(std::string(fatal["fatal"]["text"]).ends_with("\n\nCode : INVALID_REQUEST"));
}

TEST(SetUp, FatalReportTexts) {
    const FatalReport with_log = startup_failure_report(CoreError::db_unreadable(), fs::path("/data/logs/darude.log"));
    EXPECT_EQ(with_log.text,
              "La base de la caisse ne peut pas être ouverte avec la clé de ce poste (fichier copié depuis un autre PC, "
              "ou endommagé).\nAucune donnée n'a été modifiée. Contactez le support.\n\n"
              "تعذّر فتح قاعدة بيانات الصندوق بمفتاح نقطة البيع هذه (ملف منسوخ من حاسوب آخر أو تالف).\n"
              "لم يتم تعديل أي بيانات. اتصل بالدعم الفني.\n\nCode : LOCAL_DB_UNREADABLE\nJournal / السجل : "
              "/data/logs/darude.log");
    const FatalReport other = startup_failure_report(CoreError::server(500, ""), std::nullopt);
    EXPECT_TRUE(other.text.starts_with("La caisse n'a pas pu démarrer. Les ventes"));
    EXPECT_TRUE(other.text.ends_with("\n\nCode : SERVER_ERROR"));

    // The texts speak of this system: the user account rather than a Windows session named after the shop.
    for (const CoreError& e : {CoreError::key_vault("scellé illisible"), CoreError::db_key_missing()}) {
        const FatalReport r = startup_failure_report(e, std::nullopt);
        EXPECT_NE(r.french.find("compte utilisateur"), std::string::npos) << r.code;
        EXPECT_NE(r.arabic.find("حساب المستخدم"), std::string::npos) << r.code;
        for (const char* windows_only : {"Windows", "Zozeze", "ويندوز"}) {
            EXPECT_EQ(r.text.find(windows_only), std::string::npos) << r.code << ": " << windows_only;
        }
    }
    EXPECT_NE(startup_failure_report(CoreError::db_key_missing(), std::nullopt).french.find("« keys »"), std::string::npos);
}

// A full disk is told as such, whichever layer met it; the code stays the failure's own.
TEST(SetUp, AFullDiskHasItsOwnReport) {
    testing::TempDir dir;
    const std::vector<uint8_t> bytes(4096, 7);
    const auto no_room = winsys::write_file_synced("/dev/full", bytes);
    ASSERT_FALSE(no_room);

    auto db = open_encrypted_db(dir / "small.db", KeyBytes{});
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(exec_batch(db->get(), "CREATE TABLE t(b); PRAGMA max_page_count = 8;"));
    const auto db_full = exec_batch(db->get(), "INSERT INTO t VALUES (randomblob(100000))");
    ASSERT_FALSE(db_full);

    const auto missing = winsys::write_file_synced(dir / "no-such-folder" / "f", bytes);
    ASSERT_FALSE(missing);

    struct Case { CoreError error; const char* code; bool full; };
    const Case cases[] = {
        {no_room.error(), "LOCAL_IO_ERROR", true},
        {db_full.error(), "LOCAL_DB_ERROR", true},
        {missing.error(), "LOCAL_IO_ERROR", false},
        {CoreError::db("disk I/O error", 10), "LOCAL_DB_ERROR", false},
    };
    for (const auto& c : cases) {
        const FatalReport r = startup_failure_report(c.error, std::nullopt);
        EXPECT_EQ(r.code, c.code) << c.error.message();
        EXPECT_TRUE(r.text.ends_with(std::string("\n\nCode : ") + c.code));
        EXPECT_EQ(r.french.find("le disque de ce PC est plein") != std::string::npos, c.full) << c.error.message();
        EXPECT_EQ(r.arabic.find("ممتلئ") != std::string::npos, c.full) << c.error.message();
        EXPECT_EQ(r.french.find("Redémarrez le PC") != std::string::npos, !c.full) << c.error.message();
    }
    // The application log may tell it when the error cannot.
    const FatalReport told_by_log = startup_failure_report(CoreError::db("disk I/O error", 10), std::nullopt, true);
    EXPECT_NE(told_by_log.french.find("le disque de ce PC est plein"), std::string::npos);
    EXPECT_TRUE(told_by_log.text.ends_with("\n\nCode : LOCAL_DB_ERROR"));
}

// A real file system with no room left: the start, which cannot grow the database's files, says the disk is full;
// once room is made the till starts on the same data.
TEST(SetUp, AStartOnAFullFileSystemGivesTheDiskFullReport) {
    TempDir dir;
    testing::PrivateTmpfs disk(dir.path(), 16u << 20);
    if (!disk.mounted()) GTEST_SKIP() << "this machine lets no test mount a tmpfs (root or a user namespace needed)";
    {
        Harness first(dir.path());
        ASSERT_EQ(first.finish(), 0);
    }
    const fs::path filler = disk.fill();
    {
        Harness h(dir.path());
        const ojson fatal = h.read();
        EXPECT_EQ(h.finish(), 1);
        EXPECT_EQ(fatal["fatal"]["code"], "LOCAL_DB_ERROR") << fatal.dump();
        EXPECT_TRUE(fatal["fatal"]["texts"][0].get<std::string>().starts_with(
            "La caisse n'a pas pu démarrer : le disque de ce PC est plein."))
            << fatal.dump();
    }
    fs::remove(filler);
    Harness again(dir.path());
    EXPECT_EQ(again.call("get_identity"), (ojson{{"ok", nullptr}}));
    EXPECT_EQ(again.finish(), 0);
}

// A till that runs for weeks reads far more of its database than its page cache holds: the cache stays within
// what a till's PC spares, and is used.
TEST(LivePageCache, ReadingADatabaseLargerThanTheCacheKeepsAtMostSixtyFourMebibytes) {
    testing::TempDir dir;
    testing::ConfigHome config;
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    auto state = build_app_state("0.1.2", std::make_shared<UserKeyProtector>());
    ASSERT_TRUE(state) << state.error().message();
    auto live = lock_local_db(**state);
    ASSERT_TRUE(live);
    LocalStore& store = **live;
    // a row to a page: about 120 MiB written, then every page read again
    ASSERT_TRUE(store.exec("CREATE TABLE filler (b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                           "FROM n WHERE i < 30000) INSERT INTO filler SELECT randomblob(3000) FROM n"));
    auto read = store.prepare("SELECT sum(length(b)) FROM filler");
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read->step());
    EXPECT_EQ(read->column_int64(0), 90'000'000);

    int used = 0, highest = 0;
    ASSERT_EQ(sqlite3_db_status(store.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0), SQLITE_OK);
    EXPECT_LE(used, 68 << 20);
    EXPECT_GE(used, 48 << 20);
    ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace pos
