// Set-up: the database opened, migrated and backed up, the reference repair, the state, and the fatal report.
#include "src/startup.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "build_config.h"
#include "core/src/diagnostics.h"
#include "core/src/schema.h"
#include "core/src/winsys.h"
#include "src/logging.h"

namespace pos {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "quillabrook_pos::startup";

struct Texts {
    const char* french;
    const char* arabic;
};

// The texts name what is true of this system: the key vault is bound to the user account (and its machine),
// and a full disk is told as such rather than behind a restart.
Texts texts_for(const CoreError& error, bool disk_full) {
    const std::string_view code = error.code();
    if (code == "LOCAL_DB_KEY_MISSING")
        return {"La base de la caisse est chiffrée, mais la clé qui l'ouvre est introuvable sur ce compte utilisateur.\n"
                "Cela arrive si la caisse est lancée depuis un autre compte utilisateur que celui où elle a été "
                "installée, ou si le dossier « keys » a été supprimé.\n"
                "Aucune donnée n'a été modifiée. Ouvrez la session de ce compte ; si le problème persiste, contactez le "
                "support.",
                "قاعدة بيانات الصندوق مشفّرة، لكن المفتاح الذي يفتحها غير موجود في حساب المستخدم هذا.\n"
                "يحدث ذلك إذا شُغّل الصندوق من حساب مستخدم غير الحساب الذي ثُبّت فيه، أو إذا حُذف مجلد «keys».\n"
                "لم يتم تعديل أي بيانات. افتح جلسة ذلك الحساب؛ وإذا استمر المشكل، اتصل بالدعم الفني."};
    if (code == "LOCAL_DB_UNREADABLE")
        return {"La base de la caisse ne peut pas être ouverte avec la clé de ce poste (fichier copié depuis un autre "
                "PC, ou endommagé).\n"
                "Aucune donnée n'a été modifiée. Contactez le support.",
                "تعذّر فتح قاعدة بيانات الصندوق بمفتاح نقطة البيع هذه (ملف منسوخ من حاسوب آخر أو تالف).\n"
                "لم يتم تعديل أي بيانات. اتصل بالدعم الفني."};
    if (code == "KEY_VAULT_ERROR")
        return {"La clé de la caisse ne peut pas être déchiffrée sur ce compte utilisateur de ce PC.\n"
                "Ouvrez la session du compte utilisateur sous lequel la caisse a été installée, puis relancez la "
                "caisse.\n"
                "Aucune donnée n'a été modifiée. Si le problème persiste, contactez le support.",
                "تعذّر فك تشفير مفتاح الصندوق في حساب المستخدم هذا على هذا الحاسوب.\n"
                "افتح جلسة حساب المستخدم الذي ثُبّت فيه الصندوق، ثم أعد تشغيل الصندوق.\n"
                "لم يتم تعديل أي بيانات. إذا استمر المشكل، اتصل بالدعم الفني."};
    if (disk_full)
        return {"La caisse n'a pas pu démarrer : le disque de ce PC est plein. Les ventes déjà enregistrées restent sur "
                "ce PC.\n"
                "Libérez de la place sur le disque, puis relancez la caisse ; si le problème persiste, contactez le "
                "support.",
                "تعذّر تشغيل الصندوق: قرص هذا الحاسوب ممتلئ. المبيعات المسجّلة تبقى محفوظة في هذا الحاسوب.\n"
                "حرّر مساحة على القرص، ثم أعد تشغيل الصندوق؛ وإذا استمر المشكل، اتصل بالدعم الفني."};
    return {"La caisse n'a pas pu démarrer. Les ventes déjà enregistrées restent sur ce PC.\n"
            "Redémarrez le PC ; si le problème persiste, contactez le support.",
            "تعذّر تشغيل الصندوق. المبيعات المسجّلة تبقى محفوظة في هذا الحاسوب.\n"
            "أعد تشغيل الحاسوب؛ وإذا استمر المشكل، اتصل بالدعم الفني."};
}

// A database gone while its key and backups remain is begun anew, as on a first start; the log says where the
// shop's data may still be found.
void warn_of_a_lost_database(const DataPaths& paths) {
    std::error_code ec;
    if (!fs::exists(protected_key_path(paths.keys_dir, DB_KEY_ENTRY), ec)) return;
    const auto newest = newest_backup(paths.backups_dir);
    if (!newest) return;
    log_warn(kTarget, "base locale absente ou vide alors que sa clé et des sauvegardes existent : nouvelle base créée ; "
                      "sauvegarde la plus récente : {}",
             newest->string());
}

// A plain file is converted first; an encrypted one needs the key that already exists; no file means a new one.
Result<std::pair<LocalStore, KeyBytes>> open_live_store(const DataPaths& paths, const KeyProtector& protector,
                                                        const SharedClock& clock, std::string_view timestamp) {
    std::error_code ec;
    const bool exists = fs::exists(paths.db_path, ec) && fs::file_size(paths.db_path, ec) > 0;
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(CoreError::io(ec));
    KeyBytes key{};
    if (!exists) {
        warn_of_a_lost_database(paths);
        auto created = get_or_create_db_key(paths.keys_dir, protector);
        if (!created) return fail(created.error());
        key = *created;
    } else {
        auto plain = is_plain_db_file(paths.db_path);
        if (!plain) return fail(plain.error());
        if (*plain) {
            auto created = get_or_create_db_key(paths.keys_dir, protector);
            if (!created) return fail(created.error());
            key = *created;
            log(LogLevel::Warn, DB_LOG_TARGET, PLAIN_DB_FOUND_LOG);
            if (auto converted = encrypt_plain_db(paths.db_path, key, paths.backups_dir, timestamp); !converted)
                return fail(converted.error());
            log(LogLevel::Warn, DB_LOG_TARGET, DB_CONVERTED_LOG);
        } else {
            auto stored = read_protected_key(paths.keys_dir, DB_KEY_ENTRY, protector);
            if (!stored) return fail(stored.error());
            if (!*stored) return fail(CoreError::db_key_missing());
            key = **stored;
        }
    }
    auto db = open_encrypted_db(paths.db_path, key);
    if (!db) return fail(db.error());
    return std::pair<LocalStore, KeyBytes>{LocalStore(std::move(*db), clock), key};
}

bool is_reference_table(std::string_view table) {
    return std::find(REFERENCE_TABLES.begin(), REFERENCE_TABLES.end(), table) != REFERENCE_TABLES.end();
}
}  // namespace

