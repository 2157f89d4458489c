// The encrypted local database: the key vault, opening and keying a connection, converting a plain database,
// the idle checkpoint, the built-in migrations and the backup copies.
#include "core/src/db.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "build_config.h"
#include "core/src/schema.h"
#include "core/src/utf8.h"
#include "migrations_sql.h"

namespace pos {

namespace fs = std::filesystem;

// ---- Key vault

namespace {
// An error that is already of the vault kind passes unchanged; any other is rewrapped with its
// message. Failures to seal or unseal therefore reach callers as one kind, while file errors from
// reading or writing an entry keep their own.
CoreError as_vault_error(const CoreError& e) {
    return e.kind == ErrorKind::KeyVaultError ? e : CoreError::key_vault(e.message());
}

CoreError io_error(const std::error_code& ec) { return CoreError::io(ec); }

// Holds secret bytes and wipes them when dropped.
struct WipedBytes {
    std::vector<uint8_t> bytes;
    // OPENSSL_cleanse and not memset: a compiler may drop a plain write to memory that is about to
    // be freed.
    ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};
}  // namespace

UserKeyProtector::UserKeyProtector(std::optional<winsys::UserKeyScope> scope) : scope_(std::move(scope)) {}

// Without a scope given at construction, the current user's is looked up again at each call, so a
// failed lookup surfaces from protect or unprotect and not from the constructor.
Result<winsys::UserKeyScope> UserKeyProtector::scope() const {
    if (scope_) return *scope_;
    return winsys::current_user_key_scope();
}

// Uses the same scope source and entropy label as unprotect; the two have to change together, or
// one would no longer match what the other sealed.
Result<std::vector<uint8_t>> UserKeyProtector::protect(std::span<const uint8_t> data) const {
    auto scope = this->scope();
    if (!scope) return fail(scope.error());
    return winsys::protect_for_user(*scope, data, build_config::vault_entropy);
}

Result<std::vector<uint8_t>> UserKeyProtector::unprotect(std::span<const uint8_t> sealed) const {
    auto scope = this->scope();
    if (!scope) return fail(scope.error());
    return winsys::unprotect_for_user(*scope, sealed, build_config::vault_entropy);
}

fs::path protected_key_path(const fs::path& vault_dir, std::string_view entry) {
    return vault_dir / (std::string(entry) + ".dpapi");
}

Result<std::optional<KeyBytes>> read_protected_key(const fs::path& vault_dir, std::string_view entry,
                                                   const KeyProtector& protector) {
    auto content = winsys::read_file_if_exists(protected_key_path(vault_dir, entry));
    if (!content) return fail(content.error());
    // get_or_create_db_key makes a new key on this empty answer alone. Folding a read or unseal
    // failure into it would overwrite a key that existing data still depends on.
    if (!*content) return std::nullopt;

    auto plain = protector.unprotect(**content);
    if (!plain) return fail(as_vault_error(plain.error()));
    // Takes over the unsealed buffer, so it is wiped on both returns below, the size failure
    // included.
    WipedBytes wiped{std::move(*plain)};
    KeyBytes key{};
    // The copy below needs exactly 32 bytes: fewer would leave zeros at the end of the key, more
    // would run past the array.
    if (wiped.bytes.size() != key.size()) return fail(CoreError::key_vault(fmt::format("{} : taille invalide", entry)));
    std::copy(wiped.bytes.begin(), wiped.bytes.end(), key.begin());
    return key;
}

Status write_protected_key(const fs::path& vault_dir, std::string_view entry, const KeyProtector& protector,
                           const KeyBytes& key) {
    if (auto ok = winsys::create_private_dir(vault_dir); !ok) return ok;
    // Sealing and writing the temporary file both come before the entry is touched, so a failure
    // in either leaves a previous key in place.
    auto sealed = protector.protect(key);
    if (!sealed) return fail(as_vault_error(sealed.error()));
    const fs::path tmp = vault_dir / (std::string(entry) + ".tmp");
    if (auto ok = winsys::write_file_synced(tmp, *sealed, 0600); !ok) return ok;
    return winsys::replace_file(tmp, protected_key_path(vault_dir, entry));
}

Result<KeyBytes> get_or_create_db_key(const fs::path& vault_dir, const KeyProtector& protector) {
    auto existing = read_protected_key(vault_dir, DB_KEY_ENTRY, protector);
    if (!existing) return fail(existing.error());
    if (*existing) return **existing;

    KeyBytes key{};
    if (auto ok = winsys::random_bytes(key); !ok) return fail(ok.error());
    // The key is handed out only once it is stored. A database encrypted with a key that was never
    // saved could not be opened at the next start.
    if (auto ok = write_protected_key(vault_dir, DB_KEY_ENTRY, protector, key); !ok) {
        OPENSSL_cleanse(key.data(), key.size());
        return fail(ok.error());
    }
    return key;
}

// ---- Opening and conversion

namespace {
// NOMUTEX means SQLite does not serialise calls, so two threads must not use one connection at the
// same time. CREATE is left out on purpose of reuse: verify_encrypted opens with these flags
// alone, and a missing target is then an error instead of a new empty database.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
constexpr char kPlainHeader[16] = "SQLite format 3";  // with its final zero byte

// SQLCipher reports SQLITE_NOTADB both for a file that is no database and for a key that does not
// decrypt it; the two cannot be told apart here.
bool not_a_database(const CoreError& e) { return e.kind == ErrorKind::LocalDbError && e.n1 == SQLITE_NOTADB; }
// Other failures, such as a lock or a disk error, keep their own code, so they are not presented
// as an unreadable database.
CoreError unreadable_or(const CoreError& e) { return not_a_database(e) ? CoreError::db_unreadable() : e; }

Result<DbHandle> open_connection(const fs::path& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Wrapped before the result is checked: SQLite usually returns a handle even when opening
    // fails, and it still has to be closed. The handle also carries the error message; it is null
    // only when it could not be allocated, and then the bare code is all there is.
    DbHandle db(raw);
    if (rc != SQLITE_OK) return fail(raw ? db_error(raw) : db_error_code(rc));
    return db;
}

// Has to run before any statement that reads the file. Success does not prove the key right,
// because SQLCipher only uses it at the first page read.
Status set_key(sqlite3* db, const KeyBytes& key) {
    const KeyText key_text(key);
    // Only hex digits go into the text, so it cannot change what the statement does.
    std::string sql = fmt::format("PRAGMA key = \"{}\"", key_text.text);
    auto ok = exec_batch(db, sql);
    // The statement text holds the whole key, so it is wiped whether or not the statement
    // succeeded.
    OPENSSL_cleanse(sql.data(), sql.size());
    return ok;
}

// Runs a statement that must answer at least one row, left positioned on that row.
Result<Statement> query_row(sqlite3* db, std::string_view sql) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(CoreError::db(fmt::format("aucune ligne : {}", sql), SQLITE_ERROR));
    return std::move(*stmt);
}

Result<std::string> query_text(sqlite3* db, std::string_view sql) {
    auto row = query_row(db, sql);
    if (!row) return fail(row.error());
    return row->column_text(0);
}

Result<int64_t> query_int(sqlite3* db, std::string_view sql) {
    auto row = query_row(db, sql);
    if (!row) return fail(row.error());
    return row->column_int64(0);
}

Status apply_connection_settings(sqlite3* db) {
    // synchronous and foreign_keys belong to the connection and are not stored in the file, so
    // each opening sets them again; WAL mode is stored in the file.
    if (auto ok = exec_batch(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON");
        !ok)
        return ok;
    // Reading the schema forces the first page to be decrypted, so a wrong key shows here at the
    // latest and not in some later query.
    if (auto probe = query_int(db, "SELECT count(*) FROM sqlite_master"); !probe) return fail(probe.error());
    return {};
}

Status remove_if_exists(const fs::path& path) {
    std::error_code ec;
    // A missing file leaves ec clear, so it counts as success; only a real failure to remove is
    // reported.
    fs::remove(path, ec);
    if (ec) return fail(io_error(ec));
    return {};
}

CoreError conversion_check_failed() {
    return CoreError::invalid_request("conversion de la base locale : vérification échouée");
}
}  // namespace

KeyText::KeyText(const KeyBytes& key) {
    static constexpr char digits[] = "0123456789abcdef";
    text.reserve(2 + 2 * key.size() + 1);  // one buffer, so no partial copy is left behind by a growth
    text = "x'";
    for (const uint8_t b : key) {
        // High half first: byte 0x3f gives "3" then "f".
        text += digits[b >> 4];
        text += digits[b & 0xf];
    }
    text += "'";
}

KeyText::~KeyText() { OPENSSL_cleanse(text.data(), text.size()); }

Result<bool> is_plain_db_file(const fs::path& path) {
    // The header alone: the database may be large.
    auto content = winsys::read_file_if_exists(path, sizeof kPlainHeader);
    if (!content) return fail(content.error());
    // A missing file, an empty one or one shorter than 16 bytes is not a plain database. Nor is an
    // encrypted one, which by default begins with a random salt in place of this header.
    if (!*content || (*content)->size() < sizeof kPlainHeader) return false;
    return std::memcmp((*content)->data(), kPlainHeader, sizeof kPlainHeader) == 0;
}

Result<DbHandle> open_encrypted_db(const fs::path& path, const std::optional<KeyBytes>& key) {
    // Without this check an absent key would leave nothing to key the connection with, and
    // SQLCipher would treat the file as a plain database.
    if (!key) return fail(CoreError::key_vault("clé de base absente"));
    // The library gives its journal and WAL files the database file's mode.
    if (auto ok = winsys::create_private_file(path); !ok) return fail(ok.error());
    auto db = open_connection(path, kOpenFlags | SQLITE_OPEN_CREATE);
    if (!db) return db;
    // Keyed before anything reads the file. If the file was just created empty, this key is the
    // one its first pages are written with.
    if (auto ok = set_key(db->get(), *key); !ok) return fail(ok.error());
    // Comes before the settings, so that their statements can wait up to 5 seconds for another
    // connection's lock.
    if (const int rc = sqlite3_busy_timeout(db->get(), 5000); rc != SQLITE_OK) return fail(db_error(db->get()));
    if (auto ok = apply_connection_settings(db->get()); !ok) return fail(unreadable_or(ok.error()));
    return db;
}

Status checkpoint_when_idle(LocalStore& store) {
    // Uses the count held by the store, so a call below the threshold costs no database work: 999
    // pages return here, 1000 go on.
    if (store.wal_pages() < IDLE_CHECKPOINT_PAGES) return {};
    // SQLite fills these with the pages in the log and those copied so far. With 1200 and 1150 the
    // store keeps 50, which is under the threshold, so later idle calls return at once until the
    // count rises again. Outside WAL mode both are -1 and the difference is 0.
    int log = 0, copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(store.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    // The store's count is left as it was, so the next idle call tries again.
    if (rc == SQLITE_BUSY) return {};  // another connection is checkpointing
    if (rc != SQLITE_OK) return fail(db_error(store.handle()));
    // Pages a reader still needs stay in the log; the next commit reports the log afresh.
    store.set_wal_pages(log - copied);
    return {};
}

Status size_live_page_cache(LocalStore& store) {
    // In KiB: the pages a million-product catalogue's barcode lookups and searches go back to fit, and a till's PC
    // holds it without notice. Past it the least used pages go, so neither a growing journal nor a read of all of
    // it makes the till grow.
    constexpr int kCacheKib = 64 * 1024;
    // A negative cache_size is read as KiB and a positive one as pages: -65536 means 64 MiB
    // whatever the page size. The setting lasts only as long as this connection.
    return store.exec(fmt::format("PRAGMA cache_size = -{}", kCacheKib));
}

Result<std::vector<TableCount>> list_user_tables(sqlite3* db, std::string_view schema) {
    // A schema name cannot be a bound parameter, so it is quoted as an identifier. The name filter
    // leaves out SQLite's internal tables, such as sqlite_sequence. The fixed order matters:
    // verify_encrypted compares two of these lists element by element.
    auto names = Statement::prepare(db, fmt::format("SELECT name FROM {}.sqlite_master WHERE type = 'table' AND "
                                                    "name NOT LIKE 'sqlite_%' ORDER BY name",
                                                    quote_ident(schema)));
    if (!names) return fail(names.error());
    std::vector<TableCount> tables;
    for (;;) {
        auto row = names->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        tables.push_back({names->column_text(0), 0});
    }
    // Counting starts once the names are all read. Each table takes a full count, so the time
    // grows with the data.
    for (auto& table : tables) {
        auto count = query_int(db, fmt::format("SELECT count(*) FROM {}.{}", quote_ident(schema), quote_ident(table.name)));
        if (!count) return fail(count.error());
        table.rows = *count;
    }
    return tables;
}

// Damage found by the check comes back as a successful answer with a text other than "ok", so
// callers have to compare the text. An error means the check itself could not run.
Result<std::string> quick_check(sqlite3* db) {
    auto answer = query_text(db, "PRAGMA quick_check");
    if (!answer) return fail(unreadable_or(answer.error()));
    return answer;
}

namespace {
// On the plain connection: fold the journal, list the tables, keep a plain copy, export into the target.
Status export_encrypted(const fs::path& path, const fs::path& target, const KeyBytes& key,
                        const fs::path& backups_dir, std::string_view timestamp,
                        std::vector<TableCount>& before) {
    // No key is set on this connection, which is what lets it read the plain file.
    auto plain = open_connection(path, kOpenFlags | SQLITE_OPEN_CREATE);
    if (!plain) return fail(plain.error());
    sqlite3* db = plain->get();

    // Leaving WAL folds its file into the database; should that be refused, a plain write-ahead file would stay
    // beside the encrypted one and the copy below would miss its pages.
    auto mode = query_text(db, "PRAGMA journal_mode=DELETE");
    if (!mode) return fail(mode.error());
    // SQLite can refuse the change without an error and answer the mode still in force, such as
    // "wal", hence the comparison of the text.
    if (*mode != "delete")
        return fail(CoreError::invalid_request(
            fmt::format("conversion de la base locale : mode de journal {} au lieu de delete", *mode)));

    auto tables = list_user_tables(db, "main");
    if (!tables) return fail(tables.error());
    // Taken before the export, as the reference that verify_encrypted holds the new file against.
    before = std::move(*tables);

    if (auto made = winsys::create_private_dir(backups_dir); !made) return made;
    // Like every backup: written under a temporary name and renamed once flushed, so a crash never leaves a
    // truncated copy under the real name.
    const fs::path copy = backups_dir / fmt::format("pre-encryption-{}.db", file_safe_timestamp(timestamp));
    // The name ends in ".db.tmp", so newest_backup, which looks for the ".db" extension, does not
    // pick up a partial copy.
    const fs::path partial = copy.string() + ".tmp";
    if (auto ok = winsys::copy_file_synced(path, partial, 0600); !ok) return ok;
    if (auto ok = winsys::replace_file(partial, copy); !ok) return ok;

    // Created empty beforehand so that ATTACH finds a file with private access instead of creating
    // one with the default mode.
    if (auto ok = winsys::create_private_file(target); !ok) return ok;
    // Path and key are bound, so a quote in the path needs no escaping and the key stays out of
    // the SQL text.
    auto attach = Statement::prepare(db, "ATTACH DATABASE ?1 AS encrypted KEY ?2");
    if (!attach) return fail(attach.error());
    const KeyText key_text(key);
    if (auto ok = attach->bind_all(target.string(), key_text.text); !ok) return ok;
    if (auto ok = attach->run(); !ok) return ok;

    if (auto exported = query_text(db, "SELECT sqlcipher_export('encrypted')"); !exported) return fail(exported.error());
    auto version = query_int(db, "PRAGMA main.user_version");
    if (!version) return fail(version.error());
    if (auto ok = exec_batch(db, fmt::format("PRAGMA encrypted.user_version = {}", *version)); !ok) return ok;
    // Detaching closes the target, so the verification that follows reopens it from disk.
    return exec_batch(db, "DETACH DATABASE encrypted");
}

// The target opens with the key, checks sound and holds the same tables and rows.
Status verify_encrypted(const fs::path& target, const KeyBytes& key, const std::vector<TableCount>& before) {
    auto db = open_connection(target, kOpenFlags);
    if (!db) return fail(db.error());
    // A new connection with only the key shows that the file can be opened by itself, without the
    // state of the connection that wrote it.
    if (auto ok = set_key(db->get(), key); !ok) return ok;
    auto check = quick_check(db->get());
    if (!check) return fail(check.error());
    auto after = list_user_tables(db->get(), "main");
    if (!after) return fail(unreadable_or(after.error()));
    // Names and row counts must match exactly: a table with 10 rows before and 9 after fails. The
    // contents of the rows are not compared.
    if (*check != "ok" || *after != before) return fail(conversion_check_failed());
    return {};
}
}  // namespace

// The database at the original path is replaced only by the last step. When an earlier step fails,
// the plain file is still there under its name, and a later call starts over by removing the
// unfinished target.
Status encrypt_plain_db(const fs::path& path, const KeyBytes& key, const fs::path& backups_dir,
                        std::string_view timestamp) {
    // "pos.db" gives "pos.db.encrypting" in the same folder, so the final rename stays on one
    // volume.
    const fs::path target = fs::path(path).replace_extension("db.encrypting");
    // A journal left by an interrupted attempt must go too: SQLite could take it for the new
    // target's own and roll its old pages back into it.
    const fs::path journal = target.string() + "-journal";
    if (auto ok = remove_if_exists(target); !ok) return ok;
    if (auto ok = remove_if_exists(journal); !ok) return ok;

    std::vector<TableCount> before;
    if (auto ok = export_encrypted(path, target, key, backups_dir, timestamp, before); !ok) return ok;
    if (auto ok = verify_encrypted(target, key, before); !ok) return ok;
    // Flushed before the rename, so that after a power cut the database's name does not point at
    // content that never reached the disk.
    if (auto ok = winsys::sync_file(target); !ok) return ok;
    return winsys::replace_file(target, path);
}

// ---- Migrations and backups

namespace {
// Array order is run order, and the tag is a migration's whole identity. Renaming a tag makes it
// pending again on databases that have it, while editing the SQL under an applied tag changes
// nothing there.
constexpr Migration kBuiltinMigrations[] = {
    {"0000_init", migrations_sql::sql_0000_init},
    {"0001_local", migrations_sql::sql_0001_local},
    {"pos_0001_diagnostics", migrations_sql::sql_pos_0001_diagnostics},
    {"pos_0002_read_indexes", migrations_sql::sql_pos_0002_read_indexes},
    {"pos_0003_catalogue_read_indexes", migrations_sql::sql_pos_0003_catalogue_read_indexes},
    {"pos_0004_barcode_lookup_indexes", migrations_sql::sql_pos_0004_barcode_lookup_indexes},
};

constexpr std::string_view kBreakpoint = "--> statement-breakpoint";

// "A; --> statement-breakpoint B;" gives "A;" and "B;". The marker is matched as plain text
// wherever it stands, and the pieces are views into sql, which must outlive them.
std::vector<std::string_view> split_statements(std::string_view sql) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t at = sql.find(kBreakpoint);
        // With no marker left, at is npos and substr takes the whole remainder.
        const std::string_view piece = trim_unicode_whitespace(sql.substr(0, at));
        // Drops the empty piece that a marker at the very start or end, or two in a row, would
        // give.
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) break;
        sql.remove_prefix(at + kBreakpoint.size());
    }
    return pieces;
}

