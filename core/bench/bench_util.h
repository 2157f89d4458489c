#pragma once
// What every benchmark program needs: a millisecond stopwatch, an exit on the first core error and an enrolled
// store to work on.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/src/db.h"
#include "core/src/error.h"
#include "core/src/store.h"
#include "core/src/winsys.h"

namespace pos::bench {

inline double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] inline void die(const CoreError& e) {
    std::fprintf(stderr, "%s %s\n", std::string(e.code()).c_str(), e.message().c_str());
    std::exit(1);
}

template <typename T>
T must(Result<T> r) {
    if (!r) die(r.error());
    return std::move(*r);
}

inline void must(Status s) {
    if (!s) die(s.error());
}

// A migrated encrypted store in `file` with a new register key and its identity attached.
struct EnrolledStore {
    LocalStore store;
    SigningKey key;
    Identity identity;
};

inline EnrolledStore enrolled_store(const std::filesystem::path& file, const KeyBytes& db_key = {}) {
    LocalStore store(must(open_encrypted_db(file, db_key)), system_clock());
    must(run_migrations(store, std::nullopt, format_timestamp(store.clock().now_ms())));
    SigningKey key = must(SigningKey::generate());
    Identity id{"tenant-1", "store-1", "register-1", "Caisse 1", "C1", key.public_key_b64(), "", {},
                "https://127.0.0.1:8443", "2026-03-01T08:00:00.000Z", false};
    id.genesis_hash = compute_genesis_hash(id.tenant_id, id.register_id, id.public_key_b64);
    must(attach_identity(store, id));
    return {std::move(store), std::move(key), std::move(id)};
}

// An enrolled store in the till's own data folder ($LOCALAPPDATA/Quillabrook), under the database key that the
// till's set-up reads from its key vault there: what a fixture fills before a benchmark starts the till on it.
inline EnrolledStore till_folder_store() {
    const auto base = winsys::local_app_data_dir();
    if (!base) die(CoreError::invalid_request("LOCALAPPDATA introuvable"));
    const auto root = *base / "Quillabrook";
    std::filesystem::create_directories(root);
    const KeyBytes key = must(get_or_create_db_key(root / "keys", UserKeyProtector{}));
    return enrolled_store(root / "pos.db", key);
}

// A sale of five lines and one cash payment that completes `cart_id`, recorded after `head_seq`.
inline EventDraft sale_draft(int64_t head_seq, const std::string& cart_id) {
    const std::string sale_id = fmt::format("sale-{}", head_seq + 1);
    EventDraft d;
    d.expected_head_seq = head_seq;
    d.event_id = fmt::format("ev-{}", head_seq + 1);
    d.type = "sales.sale.recorded";
    d.schema_version = 1;
    d.user_id = "user-1";
    d.complete_cart_id = cart_id;
    Json lines = Json::array();
    d.projections.push_back({"sales_sales",
                             {{"id", sale_id}, {"cash_session_id", "cs-1"}, {"ticket_number", head_seq + 1},
                              {"ticket_prefix", "C1"}, {"tax_regime", "normal"}, {"subtotal_ht_cents", 52'520},
                              {"discount_cents", 0}, {"tax_total_cents", 9'980}, {"stamp_duty_cents", 0},
                              {"total_ttc_cents", 62'500}, {"cash_rounding_cents", 0},
                              {"grand_total_cents", 62'500}, {"line_count", 5}}});
    for (int i = 1; i <= 5; ++i) {
        lines.push_back({{"line_no", i}, {"product_id", fmt::format("p{}", i)}, {"qty_milli", 1000},
                         {"unit_price_cents", 12'500}, {"vat_rate_bp", 1900}});
        d.projections.push_back({"sales_sale_lines",
                                 {{"id", fmt::format("{}-l{}", sale_id, i)}, {"sale_id", sale_id}, {"line_no", i},
                                  {"product_id", fmt::format("p{}", i)}, {"qty_milli", 1000},
                                  {"unit_price_cents", 12'500}, {"discount_cents", 0}, {"vat_rate_bp", 1900},
                                  {"tax_cents", 1996}, {"total_ht_cents", 10'504}, {"total_ttc_cents", 12'500},
                                  {"price_origin", "list"}}});
    }
    d.projections.push_back({"sales_payments",
                             {{"id", sale_id + "-pay"}, {"sale_id", sale_id}, {"method", "cash"},
                              {"amount_cents", 62'500}, {"tendered_cents", 70'000}, {"change_cents", 7'500}}});
    d.payload = {{"sale_id", sale_id}, {"lines", lines}, {"total_cents", 62'500}};
    return d;
}

}  // namespace pos::bench
