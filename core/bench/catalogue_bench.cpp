// The catalogue at several sizes (every product one barcode, every other one a second), loaded in pulled pages of
// 500 products as the sync thread applies them, on a connection of its own: the time a page holds the write lock,
// while loading and when a page of existing products comes again; then the barcode lookup and a two-word prefix
// search (limit 12), each beside a plain SQLite baseline built on the same rows: the same database exported
// unencrypted, running the same two statements prepared once, with the same page cache. The two are timed in turn, query by query.
// The lookups run first on the caches the load and the export left, then again once both caches have settled, each
// with the pages it read from its file.
//   catalogue_bench [products ...]      (default 10000 100000; by hand also 1000000)
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "core/bench/bench_util.h"
#include "core/bench/catalogue_rows.h"
#include "core/src/db.h"
#include "core/src/store.h"

namespace fs = std::filesystem;
using namespace pos;
using namespace pos::bench;

namespace {

constexpr int kLookups = 5'000;
constexpr int kSettlingLookups = 50'000;
constexpr int kSearches = 2'000;
constexpr int kUpdatePages = 20;

struct Summary {
    double median, p99, max;
};
Summary summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
    return {at(0.5), at(0.99), samples.back()};
}

// The pages the connection read from its file since the last call: each is a decryption on the encrypted side.
int64_t pages_read(LocalStore& db) {
    int current = 0, highest = 0;
    sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
    return current;
}

void print(const std::string& what, const Summary& s, const char* unit = "ms", double scale = 1) {
    fmt::print("  {:<46} median {:9.3f} {}   p99 {:9.3f} {}   max {:9.3f} {}\n", what, s.median * scale, unit,
               s.p99 * scale, unit, s.max * scale, unit);
}

// The baseline: the same database written out unencrypted, queried with the same statements through nothing but
// prepared statements (no identity, no folding of the search text).
struct PlainBaseline {
    LocalStore db;
    CachedStatement lookup, search;
};

constexpr const char* kLookupSql =
    "SELECT b.product_id, b.packaging_id, b.code FROM catalog_barcodes b "
    "JOIN catalog_products p ON p.tenant_id = b.tenant_id AND p.id = b.product_id "
    "WHERE b.tenant_id = ?1 AND b.code = ?2 AND b.deleted_at IS NULL AND p.deleted_at IS NULL AND p.is_active = 1";
constexpr const char* kSearchSql =
    "SELECT product_id FROM catalog_products_fts WHERE catalog_products_fts MATCH ?1 ORDER BY rank LIMIT ?2";

PlainBaseline build_baseline(LocalStore& store, const fs::path& path) {
    // Attached with an empty key, the file is not encrypted.
    auto attach = must(store.prepare("ATTACH DATABASE ?1 AS plain KEY ''"));
    must(attach.bind(1, path.string()));
    must(attach.run());
    must(store.exec("SELECT sqlcipher_export('plain'); DETACH DATABASE plain"));
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        die(db_error(raw));
    }
    LocalStore plain(DbHandle(raw), system_clock());
    must(plain.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL"));
    must(size_live_page_cache(plain));
    auto lookup = must(plain.cached(kLookupSql));
    auto search = must(plain.cached(kSearchSql));
    return PlainBaseline{std::move(plain), std::move(lookup), std::move(search)};
}

struct SizeFigures {
    int products;
    double load_s;
    Summary update_page;
};