Status apply_migration(LocalStore& store, const Migration& migration, std::string_view timestamp) {
    // The tag is recorded in the same transaction as the statements. Were it separate, a crash
    // between the two would make the next start run the migration again on a changed schema. A
    // migration cannot contain VACUUM, which SQLite refuses inside a transaction.
    return store.in_transaction(TxMode::Deferred, [&]() -> Status {
        for (const std::string_view piece : split_statements(migration.sql))
            if (auto ok = store.exec(std::string(piece)); !ok) return ok;
        return record_migration(store, migration.tag, timestamp);
    });
}
}  // namespace

std::span<const Migration> builtin_migrations() { return kBuiltinMigrations; }

// Creates the tracking table when missing, so a new database answers an empty list instead of an
// error; run_migrations relies on that to recognise one.
Result<std::vector<std::string>> applied_migrations(LocalStore& store) {
    if (auto ok = store.exec("CREATE TABLE IF NOT EXISTS __pos_migrations (tag TEXT PRIMARY KEY, applied_at TEXT NOT NULL)");
        !ok)
        return fail(ok.error());
    auto stmt = store.prepare("SELECT tag FROM __pos_migrations ORDER BY tag");
    if (!stmt) return fail(stmt.error());
    std::vector<std::string> tags;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return tags;
        tags.push_back(stmt->column_text(0));
    }
}

