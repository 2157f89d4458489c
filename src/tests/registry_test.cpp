// The registry: its commands and types complete, where each command runs, and arguments read against their wire types.
#include "src/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace pos {
namespace {

using json = nlohmann::json;

void each_named(const WireType& t, const std::function<void(const std::string&)>& f) {
    if (t.base == WireType::Base::Named) f(t.name);
    for (const auto& inner : t.inner) each_named(inner, f);
}

TEST(Registry, CommandsAndTypesAreComplete) {
    const Registry& r = build_ipc_registry();
    ASSERT_EQ(r.commands.size(), 29u);
    EXPECT_EQ(r.commands.front().name, "app_info");
    EXPECT_EQ(r.commands.back().name, "monitors");
    EXPECT_EQ(r.types.size(), 22u);  // 21 records and unions, and JsonValue

    std::set<std::string> referenced;
    const auto note = [&](std::string_view notation) {
        if (!notation.empty()) each_named(parse_wire_type(notation), [&](const std::string& n) { referenced.insert(n); });
    };
    for (const auto& c : r.commands) {
        note(c.result);
        for (const auto& a : c.args) note(a.type);
    }
    for (const auto& t : r.types) {
        for (const auto& m : t.members) note(m.type);
        for (const auto& v : t.variants)
            for (const auto& m : v.members) note(m.type);
    }
    for (const auto& name : referenced) EXPECT_TRUE(r.type(name)) << name;

    std::vector<std::string> absent;
    for (const auto& t : r.types)
        for (const auto& m : t.members)
            if (m.may_be_absent) absent.push_back(std::string(t.name) + "." + std::string(m.name));
    EXPECT_EQ(absent, (std::vector<std::string>{"Identity.training", "EventDraft.projections",
                                                "EventDraft.complete_cart_id"}));

    std::vector<std::string> async, infallible;
    for (const auto& c : r.commands) {
        if (c.runs_on != RunsOn::UiThread) async.emplace_back(c.name);
        if (!c.fallible) infallible.emplace_back(c.name);
    }
    EXPECT_EQ(async, (std::vector<std::string>{"discover_printers", "prerequisite_checks", "check_update",
                                               "install_update"}));
    EXPECT_EQ(infallible, (std::vector<std::string>{"sync_now", "report_presence", "monitors"}));
}

TEST(Registry, EachCommandNamesWhereItRuns) {
    std::vector<std::string> runtime, blocking;
    for (const auto& c : build_ipc_registry().commands) {
        if (c.runs_on == RunsOn::AsyncRuntime) runtime.emplace_back(c.name);
        if (c.runs_on == RunsOn::BlockingPool) blocking.emplace_back(c.name);
    }
    EXPECT_EQ(runtime, (std::vector<std::string>{"check_update", "install_update"}));
    EXPECT_EQ(blocking, (std::vector<std::string>{"discover_printers", "prerequisite_checks"}));
}

TEST(DecodeArgs, AcceptsAndRefusesByWireType) {
    const Registry& r = build_ipc_registry();
    struct Case { const char* command; const char* args; const char* refusal; };
    const Case cases[] = {
        {"check_pin", R"({"userId":"u","pin":"1234","maxAttempts":0})", nullptr},
        {"check_pin", R"({"userId":"u","pin":"1234","maxAttempts":4294967295})", nullptr},
        {"check_pin", R"({"userId":"u","pin":"1234","maxAttempts":-1})",
         "invalid args `maxAttempts` for command `check_pin`: invalid value: integer `-1`, expected u32"},
        {"check_pin", R"({"userId":"u","pin":"1234","maxAttempts":4294967296})",
         "invalid args `maxAttempts` for command `check_pin`: invalid value: integer `4294967296`, expected u32"},
        {"check_pin", R"({"userId":"u","pin":"1234","maxAttempts":5.5})",
         "invalid args `maxAttempts` for command `check_pin`: invalid type: floating point `5.5`, expected u32"},
        {"check_pin", R"({"userId":"u","pin":"1234"})",
         "invalid args `maxAttempts` for command `check_pin`: command check_pin missing required key maxAttempts"},
        {"enroll_register", R"({"code":"ABCD2345","register_name":"x"})",
         "invalid args `registerName` for command `enroll_register`: command enroll_register missing required key "
         "registerName"},
        {"print_raster", R"({"target":{"kind":"tcp","host":"127.0.0.1","port":9100},"job":{"width":8,"height":1,"bits_b64":"AA=="}})",
         nullptr},
        {"print_raster", R"({"target":{"kind":"tcp","host":"127.0.0.1","port":65536},"job":{"width":8,"height":1,"bits_b64":"AA=="}})",
         "invalid args `target` for command `print_raster`: invalid value: integer `65536`, expected u16"},
        {"print_raster", R"({"target":{"kind":"usb"},"job":{"width":8,"height":1,"bits_b64":"AA=="}})",
         "invalid args `target` for command `print_raster`: unknown variant `usb`, expected one of `spooler`, `tcp`, "
         "`com`, `simulated`"},
        {"print_raster", R"({"target":{"name":"x"},"job":{"width":8,"height":1,"bits_b64":"AA=="}})",
         "invalid args `target` for command `print_raster`: missing field `kind`"},
        {"report_presence", R"({"hardware":[]})",
         "invalid args `hardware` for command `report_presence`: invalid type: sequence, expected a map"},
        {"report_presence", R"({"currentUserId":5,"hardware":{}})",
         "invalid args `currentUserId` for command `report_presence`: invalid type: integer `5`, expected a string"},
        {"save_cart", R"({"cart":{"cart_id":"c","slot":"A","data":{},"updated_at":"t"}})", nullptr},
        {"save_cart", R"({"cart":{"cart_id":"c","data":{},"updated_at":"t"}})",
         "invalid args `cart` for command `save_cart`: missing field `slot`"},
        {"query", R"({"sql":"select 1","params":{}})",
         "invalid args `params` for command `query`: invalid type: map, expected a sequence"},
        {"set_ui_state", R"({"key":"ui:x","value":null})", nullptr},
        {"record_event", R"({"draft":{"expected_head_seq":1.5}})",
         "invalid args `draft` for command `record_event`: invalid type: floating point `1.5`, expected i64"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_args(r, *r.command(c.command), json::parse(c.args));
        if (c.refusal) {
            ASSERT_FALSE(decoded) << c.args;
            EXPECT_EQ(decoded.error(), c.refusal);
        } else {
            EXPECT_TRUE(decoded) << c.args << " → " << decoded.error();
        }
    }
}

TEST(DecodeArgs, MissingMembersReadAsNullOrDefault) {
    const Registry& r = build_ipc_registry();
    auto presence = decode_args(r, *r.command("report_presence"), json::parse(R"({"hardware":{"a":1},"x":2})"));
    ASSERT_TRUE(presence);
    EXPECT_EQ(*presence, json::parse(R"({"current_user_id":null,"open_cash_session_id":null,"hardware":{"a":1}})"));
    auto nulls = decode_args(r, *r.command("report_presence"),
                             json::parse(R"({"currentUserId":null,"openCashSessionId":null,"hardware":{"a":1}})"));
    EXPECT_EQ(*nulls, *presence);

    auto draft = decode_args(r, *r.command("record_event"), json::parse(R"({"draft":{
        "expected_head_seq":0,"event_id":"e","type":"sales.sale.completed","schema_version":1,"payload":{},"extra":1}})"));
    ASSERT_TRUE(draft) << draft.error();
    EXPECT_EQ((*draft)["draft"], json::parse(R"({"expected_head_seq":0,"event_id":"e","type":"sales.sale.completed",
        "schema_version":1,"user_id":null,"payload":{},"projections":[],"complete_cart_id":null})"));
}

}  // namespace
}  // namespace pos
