// The harness itself: how it frames answers, and that no input line or closed output ends it abnormally.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "src/tests/harness_client.h"

namespace pos {
namespace {

using testing::Harness;
using testing::TempDir;
using ojson = nlohmann::ordered_json;

TEST(Harness, EchoesTheIdOfEachCallSoOutOfOrderAnswersCanBeMatched) {
    TempDir dir;
    Harness h(dir.path());
    struct Case { std::string line; std::string answer; };
    const Case cases[] = {
        {R"({"cmd":"sync_now","args":{},"id":7})", R"({"ok":null,"id":7})"},
        {R"({"id":"a-1","cmd":"sync_now"})", R"({"ok":null,"id":"a-1"})"},
        {R"({"cmd":"sync_now","id":{"n":[1,null]}})", R"({"ok":null,"id":{"n":[1,null]}})"},
        {R"({"cmd":"sync_now"})", R"({"ok":null})"},
        {R"({"cmd":"Sync_now","id":3})", R"({"err":"Command Sync_now not found","id":3})"},
        {R"({"cmd":5,"id":4})", R"({"err":"invalid command call","id":4})"},
        {R"({"cmd":"discard_cart","args":{"cartId":"c"},"id":5})", R"({"ok":null,"id":5})"},
        {R"({"cmd":"set_ui_state","args":{"key":"x","value":1},"id":6})",
         R"({"err":{"code":"LOCAL_STATE_PROTECTED","detail":"clé d'état protégée : x"},"id":6})"},
    };
    for (const auto& c : cases) {
        h.send_line(c.line);
        EXPECT_EQ(h.read_line(), c.answer) << c.line;
    }

    // A task command and a quick one: whichever answers first, the ids tell them apart.
    h.send_line(R"({"cmd":"check_update","id":"slow"})");
    h.send_line(R"({"cmd":"app_info","id":"quick"})");
    std::map<std::string, ojson> by_id;
    for (int i = 0; i < 2; ++i) {
        const ojson answer = h.read();
        by_id[answer["id"].get<std::string>()] = answer;
    }
    EXPECT_EQ(by_id["slow"]["err"]["code"], "REGISTER_NOT_ENROLLED");
    EXPECT_EQ(by_id["quick"]["ok"]["version"], "0.1.2");
    EXPECT_EQ(h.finish(), 0);
}

TEST(Harness, ALineNestedWithoutEndIsRefusedAndTheNextOneServed) {
    TempDir dir;
    Harness h(dir.path());
    const std::string deep_args = R"({"cmd":"sync_now","args":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    for (const std::string& line : {std::string(100'000, '['), std::string(100'000, '{'), deep_args}) {
        h.send_line(line);
        EXPECT_EQ(h.read_line(), R"({"err":"invalid command call"})");
    }
    EXPECT_EQ(h.call_raw("sync_now"), R"({"ok":null})");
    EXPECT_EQ(h.finish(), 0);
}

// As the till does, before any key is read: no core file, whatever limit it was started with.
TEST(Harness, RunsWithoutRoomForACoreFile) {
    TempDir dir;
    Harness h(dir.path());
    ASSERT_TRUE(h.call("app_info").contains("ok"));
    std::ifstream limits("/proc/" + std::to_string(h.pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max core file size")) {}
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0") << line;
    EXPECT_EQ(hard, "0") << line;
    EXPECT_EQ(h.finish(), 0);
}

TEST(Harness, AReaderThatGoesAwayDoesNotEndItBySigpipe) {
    winsys::ignore_broken_pipe();  // this test's own writes, should the harness end all the same
    TempDir dir;
    Harness h(dir.path());
    h.stop_reading();
    h.send_line(R"({"cmd":"sync_now"})");
    h.send_line(R"({"cmd":"app_info"})");
    EXPECT_EQ(h.finish(), 0);
}

}  // namespace
}  // namespace pos
