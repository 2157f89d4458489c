// Opening the encrypted database with its connection settings, converting a plain one in place, and the idle
// checkpoint beside a second connection.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/db.h"
#include "core/tests/store_fixture.h"
#include "core/tests/test_util.h"
#include "core/tests/two_connections.h"

namespace pos {
namespace {

using testing::ConfigHome;
using testing::StoreFixture;
using testing::TempDir;
using testing::expect_sound_chain;
using testing::file_mode;
using testing::read_bytes;
using testing::record;
using testing::second_connection;
using testing::write_bytes;
namespace fs = std::filesystem;

KeyBytes key_of(uint8_t fill) {
    KeyBytes key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(fill + i);
    return key;
}

std::string hex(const KeyBytes& key) {
    std::string out;
    for (const uint8_t b : key) out += fmt::format("{:02x}", b);
    return out;
}

int64_t count(sqlite3* db, const std::string& sql) {
    auto stmt = Statement::prepare(db, sql);
    EXPECT_TRUE(stmt) << stmt.error().message();
    EXPECT_TRUE(*stmt->step());
    return stmt->column_int64(0);
}

std::string text(sqlite3* db, const std::string& sql) {
    auto stmt = Statement::prepare(db, sql);
    EXPECT_TRUE(stmt) << stmt.error().message();
    EXPECT_TRUE(*stmt->step());
    return stmt->column_text(0);
}

DbHandle open_plain(const fs::path& path) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    return DbHandle(raw);
}

struct Shell {
    int status;
    std::string output;
};

// Runs the sqlcipher shell on a database with the given input.
Shell sqlcipher_shell(const TempDir& dir, const fs::path& db, const std::string& input) {
    const fs::path script = dir / "shell-input.sql";
    write_bytes(script, {input.begin(), input.end()});
    const std::string command = fmt::format("sqlcipher -batch '{}' < '{}' 2>&1", db.string(), script.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, {}};
    std::string output;
    char buf[512];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    return {::pclose(pipe), output};
}

TEST(OpenEncryptedDb, AppliesTheConnectionSettingsToAnEncryptedPrivateFile) {
    TempDir dir;
    const fs::path path = dir / "pos.db";
    auto db = open_encrypted_db(path, key_of(1));
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(exec_batch(db->get(), "CREATE TABLE t(x); INSERT INTO t VALUES (1)"));

    EXPECT_EQ(text(db->get(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(count(db->get(), "PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ(count(db->get(), "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(count(db->get(), "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(file_mode(path.string() + "-wal"), 0600u);
    db->reset();

    auto plain = is_plain_db_file(path);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(*plain);
    const auto head = read_bytes(path);
    ASSERT_GE(head.size(), 16u);
    EXPECT_NE(std::string(head.begin(), head.begin() + 15), "SQLite format 3");
}

TEST(OpenEncryptedDb, RefusesAMissingOrWrongKey) {
    TempDir dir;
    const fs::path path = dir / "pos.db";
    ASSERT_TRUE(open_encrypted_db(path, key_of(1)));
    write_bytes(dir / "junk.db", std::vector<uint8_t>(4096, 0x5a));

    struct Case {
        const char* name;
        fs::path path;
        std::optional<KeyBytes> key;
        const char* code;
    };
    const Case cases[] = {
        {"another key", path, key_of(2), "LOCAL_DB_UNREADABLE"},
        {"not a database", dir / "junk.db", key_of(1), "LOCAL_DB_UNREADABLE"},
        {"no key, existing file", path, std::nullopt, "KEY_VAULT_ERROR"},
        {"no key, no file yet", dir / "new.db", std::nullopt, "KEY_VAULT_ERROR"},
    };
    for (const auto& c : cases) {
        auto db = open_encrypted_db(c.path, c.key);
        ASSERT_FALSE(db) << c.name;
        EXPECT_EQ(db.error().code(), c.code) << c.name;
    }
    EXPECT_EQ(open_encrypted_db(dir / "new.db", std::nullopt).error().message(), "coffre de clés : clé de base absente");
    EXPECT_FALSE(fs::exists(dir / "new.db"));
}

// SQLite reports a file it cannot grow, its shared-memory index among them, as an I/O error; the errno behind it
// tells a full disk.
TEST(OpenEncryptedDb, AFileSystemWithoutRoomIsADiskFull) {
    TempDir dir;
    testing::PrivateTmpfs disk(dir.path(), 1u << 20);
    if (!disk.mounted()) GTEST_SKIP() << "this machine lets no test mount a tmpfs (root or a user namespace needed)";
    ASSERT_TRUE(open_encrypted_db(dir / "pos.db", key_of(1)));
    disk.fill();
    auto db = open_encrypted_db(dir / "pos.db", key_of(1));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().code(), "LOCAL_DB_ERROR");
    EXPECT_TRUE(db.error().disk_full()) << db.error().message();

    // The same I/O error for another cause is no full disk.
    auto elsewhere = open_encrypted_db("/proc/self/pos.db", key_of(1));
    ASSERT_FALSE(elsewhere);
    EXPECT_FALSE(elsewhere.error().disk_full()) << elsewhere.error().message();
}

TEST(IsPlainDbFile, LooksAtTheFullSixteenByteHeader) {
    TempDir dir;
    const std::string header("SQLite format 3\0", 16);
    write_bytes(dir / "plain", std::vector<uint8_t>(header.begin(), header.end()));
    write_bytes(dir / "short", std::vector<uint8_t>(header.begin(), header.begin() + 15));
    write_bytes(dir / "empty", {});
    // A large database is judged by its header alone, never read whole (the file is sparse: it costs no disk).
    write_bytes(dir / "large", std::vector<uint8_t>(header.begin(), header.end()));
    fs::resize_file(dir / "large", uintmax_t{64} << 30);
    const std::pair<const char*, bool> cases[] = {
        {"plain", true}, {"short", false}, {"empty", false}, {"missing", false}, {"large", true}};
    for (const auto& [name, expected] : cases) {
        auto plain = is_plain_db_file(dir / name);
        ASSERT_TRUE(plain) << name;
        EXPECT_EQ(*plain, expected) << name;
    }
}

// The database the vault's key opens is readable by the sqlcipher shell with that raw key and nothing else.
TEST(EncryptedDbFile, OnlyTheVaultKeyOpensItInTheShell) {
    ConfigHome home;
    TempDir data;
    UserKeyProtector protector;
    auto key = get_or_create_db_key(data / "keys", protector);
    ASSERT_TRUE(key);
    const fs::path path = data / "pos.db";
    {
        auto db = open_encrypted_db(path, *key);
        ASSERT_TRUE(db);
        LocalStore store(std::move(*db), system_clock());
        ASSERT_TRUE(run_migrations(store, std::nullopt, "2026-03-01T08:05:09.042Z"));
    }
    const auto head = read_bytes(path);
    EXPECT_NE(std::string(head.begin(), head.begin() + 15), "SQLite format 3");

    // Unseal the key file again, as an outsider with the same user's rights would.
    auto unsealed = protector.unprotect(read_bytes(data / "keys" / "db.key.dpapi"));
    ASSERT_TRUE(unsealed);
    ASSERT_EQ(unsealed->size(), 32u);
    KeyBytes from_file{};
    std::copy(unsealed->begin(), unsealed->end(), from_file.begin());

    const std::string query = "SELECT count(*) FROM __pos_migrations;\n";
    auto good = sqlcipher_shell(data, path, fmt::format("PRAGMA key = \"x'{}'\";\n{}", hex(from_file), query));
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_EQ(good.output, fmt::format("ok\n{}\n", builtin_migrations().size()));

    KeyBytes other = from_file;
    other[31] ^= 1;
    const std::string refused[] = {
        query,
        fmt::format("PRAGMA key = \"x'{}'\";\n{}", hex(other), query),
        fmt::format("PRAGMA key = '{}';\n{}", hex(from_file), query),  // the same digits as a passphrase
    };
    for (const auto& input : refused) {
        auto shell = sqlcipher_shell(data, path, input);
        EXPECT_NE(shell.output.find("file is not a database"), std::string::npos) << input << shell.output;
    }
}

class PlainConversion : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = open_plain(path);
        ASSERT_TRUE(exec_batch(db.get(), R"(
            CREATE TABLE empty_one(x);
            CREATE TABLE one_row(x); INSERT INTO one_row VALUES ('only');
            CREATE TABLE many(x INTEGER);
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
              INSERT INTO many SELECT i FROM n;
            CREATE TABLE "we""ird"(x); INSERT INTO "we""ird" VALUES (1), (2);
            PRAGMA user_version = 7;)"));
    }

    std::vector<TableCount> expected_tables(int64_t extra_many = 0) const {
        return {{"empty_one", 0}, {"many", 1000 + extra_many}, {"one_row", 1}, {"we\"ird", 2}};
    }

    void expect_encrypted_with(const std::vector<TableCount>& tables) {
        auto plain = is_plain_db_file(path);
        ASSERT_TRUE(plain);
        EXPECT_FALSE(*plain);
        auto db = open_encrypted_db(path, key);
        ASSERT_TRUE(db) << db.error().message();
        EXPECT_EQ(*list_user_tables(db->get(), "main"), tables);
        EXPECT_EQ(count(db->get(), "PRAGMA user_version"), 7);
        EXPECT_EQ(*quick_check(db->get()), "ok");
    }

    fs::path only_backup() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(backups)) files.push_back(e.path());
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? fs::path() : files.front();
    }

    TempDir dir;
    fs::path path = dir / "pos.db";
    fs::path backups = dir / "backups";
    KeyBytes key = key_of(9);
    std::string ts = "2026-03-01T08:05:09.042Z";
};

TEST_F(PlainConversion, KeepsEveryTableAndRowAndAPlainCopy) {
    const auto plain_bytes = read_bytes(path);
    ASSERT_TRUE(encrypt_plain_db(path, key, backups, ts));

    expect_encrypted_with(expected_tables());
    EXPECT_EQ(only_backup(), backups / "pre-encryption-2026-03-01T08-05-09-042Z.db");
    EXPECT_EQ(read_bytes(only_backup()), plain_bytes);
    EXPECT_EQ(file_mode(only_backup()), 0600u);
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_FALSE(fs::exists(dir / "pos.db.encrypting"));
    EXPECT_FALSE(fs::exists(dir / "pos.db.encrypting-journal"));
}

TEST_F(PlainConversion, RemovesTheLeftoversOfAnInterruptedAttempt) {
    write_bytes(dir / "pos.db.encrypting", std::vector<uint8_t>(100, 1));
    write_bytes(dir / "pos.db.encrypting-journal", std::vector<uint8_t>(100, 2));
    ASSERT_TRUE(encrypt_plain_db(path, key, backups, ts));
    expect_encrypted_with(expected_tables());
    EXPECT_FALSE(fs::exists(dir / "pos.db.encrypting"));
    EXPECT_FALSE(fs::exists(dir / "pos.db.encrypting-journal"));
}

// A program that stopped while its plain database was in WAL mode leaves rows only in the -wal file.
TEST_F(PlainConversion, FoldsAWriteAheadFileLeftByACrashBeforeCopying) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO many VALUES (-1), (-2);",
                     nullptr, nullptr, nullptr);
        ::_exit(0);  // no close: the -wal stays with the two rows
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(fs::exists(path.string() + "-wal"));
    ASSERT_GT(fs::file_size(path.string() + "-wal"), 0u);

    ASSERT_TRUE(encrypt_plain_db(path, key, backups, ts));
    EXPECT_FALSE(fs::exists(path.string() + "-wal") && fs::file_size(path.string() + "-wal") > 0);
    expect_encrypted_with(expected_tables(2));
    auto copy = open_plain(only_backup());
    EXPECT_EQ(count(copy.get(), "SELECT count(*) FROM many"), 1002);
}

TEST_F(PlainConversion, StopsWhenTheJournalModeCannotLeaveWal) {
    auto other = open_plain(path);
    ASSERT_TRUE(exec_batch(other.get(), "PRAGMA journal_mode=WAL; BEGIN; SELECT count(*) FROM many;"));

    auto converted = encrypt_plain_db(path, key, backups, ts);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().code(), "LOCAL_DB_ERROR") << converted.error().message();
    other.reset();

    auto plain = is_plain_db_file(path);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(*plain);
    auto db = open_plain(path);
    EXPECT_EQ(*list_user_tables(db.get(), "main"), expected_tables());
    EXPECT_FALSE(fs::exists(backups));
}

// A table whose schema was changed after its rows were written: its copy holds NULLs that its constraint
// forbids, so the check of the target fails.
TEST_F(PlainConversion, ATargetThatDoesNotVerifyStaysBesideTheUntouchedPlainFile) {
    {
        auto db = open_plain(path);
        ASSERT_TRUE(exec_batch(db.get(), R"(
            CREATE TABLE lossy(x); INSERT INTO lossy VALUES (1), (NULL), (NULL);
            PRAGMA writable_schema = ON;
            UPDATE sqlite_master SET sql = 'CREATE TABLE lossy(x NOT NULL ON CONFLICT IGNORE)' WHERE name = 'lossy';
            PRAGMA writable_schema = OFF;)"));
    }
    const auto plain_bytes = read_bytes(path);
    auto converted = encrypt_plain_db(path, key, backups, ts);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().code(), "INVALID_REQUEST");
    EXPECT_EQ(converted.error().message(), "conversion de la base locale : vérification échouée");

    EXPECT_EQ(read_bytes(path), plain_bytes);
    {
        auto target = open_encrypted_db(dir / "pos.db.encrypting", key);  // left on disk, not moved over the plain file
        ASSERT_TRUE(target) << target.error().message();
        EXPECT_NE(*quick_check(target->get()), "ok");
    }
    EXPECT_EQ(read_bytes(only_backup()), plain_bytes);

    // The next attempt starts again from a fresh target and keeps a copy of its own.
    auto again = encrypt_plain_db(path, key, backups, "2026-03-01T08:06:00.000Z");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), "INVALID_REQUEST");
    size_t copies = 0;
    for (const auto& e : fs::directory_iterator(backups)) copies += e.path().extension() == ".db";
    EXPECT_EQ(copies, 2u);
}