SizeFigures run_size(const fs::path& dir, int products) {
    const fs::path folder = dir / fmt::format("n{}", products);
    fs::create_directories(folder);
    KeyBytes key{};
    must(winsys::random_bytes(key));
    LocalStore store = enrolled_store(folder / "pos.db", key).store;
    must(size_live_page_cache(store));
    // The pages go through a second connection opened as the sync thread opens its own (the library's page cache:
    // the catalogue-sized one made loading slower there); the commands' connection answers the lookups and searches
    // and, as on the till's idle tick, checkpoints between pages.
    LocalStore sync(must(open_encrypted_db(folder / "pos.db", key)), system_clock());

    std::vector<double> load_pages;
    const double load_start = now_ms();
    for (int first = 0; first < products; first += kPage) {
        const Json page = page_of(first, 1);
        const double start = now_ms();
        must(apply_pull_batch(sync, page, fmt::format("load-{}", first)));
        load_pages.push_back(now_ms() - start);
        must(checkpoint_when_idle(store));
    }
    const double load_s = (now_ms() - load_start) / 1000.0;

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any_product(0, products - 1);
    std::vector<double> update_pages;
    for (int n = 0; n < kUpdatePages; ++n) {
        const Json page = page_of((any_product(rng) / kPage) * kPage, 2 + n);
        const double start = now_ms();
        must(apply_pull_batch(sync, page, fmt::format("update-{}", n)));
        update_pages.push_back(now_ms() - start);
    }
    must(checkpoint_when_idle(store));

    PlainBaseline plain = build_baseline(store, folder / "plain.db");
    struct Lookups {
        std::vector<double> encrypted, plain;
        int64_t encrypted_pages = 0, plain_pages = 0;
    };
    const auto look_up = [&](int count) {
        Lookups out;
        pages_read(store);
        pages_read(plain.db);
        for (int n = 0; n < count; ++n) {
            const int i = any_product(rng);
            const std::string code = code_of(i, i % 2 == 0 ? n % 2 : 0);
            double start = now_ms();
            const auto hit = must(lookup_barcode(store, code));
            out.encrypted.push_back(now_ms() - start);
            if (!hit) die(CoreError::invalid_request("barcode not found: " + code));
            out.encrypted_pages += pages_read(store);
            start = now_ms();
            must(plain.lookup->reset());
            must(plain.lookup->bind_all(kTenant, code));
            if (!must(plain.lookup->step())) die(CoreError::invalid_request("baseline barcode not found: " + code));
            const std::string product_id = plain.lookup->column_text(0);
            out.plain.push_back(now_ms() - start);
            out.plain_pages += pages_read(plain.db);
        }
        return out;
    };
    const Lookups first = look_up(kLookups);
    std::vector<double> searches, plain_searches;
    size_t empty = 0;
    for (int n = 0; n < kSearches; ++n) {
        const int i = any_product(rng);
        const std::string text = fmt::format("{} {}", noun(i).substr(0, 4), quality(i).substr(0, 3));
        double start = now_ms();
        const auto hits = must(search_catalogue(store, text, 12));
        searches.push_back(now_ms() - start);
        if (hits.empty()) ++empty;
        std::string match;
        for (const auto& term : fts_terms(normalize_search_text(text))) match += (match.empty() ? "" : " AND ") + term;
        start = now_ms();
        must(plain.search->reset());
        must(plain.search->bind_all(match, int64_t{12}));
        std::vector<std::string> found;
        while (must(plain.search->step())) found.push_back(plain.search->column_text(0));
        plain_searches.push_back(now_ms() - start);
    }

    // Then again once both caches have settled, as on a till whose cache no other connection's commit has emptied
    // for a while (such a commit empties it).
    look_up(kSettlingLookups);
    const Lookups settled = look_up(kLookups);

    // The log as well: the sync connection's commits are checkpointed only by the backstop.
    const auto db_mib =
        static_cast<double>(fs::file_size(folder / "pos.db") + fs::file_size(folder / "pos.db-wal")) / (1 << 20);
    fmt::print("{} products, {} barcodes: loaded in {:.1f} s ({} pages of {}), {:.0f} MiB with its log\n", products,
               products + (products + 1) / 2, load_s, load_pages.size(), kPage, db_mib);
    print("500-product page while loading (lock held)", summarize(load_pages));
    print("500-product page on the full catalogue (lock)", summarize(update_pages));
    const Summary l = summarize(first.encrypted), pl = summarize(first.plain);
    const Summary s = summarize(searches), ps = summarize(plain_searches);
    const Summary sl = summarize(settled.encrypted), spl = summarize(settled.plain);
    const auto per_lookup = [](int64_t pages) { return static_cast<double>(pages) / kLookups; };
    print("find_barcode", l, "us", 1000);
    print("  plain SQLite baseline", pl, "us", 1000);
    fmt::print("  pages read per lookup {:.2f}, baseline {:.2f}\n", per_lookup(first.encrypted_pages),
               per_lookup(first.plain_pages));
    print("search_products (two-word prefix, limit 12)", s, "us", 1000);
    print("  plain SQLite FTS5 baseline", ps, "us", 1000);
    fmt::print("  lookup / baseline {:.2f}   search / baseline {:.2f} (medians)\n", l.median / pl.median,
               s.median / ps.median);
    print(fmt::format("find_barcode after {} more", kSettlingLookups), sl, "us", 1000);
    print("  plain SQLite baseline", spl, "us", 1000);
    fmt::print("  pages read per lookup {:.2f}, baseline {:.2f}; lookup / baseline {:.2f} (medians)\n",
               per_lookup(settled.encrypted_pages), per_lookup(settled.plain_pages), sl.median / spl.median);
    if (empty) fmt::print("  searches without a hit: {}\n", empty);
    return {products, load_s, summarize(update_pages)};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(kPage, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {10'000, 100'000};
    std::string tmpl = (fs::temp_directory_path() / "pos-catalogue-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;

    std::vector<SizeFigures> all;
    for (const int n : sizes) {
        all.push_back(run_size(dir, n));
        std::error_code ec;
        fs::remove_all(dir / fmt::format("n{}", n), ec);
    }
    // Each size against the smallest and against the one before it: flat figures mean linear growth.
    for (size_t i = 1; i < all.size(); ++i) {
        for (const SizeFigures* small : {&all.front(), &all[i - 1]}) {
            const SizeFigures& big = all[i];
            fmt::print("at {} against {} products: page lock {:.2f}x (median), load per product {:.2f}x\n",
                       big.products, small->products, big.update_page.median / small->update_page.median,
                       (big.load_s / big.products) / (small->load_s / small->products));
            if (i == 1) break;
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
