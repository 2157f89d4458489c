// Mutated and deeply nested command calls through the real dispatcher, and mutated command lines through
// pos-harness: every call is answered once, with JSON or the shell's text, no body fails abnormally, and the
// till records as before afterwards. Each part runs for POS_FUZZ_SECONDS (3 in CI); scripts/fuzz.sh runs both for
// longer with a new seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "src/commands.h"
#include "src/tests/command_fixture.h"
#include "src/tests/harness_client.h"
#include "src/tests/quiet_app.h"

namespace pos {
namespace {

using testing::CommandFixture;
using testing::QuietApp;

// Valid calls of every command that stays on this machine: no enrolment, update, printer, drawer or discovery,
// which reach the network or devices.
const std::vector<std::pair<std::string, std::string>>& corpus() {
    // Built on first use and shared by both tests, which draw entries evenly by index. A command
    // may stand twice with other arguments, as query does; that doubles its share of the draws.
    static const std::vector<std::pair<std::string, std::string>> calls = {
        {"app_info", "{}"},
        {"get_identity", "{}"},
        {"chain_head", "{}"},
        {"record_event",
         R"({"draft":{"expected_head_seq":0,"event_id":"e1","type":"treasury.drawer.opened","schema_version":1,)"
         R"("user_id":"u1","payload":{"opening_id":"d1","reason":"x"},"projections":[{"table":)"
         R"("treasury_drawer_openings","row":{"id":"d1","store_id":"store-1","cash_session_id":null,)"
         R"("reason":"x"}}],"complete_cart_id":null}})"},
        {"query", R"({"sql":"SELECT key, value FROM local_sync_state WHERE key = ?1","params":["identity"]})"},
        {"query", R"({"sql":"WITH c AS (SELECT 1 AS x) SELECT count(*) FROM c","params":[]})"},
        {"find_barcode", R"({"code":"6130000000011"})"},
        {"search_products", R"({"text":"marteau","limit":12})"},
        {"save_cart", R"({"cart":{"cart_id":"c1","slot":"A","cashier_user_id":null,"data":{"lines":[1,{"q":2}]},)"
                      R"("updated_at":"2026-03-01T08:05:09.042Z"}})"},
        {"discard_cart", R"({"cartId":"c1"})"},
        {"list_carts", "{}"},
        {"set_ui_state", R"({"key":"ui:lang","value":{"a":[1,"é"]}})"},
        {"check_pin", R"({"userId":"u1","pin":"1234","maxAttempts":5})"},
        {"sync_status", "{}"},
        {"sync_now", "{}"},
        {"report_presence", R"({"currentUserId":"u1","openCashSessionId":null,"hardware":{"printer":"ok"}})"},
        {"training_enter", "{}"},
        {"training_exit", "{}"},
        {"diagnostics_report", "{}"},
        {"monitors", "{}"},
        {"customer_display_update", R"({"payload":{"total":100}})"},
        {"customer_display_open", R"({"screenIndex":0})"},
    };
    return calls;
}

// The match is exact. A name whose letter case was flipped passes, because command lookup is
// case-sensitive as well and finds nothing under it. A new command that reaches the network or a
// device must be listed here as well as kept out of the corpus.
bool reaches_outside(const std::string& name) {
    for (const char* outside : {"enroll_register", "check_update", "install_update", "print_raster", "open_drawer",
                                "discover_printers", "export_support_report", "prerequisite_checks"})
        if (name == outside) return true;
    return false;
}

// One generator drives every choice, the corpus entry included, so with the same seed and standard
// library a run repeats the same calls in the same order. The time budget only decides how far
// along that sequence it gets. An added or removed pick() shifts everything drawn after it.
class Mutator {
public:
    explicit Mutator(uint64_t seed) : random_(seed) {}

