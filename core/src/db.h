#pragma once
// The encrypted local database: its key in the key vault, opening it, converting a plain one, the built-in
// migrations and the backup copies.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/store.h"
#include "core/src/winsys.h"

namespace pos {

// ---- Key vault

using KeyBytes = std::array<uint8_t, 32>;

// Seals and unseals the vault's secrets.
class KeyProtector {
public:
    virtual ~KeyProtector() = default;
    virtual Result<std::vector<uint8_t>> protect(std::span<const uint8_t> data) const = 0;
    virtual Result<std::vector<uint8_t>> unprotect(std::span<const uint8_t> sealed) const = 0;
};

// The current user's protection, with the build's entropy label.
class UserKeyProtector final : public KeyProtector {
public:
    // Scope of the current user; tests pass another one.
    explicit UserKeyProtector(std::optional<winsys::UserKeyScope> scope = std::nullopt);
    Result<std::vector<uint8_t>> protect(std::span<const uint8_t> data) const override;
    Result<std::vector<uint8_t>> unprotect(std::span<const uint8_t> sealed) const override;

private:
    Result<winsys::UserKeyScope> scope() const;
    std::optional<winsys::UserKeyScope> scope_;
};

inline constexpr std::string_view DB_KEY_ENTRY = "db.key";
inline constexpr std::string_view DEVICE_KEY_ENTRY = "device.key";

// keys/<entry>.dpapi
std::filesystem::path protected_key_path(const std::filesystem::path& vault_dir, std::string_view entry);

// Absent only when the entry file does not exist; any other failure is an error, never "absent".
Result<std::optional<KeyBytes>> read_protected_key(const std::filesystem::path& vault_dir, std::string_view entry,
                                                   const KeyProtector& protector);

// Seals the key into <entry>.tmp, flushes it, renames it over the entry file and flushes the folder.
Status write_protected_key(const std::filesystem::path& vault_dir, std::string_view entry,
                           const KeyProtector& protector, const KeyBytes& key);

// The database key; a new random one only when no key file exists.
Result<KeyBytes> get_or_create_db_key(const std::filesystem::path& vault_dir, const KeyProtector& protector);

// ---- Opening and conversion

// x'…' with the key as 64 lower-case hexadecimal digits (the raw-key form: no key derivation), wiped when dropped.
// Every keying of a connection goes through it.
struct KeyText {
    explicit KeyText(const KeyBytes& key);
    ~KeyText();
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;
    std::string text;
};

// A file that begins with the 16-byte header of an unencrypted database.
Result<bool> is_plain_db_file(const std::filesystem::path& path);

// Opens (creating when missing) the encrypted database with the raw 32-byte key and the connection settings
// the whole program relies on: busy timeout 5000 ms, WAL, synchronous FULL, foreign keys.
Result<DbHandle> open_encrypted_db(const std::filesystem::path& path, const std::optional<KeyBytes>& key);

// Log pages past which an idle till copies the write-ahead log back into the database: about 40 sales.
inline constexpr int IDLE_CHECKPOINT_PAGES = 1'000;

// For an idle till: once the log holds IDLE_CHECKPOINT_PAGES, copies it back into the database file without
// waiting for any reader or writer of another connection (what a reader still needs, or a log that another
// connection is checkpointing, waits for the next call). So the sale's commit no longer runs the checkpoint.
// Durability is unchanged: the log is flushed before the copy and the database file after it.
Status checkpoint_when_idle(LocalStore& store);

// The commands' connection's page cache: large enough for the catalogue's search and barcode indexes, and bounded.
Status size_live_page_cache(LocalStore& store);

// Rewrites a plain database as an encrypted one in place, keeping a plain copy "pre-encryption-<time>.db" in
// the backups folder. The caller logs `DB_CONVERTED_LOG` at Warn under `DB_LOG_TARGET` afterwards.
Status encrypt_plain_db(const std::filesystem::path& path, const KeyBytes& key,
                        const std::filesystem::path& backups_dir, std::string_view timestamp);

inline constexpr std::string_view DB_LOG_TARGET = "pos_core::db";
inline constexpr std::string_view PLAIN_DB_FOUND_LOG = "base locale en clair détectée : conversion en base chiffrée";
inline constexpr std::string_view DB_CONVERTED_LOG =
    "base locale convertie en base chiffrée ; copie en clair conservée dans les sauvegardes";

struct TableCount {
    std::string name;
    int64_t rows = 0;
    bool operator==(const TableCount&) const = default;
};

// Every user table of the schema with its row count, by name.
Result<std::vector<TableCount>> list_user_tables(sqlite3* db, std::string_view schema);

// The first answer of "PRAGMA quick_check" ("ok" when sound).
Result<std::string> quick_check(sqlite3* db);

// ---- Migrations and backups

struct Migration {
    std::string_view tag;
    std::string_view sql;  // statements separated by "--> statement-breakpoint"
};

// "0000_init", "0001_local", "pos_0001_diagnostics", "pos_0002_read_indexes", "pos_0003_catalogue_read_indexes",
// "pos_0004_barcode_lookup_indexes", in the order they run.
std::span<const Migration> builtin_migrations();

Result<std::vector<std::string>> applied_migrations(LocalStore& store);
std::vector<Migration> pending_migrations(const std::vector<std::string>& applied,
                                          std::span<const Migration> migrations = builtin_migrations());
Status record_migration(LocalStore& store, std::string_view tag, std::string_view timestamp);

// Brings the schema up to date, each migration in its own transaction. When a backups folder is given and the
// database had migrations already, it first writes "pre-migration-<time>.db" there and answers its path.
Result<std::optional<std::filesystem::path>> run_migrations(
    LocalStore& store, const std::optional<std::filesystem::path>& backups_dir, std::string_view timestamp,
    std::span<const Migration> migrations = builtin_migrations());

// A compact copy of the open database (encrypted like it) at `target`, replacing any file there.
Status vacuum_into(LocalStore& store, const std::filesystem::path& target);

// "daily-<date>.db" once per UTC day, then keeps the seven newest daily copies.
Status take_daily_backup(LocalStore& store, const std::filesystem::path& backups_dir,
                         std::string_view timestamp);
inline constexpr size_t DAILY_BACKUPS_KEPT = 7;

Result<std::vector<std::filesystem::path>> list_daily_backups(const std::filesystem::path& backups_dir);

// The most recently written complete copy of any kind in the folder; nothing when there is none or the folder
// cannot be read.
std::optional<std::filesystem::path> newest_backup(const std::filesystem::path& backups_dir);

// "2026-03-01T08:05:09.042Z" -> "2026-03-01T08-05-09-042Z".
std::string file_safe_timestamp(std::string_view timestamp);

}  // namespace pos
