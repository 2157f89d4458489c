// The dispatcher in process: a body for each command, a body that fails abnormally, and a task that outlives its call.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>

#include "core/tests/test_util.h"
#include "src/commands.h"
#include "src/logging.h"
#include "src/registry.h"
#include "src/startup.h"
#include "src/tests/quiet_app.h"

namespace pos {
namespace {

using testing::QuietApp;

TEST(CommandBodies, EveryRegisteredCommandHasABodyAndEveryBodyARegistration) {
    const Registry& registry = build_ipc_registry();
    // The first loop finds a registered command without a body, the second a body that nobody
    // registered. Either check alone would miss the other mistake.
    for (const auto& command : registry.commands) EXPECT_TRUE(find_command_body(command.name)) << command.name;
    std::set<std::string_view> named;
    for (const auto& [name, body] : command_bodies()) {
        EXPECT_TRUE(registry.command(name)) << name;
        EXPECT_TRUE(body) << name;
        // insert reports false for a name already in the set, which is how a command given two
        // bodies shows.
        EXPECT_TRUE(named.insert(name).second) << name << " twice";
    }
    EXPECT_FALSE(find_command_body("App_info"));
}

TEST(CommandBoundary, AnAbnormalFailureIsLoggedRefusedAndPoisonsTheLockItHeld) {
    testing::TempDir dir;
    testing::ConfigHome config;
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    // Opened before the failure is provoked, so that its record can be read back from this file
    // below.
    const auto log = open_application_log();
    ASSERT_TRUE(log);
    auto state = build_app_state("0.1.2", std::make_shared<UserKeyProtector>());
    ASSERT_TRUE(state) << state.error().message();

    const CommandAnswer answer = run_guarded("app_info", [&]() -> CmdResult<nlohmann::ordered_json> {
        // Held when the exception is thrown. Its release during unwinding is what poisons the
        // lock, so it must stay a named local although nothing reads it.
        auto live = lock_local_db(**state);
        throw std::runtime_error("base perdue en plein vol");
    });
    // The caller gets a fixed text naming the command only; the exception's own message goes to
    // the log.
    EXPECT_EQ(answer.kind, CommandReply::Kind::Refusal);
    EXPECT_EQ(answer.text, "command app_info failed abnormally");
    EXPECT_NE(testing::read_text(*log).find(
                  " ERROR quillabrook_pos arrêt brutal (panique) : commande app_info\nbase perdue en plein vol\n"),
              std::string::npos);

    // The till goes on; commands that need the poisoned lock are refused by the conversion rule.
    QuietApp app;
    CommandContext context{app, state->get()};
    std::string reply_text;
    CommandReply reply([&](CommandReply::Kind, const std::string& text) { reply_text = text; });
    CommandCall call{"main", "app_info", "{}"};
    // True means that the name was recognised and the call answered, even though the answer is an
    // error.
    ASSERT_TRUE(dispatch_command(context, call, reply));
    // Read without waiting, since app_info answers before dispatch_command returns.
    EXPECT_EQ(reply_text, R"({"code":"INVALID_REQUEST","detail":"verrou de base empoisonné"})");
    ::unsetenv("LOCALAPPDATA");
}

TEST(CommandBoundary, ATaskStillRunningFinishesBeforeItsContextGoes) {
    testing::TempDir dir;
    testing::ConfigHome config;
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    auto state = build_app_state("0.1.2", std::make_shared<UserKeyProtector>());
    ASSERT_TRUE(state) << state.error().message();
    QuietApp app(std::chrono::milliseconds(200));  // answers arrive late
    std::atomic<int> answered{0};
    {
        // Nothing waits inside this block, so only the end of the context can hold the test until
        // the answers are in. The counter stands outside because answers may arrive while the
        // context is being destroyed.
        CommandContext context{app, state->get()};
        for (const char* name : {"check_update", "prerequisite_checks"}) {
            // The reply and the call go out of scope at the end of each pass, possibly before the
            // command has answered.
            CommandReply reply([&](CommandReply::Kind, const std::string&) { ++answered; });
            CommandCall call{"main", name, "{}"};
            ASSERT_TRUE(dispatch_command(context, call, reply));
        }
    }
    // Checked with no wait: a context that left its tasks running would show here as a count below
    // 2.
    EXPECT_EQ(answered, 2);
    ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace pos