// Compares tags one by one, not by position: with "0000_init" and "pos_0001_diagnostics" applied,
// "0001_local" is still pending. The result keeps the order of migrations, and applied tags
// unknown to that list are ignored.
std::vector<Migration> pending_migrations(const std::vector<std::string>& applied,
                                          std::span<const Migration> migrations) {
    std::vector<Migration> pending;
    for (const Migration& m : migrations)
        if (std::find(applied.begin(), applied.end(), m.tag) == applied.end()) pending.push_back(m);
    return pending;
}

// The tag is the primary key, so recording it twice fails instead of adding a second row.
Status record_migration(LocalStore& store, std::string_view tag, std::string_view timestamp) {
    auto stmt = store.prepare("INSERT INTO __pos_migrations (tag, applied_at) VALUES (?1, ?2)");
    if (!stmt) return fail(stmt.error());
    if (auto ok = stmt->bind_all(tag, timestamp); !ok) return ok;
    return stmt->run();
}

Result<std::optional<fs::path>> run_migrations(LocalStore& store, const std::optional<fs::path>& backups_dir,
                                               std::string_view timestamp, std::span<const Migration> migrations) {
    auto applied = applied_migrations(store);
    if (!applied) return fail(applied.error());
    const std::vector<Migration> pending = pending_migrations(*applied, migrations);
    if (pending.empty()) return std::nullopt;

    std::optional<fs::path> backup;
    // A database with no applied migration is taken as new, with nothing worth copying.
    if (backups_dir && !applied->empty()) {
        if (auto made = winsys::create_private_dir(*backups_dir); !made) return fail(made.error());
        backup = *backups_dir / fmt::format("pre-migration-{}.db", file_safe_timestamp(timestamp));
        // The copy is complete before the first schema change, and a failure to make it stops the
        // run with the schema untouched.
        if (auto ok = vacuum_into(store, *backup); !ok) return fail(ok.error());
    }
    // Stops at the first failure. Migrations before it stay applied and recorded, so the next run
    // resumes with the one that failed.
    for (const Migration& m : pending)
        if (auto ok = apply_migration(store, m, timestamp); !ok) return fail(ok.error());
    return backup;
}

