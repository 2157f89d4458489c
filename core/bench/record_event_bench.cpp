// A sale as the front end records it (the parked cart saved, then the event with five lines, one payment and the
// cart it completes), against the floor of the same database: one single-row insert transaction under the same
// connection settings (WAL, synchronous FULL); and the same sale's rows written without checks or sealing, which
// tells the cost of its pages from the journal's own; and append_event with the library's automatic checkpoint
// inside the commit, as the till had it before it checkpointed when idle. The same sale is also sent through
// pos-harness, the till's real set-up and dispatcher, as save_cart and record_event, beside the floor of its pipes:
// a line sent to `cat` and read back. They all run in turn, sale by sale, so a change in the machine's load touches
// them alike; a warm-up comes first. Between two sales the in-process till checkpoints as an idle till does; the
// harness is left idle (untimed) every ten sales, long enough for its own idle checkpoint. The log pages each
// commit writes are counted too.
//   record_event_bench [sales]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/bench/bench_util.h"
#include "core/src/db.h"
#include "core/src/store.h"
#include "src/tests/harness_client.h"

namespace {

using namespace pos;
using namespace pos::bench;
namespace fs = std::filesystem;

constexpr int kWarmup = 30;
// The harness's main loop looks for idleness this often; it is told that 20 ms without a command is idle.
constexpr int IDLE_TICK_MS = 100;

PendingCart cart_of(int64_t n) {
    return {fmt::format("cart-{}", n), "A", "user-1",
            Json{{"lines", Json::array({{{"product_id", "p1"}, {"qty_milli", 1000}}})}, {"n", n}}, ""};
}

Json draft_wire(const EventDraft& d) {
    Json projections = Json::array();
    for (const auto& p : d.projections) projections.push_back({{"table", p.table}, {"row", p.row}});
    return {{"expected_head_seq", d.expected_head_seq}, {"event_id", d.event_id}, {"type", d.type},
            {"schema_version", d.schema_version}, {"user_id", *d.user_id}, {"payload", d.payload},
            {"projections", projections}, {"complete_cart_id", *d.complete_cart_id}};
}

Json cart_wire(const PendingCart& c) {
    return {{"cart_id", c.cart_id}, {"slot", c.slot}, {"cashier_user_id", *c.cashier_user_id}, {"data", c.data},
            {"updated_at", c.updated_at}};
}

LocalStore open_store(const fs::path& path, const KeyBytes& key) {
    LocalStore store(must(open_encrypted_db(path, key)), system_clock());
    must(run_migrations(store, std::nullopt, format_timestamp(store.clock().now_ms())));
    return store;
}

// The floor: one row of the envelope's size in one IMMEDIATE transaction.
Status insert_one_row(LocalStore& store, int64_t n, const std::string& body) {
    return store.in_transaction(TxMode::Immediate, [&]() -> Status {
        auto stmt = store.cached("INSERT INTO floor_rows (n, body) VALUES (?1, ?2)");
        if (!stmt) return fail(stmt.error());
        if (auto b = (*stmt)->bind_all(n, std::string_view(body)); !b) return b;
        return (*stmt)->run();
    });
}

// The rows a recording writes (outbox row, fact rows, the cart removed, the head moved) with no check, no canonical
// text, hash or signature: what the pages alone cost.
Status write_rows_unsealed(LocalStore& store, const Identity& id, const EventDraft& d, int64_t seq,
                           const std::string& envelope) {
    return store.in_transaction(TxMode::Immediate, [&]() -> Status {
        const std::string time = format_timestamp(store.clock().now_ms()), hash(64, 'h'), signature(88, 's');
        auto outbox = store.cached(
            "INSERT INTO local_outbox (seq, event_id, type, schema_version, user_id, device_time, envelope, "
            "prev_hash, hash, signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        if (!outbox) return fail(outbox.error());
        if (auto b = (*outbox)->bind_all(seq, d.event_id, d.type, d.schema_version, *d.user_id, time, envelope, hash,
                                         hash, signature);
            !b)
            return b;
        if (auto ran = (*outbox)->run(); !ran) return ran;
        for (const auto& p : d.projections) {
            Json row = p.row;
            row.update({{"event_id", d.event_id}, {"user_id", *d.user_id}, {"register_id", id.register_id},
                        {"device_time", time}, {"event_seq", seq}, {"tenant_id", id.tenant_id}});
            if (p.table == "sales_sales") row["store_id"] = id.store_id;
            std::string names, marks;
            for (const auto& [name, value] : row.items()) {
                names += (names.empty() ? "" : ", ") + name;
                marks += (marks.empty() ? "?" : ", ?");
            }
            auto insert = store.cached(fmt::format("INSERT INTO {} ({}) VALUES ({})", p.table, names, marks));
            if (!insert) return fail(insert.error());
            int index = 0;
            for (const auto& [name, value] : row.items()) {
                if (auto b = (*insert)->bind_value(++index, json_to_sql(value)); !b) return b;
            }
            if (auto ran = (*insert)->run(); !ran) return ran;
        }
        if (auto s = delete_pending_cart(store, *d.complete_cart_id); !s) return s;
        return set_state(store, "chain_head", ChainHead{seq, hash}, time);
    });
}

// pos-harness on a data folder prepared as enrolment leaves it: database key and device key in the vault, the
// identity attached. Its main loop is told that 20 ms without a command is idle.
class HarnessTill {
public:
    // `identity` is the register's, but for the key made from `seed`.
    HarnessTill(const fs::path& dir, Identity identity, const std::array<uint8_t, 32>& seed) {
        // The vault's master secret where the harness will look for it.
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        const fs::path root = dir / "Quillabrook";
        const UserKeyProtector protector;
        const KeyBytes db_key = must(get_or_create_db_key(root / "keys", protector));
        KeyBytes device{};
        std::copy(seed.begin(), seed.end(), device.begin());
        must(write_protected_key(root / "keys", DEVICE_KEY_ENTRY, protector, device));
        const SigningKey key = must(SigningKey::from_seed(seed));
        identity.public_key_b64 = key.public_key_b64();
        identity.genesis_hash = compute_genesis_hash(identity.tenant_id, identity.register_id, identity.public_key_b64);
        {
            LocalStore store = open_store(root / "pos.db", db_key);
            must(attach_identity(store, identity));
        }
        harness_.emplace(dir, std::vector<std::string>{"POS_HARNESS_IDLE_MS=20"});
    }

    // Sends one call and waits for its answer, which must be a success.
    void call(const std::string& line) { call_checked(*harness_, line); }

    // The same pipes and the same reading with nothing behind them: `cat` sends each line back as it comes.
    void echo(const std::string& line) { call_checked(echo_, line); }

private:
    static void call_checked(pos::testing::Harness& program, const std::string& line) {
        program.send_line(line);
        const std::string answer = program.read_line();
        if (!answer.starts_with("{\"ok\"")) {
            std::fprintf(stderr, "pos-harness: %s\n", answer.c_str());
            std::exit(1);
        }
    }

    // Started first and ended last: the harness holds a copy of the echo's input, which must close before it.
    pos::testing::Harness echo_{fs::temp_directory_path(), {}, "-", "/bin/cat"};
    std::optional<pos::testing::Harness> harness_;
};

double since_us(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

template <typename F>
double timed_us(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return since_us(start);
}

// Log pages the last commit on `store` added, `before` being the count before it (a log that began afresh
// counts from zero).
int pages_added(const LocalStore& store, int before) {
    const int after = store.wal_pages();
    return after >= before ? after - before : after;
}

struct Figures {
    double min, median, p99, max;
};

Figures figures(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
    return {samples.front(), at(0.5), at(0.99), samples.back()};
}

void print_row(const char* what, const Figures& f) {
    fmt::print("{:<40} {:9.0f} {:9.0f} {:9.0f} {:9.0f}\n", what, f.min, f.median, f.p99, f.max);
}

void set_env(const fs::path& dir, const char* name) {
    const fs::path path = dir / name;
    fs::create_directories(path);
    ::setenv(name, path.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    const int sales = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    std::string tmpl = (fs::temp_directory_path() / "pos-record-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    // The vault's master secret and the harness's data folder stay inside the bench's own folder.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "LOCALAPPDATA"}) set_env(dir, name);
    const fs::path harness_dir = dir / "LOCALAPPDATA";

    KeyBytes db_key{};
    must(winsys::random_bytes(db_key));
    LocalStore floor = open_store(dir / "floor.db", db_key);
    must(floor.exec("CREATE TABLE floor_rows (n integer PRIMARY KEY, body text NOT NULL)"));
    auto [journal, key, identity] = enrolled_store(dir / "journal.db", db_key);
    LocalStore rows = enrolled_store(dir / "rows.db", db_key).store;
    // As before: the library's automatic checkpoint, which runs inside the commit that crosses 1 000 log pages.
    LocalStore checkpointing = enrolled_store(dir / "checkpointing.db", db_key).store;
    sqlite3_wal_autocheckpoint(checkpointing.handle(), 1'000);
    std::optional<HarnessTill> harness;
    if (fs::exists(POS_HARNESS_EXE)) {
        std::array<uint8_t, 32> seed{};
        must(winsys::random_bytes(seed));
        harness.emplace(harness_dir, identity, seed);
    }

    std::vector<double> floor_us, rows_us, in_commit_us, cart_us, event_us, sale_us;
    std::vector<double> h_pipe_us, h_ping_us, h_cart_us, h_event_us, h_sale_us;
    std::vector<double> floor_pages_n, rows_pages_n, cart_pages_n, event_pages_n;  // log pages of each commit
    const std::string envelope_sized(1500, 'e');
    for (int64_t n = 0; n < kWarmup + sales; ++n) {
        const bool counted = n >= kWarmup;
        const PendingCart cart = cart_of(n);
        const EventDraft draft = sale_draft(n, cart.cart_id);

        const int floor_before = floor.wal_pages();
        const double f = timed_us([&] { must(insert_one_row(floor, n, envelope_sized)); });
        const int floor_pages = pages_added(floor, floor_before);
        must(save_pending_cart(rows, cart));
        const int rows_before = rows.wal_pages();
        const double r = timed_us([&] { must(write_rows_unsealed(rows, identity, draft, n + 1, envelope_sized)); });
        const int rows_pages = pages_added(rows, rows_before);
        must(checkpoint_when_idle(rows));
        must(save_pending_cart(checkpointing, cart));
        const double ic = timed_us([&] { must(append_event(checkpointing, key, draft)); });
        const int cart_before = journal.wal_pages();
        const double c = timed_us([&] { must(save_pending_cart(journal, cart)); });
        const int cart_pages = pages_added(journal, cart_before);
        const double e = timed_us([&] { must(append_event(journal, key, draft)); });
        const int event_pages = pages_added(journal, cart_before + cart_pages);
        must(checkpoint_when_idle(journal));  // the idle moment between two sales
        if (counted) {
            floor_us.push_back(f);
            rows_us.push_back(r);
            in_commit_us.push_back(ic);
            cart_us.push_back(c);
            event_us.push_back(e);
            sale_us.push_back(c + e);
            floor_pages_n.push_back(floor_pages);
            rows_pages_n.push_back(rows_pages);
            cart_pages_n.push_back(cart_pages);
            event_pages_n.push_back(event_pages);
        }
        if (harness) {
            const std::string save_line = Json{{"cmd", "save_cart"}, {"args", {{"cart", cart_wire(cart)}}}}.dump();
            const std::string record_line =
                Json{{"cmd", "record_event"}, {"args", {{"draft", draft_wire(draft)}}}}.dump();
            const double pipe = timed_us([&] { harness->echo(R"({"ok":[]})"); });
            const double hp = timed_us([&] { harness->call(R"({"cmd":"monitors","args":{}})"); });
            const double hc = timed_us([&] { harness->call(save_line); });
            const double he = timed_us([&] { harness->call(record_line); });
            if (n % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(3 * IDLE_TICK_MS / 2));
            if (counted) {
                h_pipe_us.push_back(pipe);
                h_ping_us.push_back(hp);
                h_cart_us.push_back(hc);
                h_event_us.push_back(he);
                h_sale_us.push_back(hc + he);
            }
        }
    }
    harness.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);

    fmt::print("a sale (cart save + event of 5 lines, 1 payment, completed cart): {} counted after {} warm-up\n",
               sales, kWarmup);
    fmt::print("{:<40} {:>9} {:>9} {:>9} {:>9}\n", "microseconds", "min", "median", "p99", "max");
    const Figures fl = figures(floor_us), ev = figures(event_us);
    print_row("floor: one-row insert transaction", fl);
    const Figures raw = figures(rows_us);
    print_row("the sale's rows written unsealed", raw);
    print_row("save_pending_cart", figures(cart_us));
    print_row("append_event", ev);
    print_row("sale in process (cart + event)", figures(sale_us));
    print_row("append_event, checkpoint in the commit", figures(in_commit_us));
    fmt::print("append_event median / floor median: {:.2f}   append_event p99 / median: {:.2f} (the floor's own: {:.2f})\n",
               ev.median / fl.median, ev.p99 / ev.median, fl.p99 / fl.median);
    fmt::print("append_event median / its rows unsealed: {:.2f}   rows unsealed / floor: {:.2f}\n",
               ev.median / raw.median, raw.median / fl.median);
    fmt::print("log pages a commit writes (median): floor {:.0f}, rows unsealed {:.0f}, save_pending_cart {:.0f}, "
               "append_event {:.0f}\n",
               figures(floor_pages_n).median, figures(rows_pages_n).median, figures(cart_pages_n).median,
               figures(event_pages_n).median);
    if (!h_event_us.empty()) {
        const Figures hev = figures(h_event_us);
        print_row("pipe round trip floor (cat)", figures(h_pipe_us));
        print_row("pos-harness round trip (monitors)", figures(h_ping_us));
        print_row("pos-harness save_cart", figures(h_cart_us));
        print_row("pos-harness record_event", hev);
        print_row("pos-harness sale (save_cart + record_event)", figures(h_sale_us));
        fmt::print("record_event through pos-harness / append_event, medians: {:.2f}; sales: {:.2f}\n",
                   hev.median / ev.median, figures(h_sale_us).median / figures(sale_us).median);
    } else {
        fmt::print("pos-harness not found at {}: the command path was not measured\n", POS_HARNESS_EXE);
    }
    return 0;
}
