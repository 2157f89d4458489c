// The training database, rebuilt from the live one: its reference, snapshot and search rows under the training
// identity.
#include "core/src/store.h"

#include <fmt/format.h>

#include "core/src/db.h"
#include "core/src/schema.h"
#include "core/src/winsys.h"

namespace pos {

namespace {

Status copy_into_training(LocalStore& live) {
    std::vector<std::string_view> tables(REFERENCE_TABLES.begin(), REFERENCE_TABLES.end());
    tables.insert(tables.end(), SNAPSHOT_TABLES.begin(), SNAPSHOT_TABLES.end());
    for (const auto table : tables) {
        const std::string quoted = quote_ident(table);
        if (auto ok = live.exec(fmt::format("INSERT INTO training.{} SELECT * FROM main.{}", quoted, quoted)); !ok) {
            return ok;
        }
    }
    // With their rowids, which are those of their products' rows.
    return live.exec(
        "INSERT INTO training.catalog_products_fts (rowid, product_id, name_fr, name_ar, sku, dimensions, barcodes, "
        "extra_terms) SELECT rowid, * FROM main.catalog_products_fts");
}

}  // namespace

Result<TrainingEntry> build_training_store(LocalStore& live, const std::filesystem::path& training_path,
                                           const std::optional<std::array<uint8_t, 32>>& db_key) {
    auto live_identity = require_identity(live);
    if (!live_identity) return fail(live_identity.error());

    // An open training database is refused before anything of it is removed.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path file = training_path;
        file += suffix;
        if (auto removed = winsys::remove_file_unless_open(file); !removed) return fail(removed.error());
    }

    auto db = open_encrypted_db(training_path, db_key);
    if (!db) return fail(db.error());
    LocalStore training(std::move(*db), live.shared_clock());
    if (auto migrated = run_migrations(training, std::nullopt, format_timestamp(live.clock().now_ms())); !migrated) {
        return fail(migrated.error());
    }

    // Path and key are bound, never written into the statement text.
    auto attach = live.prepare(db_key ? "ATTACH DATABASE ?1 AS training KEY ?2" : "ATTACH DATABASE ?1 AS training");
    if (!attach) return fail(attach.error());
    if (auto b = attach->bind(1, training_path.string()); !b) return fail(b.error());
    if (db_key) {
        const KeyText key_text(*db_key);
        if (auto b = attach->bind(2, std::string_view(key_text.text)); !b) return fail(b.error());
    }
    if (auto attached = attach->run(); !attached) return fail(attached.error());
    const Status copied = copy_into_training(live);
    if (auto detached = live.exec("DETACH DATABASE training"); !detached) return fail(detached.error());
    if (!copied) return fail(copied.error());

    Identity identity = *live_identity;
    identity.ticket_prefix = std::string(TRAINING_TICKET_PREFIX);
    identity.training = true;
    if (auto attached = attach_identity(training, identity); !attached) return fail(attached.error());
    auto stored = require_identity(training);
    if (!stored) return fail(stored.error());
    return TrainingEntry{std::move(training), std::move(*stored)};
}

}  // namespace pos