Result<int64_t> repair_reference_json(LocalStore& store) {
    auto flag = get_state<bool>(store, "reference_json_v1");
    if (!flag) return fail(flag.error());
    return store.in_transaction(TxMode::Immediate, [&]() -> Result<int64_t> {
        int64_t changed = 0;
        for (const auto& [table, column] : JSON_COLUMNS) {
            if (!is_reference_table(table)) continue;
            const std::string t = quote_ident(table), c = quote_ident(column);
            if (auto ran = store.exec(fmt::format("UPDATE {} SET {} = json_quote({}) WHERE {} IS NOT NULL AND "
                                                  "json_valid({}) = 0",
                                                  t, c, c, c, c));
                !ran)
                return fail(ran.error());
            changed += sqlite3_changes(store.handle());
        }
        if (!flag->has_value()) {
            if (auto ran = store.exec("DELETE FROM local_sync_state WHERE key = 'pull_cursor'"); !ran)
                return fail(ran.error());
            if (auto set = set_state(store, "reference_json_v1", true); !set) return fail(set.error());
        }
        return changed;
    });
}

std::string os_description() {
    const std::string product = winsys::os_product_name();
    const std::string build = winsys::os_build_number();
    if (product.empty() || build.empty()) return "linux";
    return fmt::format("{} ({})", product, build);
}

Result<std::unique_ptr<AppState>> build_app_state(const std::string& version,
                                                  std::shared_ptr<const KeyProtector> protector) {
    auto paths = resolve_data_paths();
    if (!paths) return fail(paths.error());
    const SharedClock clock = system_clock();
    const std::string timestamp = format_timestamp(clock->now_ms());

    auto opened = open_live_store(*paths, *protector, clock, timestamp);
    if (!opened) return fail(opened.error());
    auto& [store, key] = *opened;

    if (auto migrated = run_migrations(store, paths->backups_dir, timestamp); !migrated) return fail(migrated.error());
    if (auto backup = take_daily_backup(store, paths->backups_dir, timestamp); !backup) return fail(backup.error());
    if (auto sized = size_live_page_cache(store); !sized) return fail(sized.error());

    auto repaired = repair_reference_json(store);
    if (!repaired) return fail(repaired.error());
    if (*repaired > 0) {
        if (auto logged = insert_tech_log(store, "warn", "sync", "REFERENCE_JSON_REPAIRED", std::to_string(*repaired));
            !logged)
            return fail(logged.error());
    }

    auto seed = read_protected_key(paths->keys_dir, DEVICE_KEY_ENTRY, *protector);
    if (!seed) return fail(seed.error());
    SharedSigningKey device_key;
    if (*seed) {
        auto signing = SigningKey::from_seed(**seed);
        if (!signing) return fail(signing.error());
        device_key = std::make_shared<const SigningKey>(std::move(*signing));
    }

    auto enrolled = is_enrolled(store);
    if (!enrolled) return fail(enrolled.error());
    if (*enrolled && !device_key) {
        if (auto logged = insert_tech_log(store, "error", "vault", "DEVICE_KEY_MISSING", std::nullopt); !logged)
            return fail(logged.error());
    }

    return std::make_unique<AppState>(std::move(*paths), version, os_description(), std::move(protector), clock,
                                      std::move(store), key, std::move(device_key));
}

FatalReport startup_failure_report(const CoreError& error, const std::optional<fs::path>& log_path,
                                   bool log_found_disk_full) {
    const std::string_view code = error.code();
    const Texts t = texts_for(error, error.disk_full() || log_found_disk_full);
    const std::string log_line = log_path ? fmt::format("\nJournal / السجل : {}", log_path->string()) : "";
    return FatalReport{std::string(code), t.french, t.arabic,
                       fmt::format("{}\n\n{}\n\nCode : {}{}", t.french, t.arabic, code, log_line)};
}

void report_start_failure(std::string_view target, std::string_view reason) {
    log_error(target, "échec du démarrage de la caisse : {}", reason);
    fmt::print(stderr, "échec du démarrage de la caisse : {}\n", reason);
}

SetUpTill setup_app(AppHandle& app, const std::string& version, const std::optional<fs::path>& log_path,
                    ServerSettings server) {
    auto state = build_app_state(version, std::make_shared<UserKeyProtector>());
    if (state) {
        (*state)->server = std::move(server);
        // Re-enabled at every start; the result does not matter.
        (void)winsys::set_start_at_logon(build_config::app_identifier, build_config::product_name, true);
        app.every(IDLE_TICK_MS, [s = state->get()] { checkpoint_if_idle(*s); });
        SetUpTill till{std::move(*state), nullptr};
        till.sync = SyncWorker::start(app, *till.state);
        return till;
    }
    app.hide_window("main");
    report_start_failure(kTarget, fmt::format("{} ({})", state.error().code(), state.error().message()));
    // The error may not tell why a file could not grow; the log line just written may.
    app.show_fatal_report(startup_failure_report(state.error(), log_path, log_found_disk_full()));
    std::exit(1);
}

}  // namespace pos