// However the conversion is cut short, a file under a backup's name is a complete copy.
TEST_F(PlainConversion, AKillDuringThePlainCopyLeavesNoPartialBackupUnderItsName) {
    {
        auto db = open_plain(path);
        ASSERT_TRUE(exec_batch(db.get(), R"(
            CREATE TABLE bulk(b BLOB);
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
              INSERT INTO bulk SELECT randomblob(8000) FROM n;)"));
    }
    const auto plain_bytes = read_bytes(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)encrypt_plain_db(path, key, backups, ts);
        ::_exit(0);
    }
    // Kill the child as soon as anything appears among the backups.
    for (int i = 0; i < 200'000; ++i) {
        std::error_code ec;
        if (fs::exists(backups, ec) && !fs::is_empty(backups, ec)) break;
        if (::waitpid(child, nullptr, WNOHANG) == child) break;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    for (const auto& e : fs::directory_iterator(backups)) {
        if (e.path().filename().string().ends_with(".db")) {
            EXPECT_EQ(read_bytes(e.path()), plain_bytes) << e.path();
        }
    }
    EXPECT_EQ(read_bytes(path), plain_bytes);
}

TEST(IdleCheckpoint, CopiesTheLogBackWithoutWaitingForTheOtherConnection) {
    StoreFixture f;
    LocalStore sync = second_connection(f);
    int64_t seq = 0;
    const auto sell_until_log_holds = [&](int pages) {
        while (f.store().wal_pages() < pages) {
            record(f, seq, fmt::format("e{}", seq + 1));
            ++seq;
        }
    };
    sell_until_log_holds(IDLE_CHECKPOINT_PAGES / 2);
    const auto file_size = [&] { return std::filesystem::file_size(f.dir().path() / "pos.db"); };
    const auto before = file_size();
    ASSERT_TRUE(checkpoint_when_idle(f.store()));
    EXPECT_EQ(file_size(), before) << "below the threshold the log is left alone";

    // The other connection holds the write lock while the checkpoint runs.
    sell_until_log_holds(IDLE_CHECKPOINT_PAGES);
    ASSERT_TRUE(sync.exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(checkpoint_when_idle(f.store()));
    EXPECT_GT(file_size(), before);
    EXPECT_EQ(f.store().wal_pages(), 0);
    const int64_t acked = seq;
    ASSERT_TRUE(set_state(sync, "acked_seq", acked));
    ASSERT_TRUE(sync.exec("COMMIT"));

    // It reads an older snapshot: the pages that snapshot still needs stay in the log, and it reads on unchanged.
    const auto outbox_rows = [&] {
        auto count = sync.prepare("SELECT count(*) FROM local_outbox");
        EXPECT_TRUE(count && *count->step());
        return count->column_int64(0);
    };
    ASSERT_TRUE(sync.exec("BEGIN"));
    const int64_t seen = outbox_rows();
    sell_until_log_holds(IDLE_CHECKPOINT_PAGES);
    ASSERT_TRUE(checkpoint_when_idle(f.store()));
    EXPECT_GT(f.store().wal_pages(), 0);
    EXPECT_EQ(outbox_rows(), seen);
    ASSERT_TRUE(sync.exec("COMMIT"));

    record(f, seq, "after");
    EXPECT_EQ(current_chain_head(sync).value().seq, seq + 1);
    EXPECT_EQ(count_pending_ops(f.store()).value(), seq + 1 - acked);
    EXPECT_EQ(quick_check(f.store().handle()).value(), "ok");
    expect_sound_chain(f);
}

}  // namespace
}  // namespace pos
