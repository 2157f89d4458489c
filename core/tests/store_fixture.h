#pragma once
// A fresh, migrated, encrypted store with a settable clock and an enrolled register, a sale draft to record, and
// rows as the server sends them in a pulled page; the opening of a store that is not migrated.
#include <atomic>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/db.h"
#include "core/src/store.h"
#include "core/tests/test_util.h"

namespace pos::testing {

class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t now) : now_(now) {}
    int64_t now_ms() const override { return now_.load(); }
    void set(int64_t now) { now_.store(now); }
    void advance(int64_t ms) { now_.fetch_add(ms); }

private:
    std::atomic<int64_t> now_;
};

inline constexpr int64_t kStartMs = 1'772'352'309'042;  // 2026-03-01T08:05:09.042Z

inline KeyBytes fixture_db_key() {
    KeyBytes key{};
    key.fill(0x5a);
    return key;
}

inline std::array<uint8_t, 32> fixture_seed(uint8_t fill = 0x11) {
    std::array<uint8_t, 32> seed{};
    seed.fill(fill);
    return seed;
}

inline Identity make_identity(const SigningKey& key, std::string register_id = "register-1") {
    Identity id;
    id.tenant_id = "tenant-1";
    id.store_id = "store-1";
    id.register_id = std::move(register_id);
    id.register_name = "Caisse 1";
    id.ticket_prefix = "C1";
    id.public_key_b64 = key.public_key_b64();
    id.genesis_hash = compute_genesis_hash(id.tenant_id, id.register_id, id.public_key_b64);
    id.server_keys = {{"k1", "c2VydmVyLWtleQ=="}};
    id.api_base_url = "https://127.0.0.1:8443";
    id.enrolled_at = "2026-03-01T08:00:00.000Z";
    return id;
}

// The encrypted database at `path`, opened (created when missing) with the fixture's key; not migrated.
inline LocalStore open_store(const std::filesystem::path& path, SharedClock clock = system_clock()) {
    auto db = open_encrypted_db(path, fixture_db_key());
    EXPECT_TRUE(db) << db.error().message();
    return LocalStore(std::move(*db), std::move(clock));
}

// A migrated store in a temporary folder, its clock, the register's key and identity (attached unless asked not to).
class StoreFixture {
public:
    explicit StoreFixture(bool enrolled = true)
        : clock_(std::make_shared<ManualClock>(kStartMs)), store_(open_store(dir_.path() / "pos.db", clock_)),
          key_(*SigningKey::from_seed(fixture_seed())), identity_(make_identity(key_)) {
        auto migrated = run_migrations(store_, std::nullopt, format_timestamp(kStartMs));
        EXPECT_TRUE(migrated) << migrated.error().message();
        if (enrolled) {
            auto attached = attach_identity(store_, identity_);
            EXPECT_TRUE(attached) << attached.error().message();
        }
    }

    LocalStore& store() { return store_; }
    ManualClock& clock() { return *clock_; }
    const SigningKey& key() const { return key_; }
    const Identity& identity() const { return identity_; }
    const TempDir& dir() const { return dir_; }

    // Every row of a query, each column as text ("NULL" for a null).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        auto stmt = store_.prepare(sql);
        EXPECT_TRUE(stmt) << stmt.error().message();
        std::vector<std::vector<std::string>> out;
        while (stmt && *stmt->step()) {
            std::vector<std::string> row;
            for (int i = 0; i < stmt->column_count(); ++i) {
                row.push_back(stmt->column_is_null(i) ? "NULL" : stmt->column_text(i));
            }
            out.push_back(std::move(row));
        }
        return out;
    }
    int64_t count(const std::string& table) {
        return std::stoll(rows(fmt::format("SELECT count(*) FROM {}", table)).at(0).at(0));
    }

private:
    TempDir dir_;
    std::shared_ptr<ManualClock> clock_;
    LocalStore store_;
    SigningKey key_;
    Identity identity_;
};

