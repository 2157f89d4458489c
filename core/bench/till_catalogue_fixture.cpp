// Makes the till's data folder that the scan benchmark of the front end runs on: an enrolled register whose
// catalogue holds COUNT products (their barcodes, and their sale prices on the default price list), one cashier
// with the given PIN hash and a cash session open for him, in the folder $LOCALAPPDATA/Quillabrook that the till's
// own set-up then opens.
//   till_catalogue_fixture COUNT PIN_HASH
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/bench/bench_util.h"
#include "core/bench/catalogue_rows.h"

namespace {

using namespace pos;
using namespace pos::bench;

constexpr const char* kList = "list-1";
constexpr const char* kCashier = "user-1";
constexpr const char* kStamp = "2026-01-01T00:00:00.000Z";

Json people_and_list(const std::string& pin_hash) {
    return {{"iam_users",
             {{{"tenant_id", kTenant}, {"id", kCashier}, {"display_name", "Caissier banc"}, {"pin_hash", pin_hash},
               {"pin_updated_at", nullptr}, {"is_owner", 0}, {"locale", "fr"}, {"status", "active"},
               {"allowed_hours", nullptr}, {"avatar_color", nullptr}, {"row_version", 1}, {"created_at", kStamp},
               {"updated_at", kStamp}, {"deleted_at", nullptr}}}},
            {"pricing_price_lists",
             {{{"tenant_id", kTenant}, {"id", kList}, {"code", "PUBLIC"}, {"name_fr", "Prix public"},
               {"name_ar", nullptr}, {"is_default", 1}, {"sort_order", 1}, {"row_version", 1}, {"created_at", kStamp},
               {"updated_at", kStamp}, {"deleted_at", nullptr}}}}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: till_catalogue_fixture COUNT PIN_HASH\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    if (count < 1) return 2;
    EnrolledStore enrolled = till_folder_store();
    LocalStore& store = enrolled.store;
    const Identity& id = enrolled.identity;

    must(apply_pull_batch(store, people_and_list(argv[2]), "fixture-people"));
    for (int first = 0; first < count; first += kPage) {
        const int size = std::min(kPage, count - first);
        Json page = page_of(first, 1, size);
        Json prices = Json::array();
        for (int i = first; i < first + size; ++i) prices.push_back(price_of(i, kList));
        page["pricing_sale_prices"] = std::move(prices);
        must(apply_pull_batch(store, page, fmt::format("fixture-{}", first)));
        must(checkpoint_when_idle(store));
    }
    must(store.exec(fmt::format(
        "INSERT INTO sales_cash_sessions (tenant_id, id, store_id, cashier_user_id, opening_float_cents, event_id, "
        "user_id, register_id, device_time, event_seq) VALUES ('{}', 'session-1', '{}', '{}', 0, 'ev-1', NULL, '{}', "
        "'{}', 1)",
        id.tenant_id, id.store_id, kCashier, id.register_id, kStamp)));
    std::printf("%d products for %s\n", count, id.ticket_prefix.c_str());
    return 0;
}