// Goes through SQL and not a file copy, so commits still in the write-ahead log are included. Call
// it outside a transaction, since SQLite refuses VACUUM inside one.
Status vacuum_into(LocalStore& store, const fs::path& target) {
    // Written under a temporary name and renamed once flushed, so a crash never leaves a truncated copy under
    // the real name. The library fills an empty file, which keeps the mode given here.
    const fs::path tmp = target.string() + ".tmp";
    // SQLite refuses to vacuum into a file that has content, so a leftover from an interrupted
    // copy has to go first.
    if (auto ok = remove_if_exists(tmp); !ok) return ok;
    if (auto ok = winsys::create_private_file(tmp); !ok) return ok;
    std::string literal;
    for (const char c : tmp.string()) {
        // Doubles each quote for the SQL literal: a folder named l'atelier is written l''atelier.
        if (c == '\'') literal += '\'';
        literal += c;
    }
    if (auto ok = store.exec(fmt::format("VACUUM INTO '{}'", literal)); !ok) return ok;
    if (auto ok = winsys::sync_file(tmp); !ok) return ok;
    return winsys::replace_file(tmp, target);
}

Result<std::vector<fs::path>> list_daily_backups(const fs::path& backups_dir) {
    std::error_code ec;
    fs::directory_iterator it(backups_dir, ec);
    if (ec) return fail(io_error(ec));
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(io_error(ec));
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;
        // The prefix keeps "pre-migration-" and "pre-encryption-" copies out of the list, so the
        // daily pruning cannot delete them; the suffix leaves out ".db.tmp" files.
        if (name.starts_with("daily-") && name.ends_with(".db")) found.push_back(it->path());
    }
    // A failed increment turns the iterator into the end one and leaves the loop, so the error has
    // to be looked at here or a partial list would pass for a full one.
    if (ec) return fail(io_error(ec));
    return found;
}