// A sale: its header, `lines` lines and one cash payment, completing `cart_id` when given.
inline EventDraft sale_draft(int64_t expected_head_seq, const std::string& event_id, int lines = 5,
                             std::optional<std::string> cart_id = std::nullopt) {
    const std::string sale_id = "sale-" + event_id;
    EventDraft draft;
    draft.expected_head_seq = expected_head_seq;
    draft.event_id = event_id;
    draft.type = "sales.sale.recorded";
    draft.schema_version = 1;
    draft.user_id = "user-1";
    draft.complete_cart_id = std::move(cart_id);
    Json payload_lines = Json::array();
    for (int i = 1; i <= lines; ++i) {
        payload_lines.push_back({{"line_no", i}, {"product_id", fmt::format("p{}", i)}, {"qty_milli", 1000},
                                 {"unit_price_cents", 12'500}});
        draft.projections.push_back(
            {"sales_sale_lines",
             {{"id", fmt::format("{}-l{}", sale_id, i)}, {"sale_id", sale_id}, {"line_no", i},
              {"product_id", fmt::format("p{}", i)}, {"packaging_id", nullptr}, {"qty_milli", 1000},
              {"unit_price_cents", 12'500}, {"discount_cents", 0}, {"vat_rate_bp", 1900}, {"tax_cents", 1996},
              {"total_ht_cents", 10'504}, {"total_ttc_cents", 12'500}, {"price_origin", "list"}}});
    }
    draft.payload = {{"sale_id", sale_id}, {"ticket_number", expected_head_seq + 1}, {"lines", payload_lines},
                     {"total_cents", 12'500 * lines}, {"note", "client fidèle"}};
    draft.projections.insert(
        draft.projections.begin(),
        {"sales_sales",
         {{"id", sale_id}, {"cash_session_id", "cs-1"}, {"ticket_number", expected_head_seq + 1},
          {"ticket_prefix", "C1"}, {"tax_regime", "normal"}, {"subtotal_ht_cents", 10'504 * lines},
          {"discount_cents", 0}, {"tax_total_cents", 1996 * lines}, {"stamp_duty_cents", 0},
          {"total_ttc_cents", 12'500 * lines}, {"cash_rounding_cents", 0}, {"grand_total_cents", 12'500 * lines},
          {"line_count", lines}}});
    draft.projections.push_back({"sales_payments",
                                 {{"id", sale_id + "-pay"}, {"sale_id", sale_id}, {"method", "cash"},
                                  {"amount_cents", 12'500 * lines}, {"tendered_cents", 12'500 * lines},
                                  {"change_cents", 0}}});
    return draft;
}

// Catalogue rows as the server sends them in a pulled page.
inline Json product(const std::string& id, const std::string& sku, const std::string& name_fr, Json name_ar = nullptr,
             Json dimensions = nullptr, int active = 1) {
    return {{"tenant_id", "tenant-1"}, {"id", id}, {"sku", sku}, {"name_fr", name_fr}, {"name_ar", name_ar},
            {"dimensions", dimensions}, {"search_text", name_fr}, {"sale_unit", "piece"}, {"qty_precision", 0},
            {"vat_rate_code", "N"}, {"is_active", active}, {"row_version", 1},
            {"created_at", "2026-01-01T00:00:00.000Z"}, {"updated_at", "2026-01-01T00:00:00.000Z"},
            {"deleted_at", nullptr}};
}

inline Json barcode(const std::string& id, const std::string& product_id, const std::string& code,
             Json packaging_id = nullptr, Json deleted_at = nullptr) {
    return {{"tenant_id", "tenant-1"}, {"id", id}, {"product_id", product_id}, {"packaging_id", packaging_id},
            {"code", code}, {"symbology", "ean13"}, {"is_internal", 0}, {"row_version", 1},
            {"created_at", "2026-01-01T00:00:00.000Z"}, {"updated_at", "2026-01-01T00:00:00.000Z"},
            {"deleted_at", deleted_at}};
}

// A user row as the server sends it; a null hash means the user has no PIN.
inline Json user(const std::string& id, Json pin_hash, const std::string& status = "active",
                 Json deleted_at = nullptr, const std::string& tenant_id = "tenant-1") {
    return {{"tenant_id", tenant_id}, {"id", id}, {"display_name", "Caissier " + id}, {"pin_hash", pin_hash},
            {"pin_updated_at", nullptr}, {"is_owner", 0}, {"locale", "fr"}, {"status", status},
            {"allowed_hours", nullptr}, {"avatar_color", nullptr}, {"row_version", 1},
            {"created_at", "2026-01-01T00:00:00.000Z"}, {"updated_at", "2026-01-01T00:00:00.000Z"},
            {"deleted_at", deleted_at}};
}

}  // namespace pos::testing
