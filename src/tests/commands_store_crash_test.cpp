// The till killed at random moments while it records, then started again: set-up always succeeds, the journal
// verifies, and no event whose answer was received is missing. The moments come from a fixed seed, so a failure
// shows again on the next run.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "build_config.h"
#include "core/tests/chain_verifier.h"
#include "src/tests/enrolled_till.h"

namespace pos {
namespace {

using pos::testing::EnrolledTill;
using pos::testing::Harness;
using ojson = nlohmann::ordered_json;

TEST_F(EnrolledTill, KilledAtRandomMomentsWhileRecordingItLosesNoAcknowledgedEvent) {
    winsys::ignore_broken_pipe();  // writing to a killed harness fails instead of ending this test
    ASSERT_EQ(harness->finish(), 0);
    const std::vector<std::string> env{"POS_HARNESS_SERVER_URL=" + server.base_url(),
                                       "POS_HARNESS_CA_FILE=" + server.ca_file()};
    std::mt19937 random(20'261'226);
    std::uniform_int_distribution<int> kill_after_ms(0, 700);
    std::vector<std::string> acknowledged;
    int next_event = 0;
    for (int round = 0; round < 10; ++round) {
        Harness h(dir.path(), env);
        const auto after = std::chrono::milliseconds(kill_after_ms(random));
        std::thread killer([&h, after] {
            std::this_thread::sleep_for(after);
            ::kill(h.pid(), SIGKILL);
        });
        // Records one event after the other until the answers stop; a killed start answers nothing at all.
        const ojson head = h.call("chain_head");
        int64_t seq = head.contains("ok") ? head["ok"]["seq"].get<int64_t>() : -1;
        while (seq >= 0) {
            const std::string id = fmt::format("ev-{}", next_event++);
            const ojson answer = h.call("record_event", {{"draft", draft(seq, id)}});
            if (answer.is_null()) break;
            ASSERT_TRUE(answer.contains("ok")) << "round " << round << ": " << answer.dump();
            acknowledged.push_back(id);
            seq = answer["ok"]["seq"].get<int64_t>();
        }
        killer.join();
        EXPECT_EQ(h.finish(), 128 + SIGKILL) << "round " << round;
    }
    ASSERT_FALSE(acknowledged.empty());

    Harness last(dir.path(), env);
    EXPECT_EQ(last.call("app_info")["ok"]["enrolled"], true);
    const ojson head = last.call("chain_head")["ok"];
    EXPECT_EQ(last.finish(), 0);

    LocalStore live = open_live();
    const auto rows = verifier::read_outbox(live.handle());
    EXPECT_EQ(verifier::verify_chain(rows,
                                     {build_config::genesis_label, identity["tenant_id"].get<std::string>(),
                                      identity["register_id"].get<std::string>(),
                                      identity["public_key_b64"].get<std::string>()},
                                     verifier::Head{head["seq"].get<int64_t>(), head["hash"].get<std::string>()}),
              std::nullopt);
    std::set<std::string> recorded;
    for (const auto& row : rows) recorded.insert(row.event_id);
    for (const auto& id : acknowledged) EXPECT_TRUE(recorded.contains(id)) << id;
}

}  // namespace
}  // namespace pos
