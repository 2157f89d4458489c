// Cost of the encryption: opening with the raw key, and one sale-sized IMMEDIATE transaction (an outbox row, five
// line rows, one payment row, the chain-head update, synchronous FULL), each against the same work on a plain file.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "core/src/db.h"
#include "core/bench/bench_util.h"

namespace fs = std::filesystem;
using namespace pos;
using namespace pos::bench;

namespace {

constexpr int kOpens = 50;
constexpr int kSales = 200;
constexpr const char* kTs = "2026-03-01T08:05:09.042Z";




// The same connection settings as the encrypted opening, without a key.
Result<DbHandle> open_plain(const fs::path& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK) return fail(db_error(raw));
    sqlite3_busy_timeout(raw, 5000);
    if (auto ok = exec_batch(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
                                  "SELECT count(*) FROM sqlite_master");
        !ok)
        return fail(ok.error());
    return db;
}

template <typename Open>
double mean_open_ms(Open open) {
    const double start = now_ms();
    for (int i = 0; i < kOpens; ++i) must(open());
    return (now_ms() - start) / kOpens;
}

Status record_sale(LocalStore& store, int n) {
    return store.in_transaction(TxMode::Immediate, [&]() -> Status {
        const std::string sale_id = fmt::format("sale-{}", n);
        auto outbox = store.prepare(
            "INSERT INTO local_outbox (seq, event_id, type, schema_version, user_id, device_time, envelope, "
            "prev_hash, hash, signature) VALUES (?1, ?2, 'sale.completed', 1, 'u1', ?3, ?4, ?5, ?6, ?7)");
        if (!outbox) return fail(outbox.error());
        const std::string envelope(1500, 'e');
        const std::string hash(64, 'h');
        if (auto ok = outbox->bind_all(int64_t{n}, "event-" + sale_id, kTs, envelope, hash, hash, std::string(88, 's'));
            !ok)
            return ok;
        if (auto ok = outbox->run(); !ok) return ok;

        auto line = store.prepare(
            "INSERT INTO sales_sale_lines (tenant_id, id, sale_id, line_no, product_id, qty_milli, unit_price_cents, "
            "discount_cents, vat_rate_bp, tax_cents, total_ht_cents, total_ttc_cents, price_origin, event_id, "
            "register_id, device_time, event_seq) VALUES ('t1', ?1, ?2, ?3, 'p1', 1000, 25000, 0, 1900, 3992, "
            "21008, 25000, 'list', ?4, 'r1', ?5, ?6)");
        if (!line) return fail(line.error());
        for (int i = 1; i <= 5; ++i) {
            if (auto ok = line->bind_all(fmt::format("{}-line-{}", sale_id, i), sale_id, int64_t{i}, "event-" + sale_id,
                                         kTs, int64_t{n});
                !ok)
                return ok;
            if (auto ok = line->run(); !ok) return ok;
            if (auto ok = line->reset(); !ok) return ok;
        }

        auto payment = store.prepare(
            "INSERT INTO sales_payments (tenant_id, id, sale_id, method, amount_cents, event_id, register_id, "
            "device_time, event_seq) VALUES ('t1', ?1, ?2, 'cash', 125000, ?3, 'r1', ?4, ?5)");
        if (!payment) return fail(payment.error());
        if (auto ok = payment->bind_all(sale_id + "-pay", sale_id, "event-" + sale_id, kTs, int64_t{n}); !ok) return ok;
        if (auto ok = payment->run(); !ok) return ok;

        auto head = store.prepare(
            "INSERT INTO local_sync_state (key, value, updated_at) VALUES ('chain_head', ?1, ?2) "
            "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
        if (!head) return fail(head.error());
        if (auto ok = head->bind_all(fmt::format("{{\"hash\":\"{}\",\"seq\":{}}}", hash, n), kTs); !ok) return ok;
        return head->run();
    });
}

double mean_sale_ms(LocalStore& store) {
    const double start = now_ms();
    for (int n = 1; n <= kSales; ++n) must(record_sale(store, n));
    return (now_ms() - start) / kSales;
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "pos-db-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    const fs::path encrypted = dir / "pos.db";
    const fs::path plain = dir / "plain.db";
    KeyBytes key{};
    must(winsys::random_bytes(key));

    {
        LocalStore e(must(open_encrypted_db(encrypted, key)), system_clock());
        must(run_migrations(e, std::nullopt, kTs));
        LocalStore p(must(open_plain(plain)), system_clock());
        must(run_migrations(p, std::nullopt, kTs));
    }

    const double open_enc = mean_open_ms([&] { return open_encrypted_db(encrypted, key); });
    const double open_plain_ms = mean_open_ms([&] { return open_plain(plain); });

    LocalStore e(must(open_encrypted_db(encrypted, key)), system_clock());
    LocalStore p(must(open_plain(plain)), system_clock());
    const double sale_enc = mean_sale_ms(e);
    const double sale_plain = mean_sale_ms(p);

    fmt::print("open, mean of {}:           encrypted {:.3f} ms, plain {:.3f} ms, ratio {:.2f}\n", kOpens, open_enc,
               open_plain_ms, open_enc / open_plain_ms);
    fmt::print("sale transaction, mean of {}: encrypted {:.3f} ms, plain {:.3f} ms, ratio {:.2f}\n", kSales, sale_enc,
               sale_plain, sale_enc / sale_plain);

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