    // Applies one to three changes, each to the result of the one before. Some changes do nothing
    // (an erase of zero bytes, a search that finds no colon), so unaltered calls also get through.
    std::string mutate(std::string text) {
        const int rounds = 1 + pick(3);
        for (int i = 0; i < rounds; ++i) text = mutate_once(std::move(text));
        return text;
    }
    std::string mutate_name(std::string name) {
        // Nineteen names in twenty stay whole, so that most calls reach a command body instead of
        // ending as unknown names.
        if (pick(20) != 0) return name;
        // Flipping bit 0x20 changes a letter's case, "app_info" to "App_info" for example. The
        // other branch appends one printable ASCII character, from the blank (0x20) up to 0x7E.
        if (pick(2) == 0 && !name.empty()) name[pick(static_cast<int>(name.size()))] ^= 0x20;
        else name += static_cast<char>(' ' + pick(95));
        return name;
    }
    // Gives 0 to n - 1. n must be at least 1, since the distribution needs its lower bound not to
    // exceed its upper one.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

private:
    std::string mutate_once(std::string text) {
        // A position from 0 to size() inclusive. The end is valid for insert, erase, substr and
        // find, and an empty text yields pick(1), which is 0.
        const auto at = [&] { return static_cast<size_t>(pick(static_cast<int>(text.size()) + 1)); };
        switch (pick(8)) {
            case 0:
                // at() may give size() itself, which the modulo folds back to byte 0. Flipping one
                // bit can also leave a control byte or broken UTF-8 behind.
                if (!text.empty()) text[at() % text.size()] ^= static_cast<char>(1 << pick(8));
                return text;
            case 1: return text.insert(at(), 1, static_cast<char>(pick(256)));
            case 2: {
                const size_t from = at();
                // Removes up to seven bytes; erase stops at the end of the text, so a start at
                // size() removes nothing.
                return text.erase(from, static_cast<size_t>(pick(8)));
            }
            // Cuts the text short anywhere: position 0 leaves it empty, position size() leaves it
            // whole.
            case 3: return text.substr(0, at());
            // One nesting in four is 100,000 levels deep, enough to exhaust the stack of code that
            // recurses once per level without a limit. The others have 0 to 399 levels.
            case 4: return nest(text, pick(4) == 0 ? 100'000 : static_cast<size_t>(pick(400)));
            case 5: return text.insert(at(), interesting_value());
            case 6: {  // a value somewhere replaced by one of another kind
                // The search starts at a random place so that later members are hit too. The value
                // is taken to end at the first comma or closing brace, whatever it is: in
                // {"a":[1,2]} only "[1" is replaced, and with null the text becomes {"a":null,2]}.
                // Both well-formed and broken JSON come out of this.
                const size_t colon = text.find(':', at());
                if (colon == std::string::npos) return text;
                size_t end = colon + 1;
                while (end < text.size() && text[end] != ',' && text[end] != '}') ++end;
                return text.replace(colon + 1, end - colon - 1, interesting_value());
            }
            default: {  // a member given twice
                // The pair goes in front of the existing members, so save_cart's arguments then
                // hold "cart" twice and query's hold "sql" twice. An empty object becomes
                // {"cart":1,"sql":null,} with a trailing comma, which is not valid JSON.
                const size_t brace = text.find('{');
                if (brace == std::string::npos) return text;
                return text.insert(brace + 1, R"("cart":1,"sql":null,)");
            }
        }
    }
    std::string nest(const std::string& inner, size_t depth) {
        // Chosen once for the whole nest so that the closers match the openers: depth 2 around 1
        // gives [[1]] or {"k":{"k":1}}.
        const bool arrays = pick(2) == 0;
        std::string out;
        for (size_t i = 0; i < depth; ++i) out += arrays ? "[" : R"({"k":)";
        out += inner;
        for (size_t i = 0; i < depth; ++i) out += arrays ? "]" : "}";
        return out;
    }
    std::string interesting_value() {
        // Values at the edges of what readers accept: 2^32 is one past the unsigned 32-bit range,
        // 2^64 one past the unsigned 64-bit range, and -9223372036854775809 one below the signed
        // 64-bit minimum. Beside them stand a lone surrogate escape, bytes that are not UTF-8, and
        // SQL inside a string.
        static const char* values[] = {
            "null", "true", "-1", "0", "4294967296", "18446744073709551616", "-9223372036854775809", "1e308", "1.5",
            "-0", R"("")", R"("\ud800")", "\"\xff\xfe\"", R"("x'00'")", "[]", "{}", R"([[[[[[]]]]]])",
            R"({"kind":"simulated","path":"/tmp"})", R"("; DROP TABLE local_outbox; --")"};
        return values[pick(static_cast<int>(std::size(values)))];
    }

    std::mt19937_64 random_;
};

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    // Unset and empty both give the fallback. Text that does not start with a number reads as 0,
    // and digits followed by other text count up to that text.
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// What the shell accepts as an answer: a result or a command error as JSON, or a refusal text of its own.
void expect_sound_answer(CommandReply::Kind kind, const std::string& text, const std::string& call) {
    // Both texts are looked for before refusals are let through, because a body that threw is
    // answered with a refusal too: "command app_info failed abnormally".
    EXPECT_NE(text, "command dropped without an answer") << call;
    EXPECT_EQ(text.find("failed abnormally"), std::string::npos) << call;
    // A refusal is plain text, which the JSON check below would reject.
    if (kind == CommandReply::Kind::Refusal) return;
    const auto parsed = parse_json_strict(text);
    ASSERT_TRUE(parsed) << call << " → " << text.substr(0, 200);
    if (kind == CommandReply::Kind::Error) {
        ASSERT_TRUE(parsed->is_object() && parsed->contains("code") && (*parsed)["code"].is_string()) << text;
    }
}

TEST(DispatcherFuzz, MutatedAndNestedCallsAreAnsweredOnceAndLeaveTheTillWorking) {
    const uint64_t seed = env_number("POS_FUZZ_SEED", 1);
    const auto budget = std::chrono::seconds(env_number("POS_FUZZ_SECONDS", 3));
    SCOPED_TRACE(fmt::format("POS_FUZZ_SEED={}", seed));
    CommandFixture f;
    QuietApp app;
    Mutator mutator(seed);
    size_t calls = 0;
    {
        // Lives in a block of its own so that it is gone before the store is checked below: a task
        // still running finishes before its context goes, and so cannot write during those checks.
        CommandContext context{app, &f.state()};
        const auto end = std::chrono::steady_clock::now() + budget;
        while (std::chrono::steady_clock::now() < end) {
            const auto& [valid_name, valid_args] = corpus()[mutator.pick(static_cast<int>(corpus().size()))];
            const std::string name = mutator.mutate_name(valid_name);
            if (reaches_outside(name)) continue;
            const std::string args = mutator.mutate(valid_args);
            std::atomic<int> answers{0};
            CommandReply::Kind kind{};
            std::string text;
            CommandReply reply([&](CommandReply::Kind k, const std::string& t) {
                kind = k;
                text = t;
                // Counted last. The waiting loop looks at kind and text only after seeing a
                // non-zero count, and the atomic increment makes the writes before it visible to
                // that thread.
                ++answers;
            });
            CommandCall call{"main", name, args};
            if (!dispatch_command(context, call, reply)) continue;  // not a command: the shell answers
            // Waits up to 1000 times 5 ms, five seconds in all, for commands that answer from
            // another thread. On a timeout the count stays 0 and the assertion below fails.
            for (int i = 0; i < 1000 && answers == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++calls;
            const std::string shown = name + " " + args.substr(0, 120);
            ASSERT_EQ(answers, 1) << shown;
            expect_sound_answer(kind, text, shown);
            // An ASSERT inside expect_sound_answer leaves only that helper, so the loop has to
            // look for the failure itself. Stopping here keeps the report to the one call that
            // failed.
            if (::testing::Test::HasFailure()) break;
        }
    }
    // Guards against a run that proves nothing because nearly every call was skipped or unknown.
    EXPECT_GT(calls, 100u);

    // The store still records, lists and reads.
    const ChainHead head = chain_head(f.state()).value();
    // The corpus holds record_event, so the head may have moved during the run. The sale is
    // therefore drafted on the head just read, and its number is checked relative to it.
    auto recorded = record_event(f.state(), testing::sale_draft(head.seq, "after-fuzz"));
    ASSERT_TRUE(recorded) << recorded.error().code;
    EXPECT_EQ(recorded->seq, head.seq + 1);
    EXPECT_TRUE(list_carts(f.state()));
}

// Mutated lines through the harness's own reading, for the same budget as the calls in process and at least 200
// lines: one answer per line, and a clean exit at the end.
TEST(DispatcherFuzz, MutatedCommandLinesThroughTheHarness) {
    const uint64_t seed = env_number("POS_FUZZ_SEED", 1);
    const auto budget = std::chrono::seconds(env_number("POS_FUZZ_SECONDS", 3));
    SCOPED_TRACE(fmt::format("POS_FUZZ_SEED={}", seed));
    testing::TempDir dir;
    testing::Harness h(dir.path(), {"XDG_RUNTIME_DIR=" + (dir.path() / "runtime").string()});
    Mutator mutator(seed);
    const auto started = std::chrono::steady_clock::now();
    const auto spent = [&] { return std::chrono::steady_clock::now() - started; };
    int i = 0;
    // Goes on until both limits are met: a budget of 0 still makes 200 passes, and a long budget
    // goes beyond them. Passes that skip their line count as well.
    for (; i < 200 || spent() < budget; ++i) {
        const auto& [name, args] = corpus()[mutator.pick(static_cast<int>(corpus().size()))];
        // Here the whole request is mutated, envelope and id included, so the harness also meets
        // lines it cannot read as a request. The doubled braces are fmt's way of writing single
        // ones.
        std::string line = mutator.mutate(fmt::format(R"({{"cmd":"{}","args":{},"id":{}}})", name, args, i));
        // A mutation can insert a newline byte, which would split one request into two lines and
        // put answers out of step with questions.
        std::replace(line.begin(), line.end(), '\n', ' ');
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank lines are skipped, unanswered
        // The command is read back from the mutated line, since the mutation may have changed it.
        // A line that does not parse is sent all the same and must be answered too.
        const auto call = parse_json_strict(line);
        if (call && call->is_object() && call->contains("cmd") && (*call)["cmd"].is_string() &&
            reaches_outside((*call)["cmd"].get<std::string>()))
            continue;
        h.send_line(line);
        const std::string answer = h.read_line();
        // Without an answer the pairing of lines and answers is lost, so the test ends here.
        ASSERT_FALSE(answer.empty()) << line.substr(0, 200);
        EXPECT_TRUE(parse_json_strict(answer)) << answer.substr(0, 200);
        EXPECT_EQ(answer.find("failed abnormally"), std::string::npos) << line.substr(0, 200);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GE(i, 200);
    EXPECT_GE(spent(), budget);
    EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace pos