std::optional<fs::path> newest_backup(const fs::path& backups_dir) {
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    std::error_code ec;
    // A folder that cannot be opened gives no result, and a failed step ends the search with the
    // best file so far. An error on a single file only skips it, because increment resets ec.
    for (fs::directory_iterator it(backups_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".db" || !it->is_regular_file(ec)) continue;
        const auto written = it->last_write_time(ec);
        // The first file is accepted whatever its time, since the initial newest_time is not the
        // earliest possible one. On equal times the first one met stays.
        if (!ec && (!newest || written > newest_time)) {
            newest = it->path();
            newest_time = written;
        }
    }
    return newest;
}

Status take_daily_backup(LocalStore& store, const fs::path& backups_dir, std::string_view timestamp) {
    // Restricted at every start, so a folder made by an older version is tightened too.
    if (auto made = winsys::create_private_dir(backups_dir); !made) return made;
    std::error_code ec;
    // The first ten characters are the date: "2026-03-01T08:05:09.042Z" gives
    // "daily-2026-03-01.db". Later calls that day find the file and go straight to the pruning.
    const fs::path today = backups_dir / fmt::format("daily-{}.db", timestamp.substr(0, 10));
    // A day's file whose metadata cannot be read counts as missing and is written anew.
    const bool present = fs::exists(today, ec) && !ec;
    if (!present)
        if (auto ok = vacuum_into(store, today); !ok) return ok;

    // Pruning follows the new copy, so a failed copy costs no older one.
    auto daily = list_daily_backups(backups_dir);
    if (!daily) return fail(daily.error());
    // Directory order is unspecified. The names differ only in a year-first date of fixed width,
    // so sorting them puts the oldest first.
    std::sort(daily->begin(), daily->end());
    // With 9 copies, indexes 0 and 1 are removed and 7 remain. Adding to i, instead of subtracting
    // from the size, avoids an unsigned wrap when there are fewer than 7.
    for (size_t i = 0; i + DAILY_BACKUPS_KEPT < daily->size(); ++i) {
        fs::remove((*daily)[i], ec);
        if (ec) return fail(io_error(ec));
    }
    return {};
}

// Windows does not allow ":" in file names; replacing the dots as well leaves the extension as the
// only one.
std::string file_safe_timestamp(std::string_view timestamp) {
    std::string out(timestamp);
    std::replace(out.begin(), out.end(), ':', '-');
    std::replace(out.begin(), out.end(), '.', '-');
    return out;
}

}  // namespace pos
