// The command bridge through the real set-up and dispatcher, as the page reaches it.
#include <gtest/gtest.h>

#include "src/tests/harness_client.h"

namespace pos {
namespace {

using testing::Harness;
using testing::TempDir;
using ojson = nlohmann::ordered_json;

TEST(Bridge, WireFormsInDeclarationOrder) {
    TempDir dir;
    Harness h(dir.path());
    // The raw text is compared so that the order of members counts. app_info is checked in two
    // pieces because the text after "os" depends on the machine.
    const std::string info = h.call_raw("app_info");
    EXPECT_TRUE(info.starts_with(R"({"ok":{"version":"0.1.2","os":")")) << info;
    // The leading quote closes the string value before it, so encrypted_db must directly follow a
    // string member.
    EXPECT_NE(info.find(R"(","encrypted_db":true,"enrolled":false,"device_key_present":false,"training":false,)"
                        R"("api_base_url":"https://)"),
              std::string::npos)
        << info;
    EXPECT_EQ(h.call_raw("sync_status"),
              R"({"ok":{"online":false,"pending_ops":0,"last_sync_at":null,"register_status":null,)"
              R"("update_required":false,"clock_rollback":false,"server_time_offset_ms":null,"training":false,)"
              R"("last_error":null}})");
    // A till that is not enrolled has nothing to sync with, yet the command succeeds with null;
    // get_identity below also answers null instead of an error.
    EXPECT_EQ(h.call_raw("sync_now"), R"({"ok":null})");
    EXPECT_EQ(h.call_raw("monitors"), R"({"ok":[]})");
    EXPECT_EQ(h.call_raw("list_carts"), R"({"ok":[]})");
    EXPECT_EQ(h.call_raw("get_identity"), R"({"ok":null})");
    EXPECT_EQ(h.finish(), 0);
}

TEST(Bridge, ShellRefusalsAreTextsAndCommandErrorsAreObjects) {
    TempDir dir;
    Harness h(dir.path());
    // All cases run in order against one harness process, so a case that changed the till's state
    // would be felt by those after it.
    struct Case { const char* cmd; ojson args; ojson answer; };
    // An "err" holding a string is the shell's refusal of a name or argument; one holding an
    // object is a command's own error. Names are matched to the letter: "app_info " is echoed with
    // its blank, hence the two blanks before "not". Digits in a protected key are masked in the
    // detail, so "pin_failures:0555 12 34 56" comes back as "pin_failures:[nombre]".
    const Case cases[] = {
        {"App_info", ojson::object(), {{"err", "Command App_info not found"}}},
        {"app_info ", ojson::object(), {{"err", "Command app_info  not found"}}},
        {"check_pin", {{"userId", "u"}, {"pin", "1"}, {"maxAttempts", -1}},
         {{"err", "invalid args `maxAttempts` for command `check_pin`: invalid value: integer `-1`, expected u32"}}},
        {"discard_cart", ojson::object(),
         {{"err", "invalid args `cartId` for command `discard_cart`: command discard_cart missing required key cartId"}}},
        {"report_presence", {{"hardware", ojson::array()}},
         {{"err", "invalid args `hardware` for command `report_presence`: invalid type: sequence, expected a map"}}},
        {"set_ui_state", {{"key", "identity"}, {"value", 1}},
         {{"err", {{"code", "LOCAL_STATE_PROTECTED"}, {"detail", "clé d'état protégée : identity"}}}}},
        {"set_ui_state", {{"key", "pin_failures:0555 12 34 56"}, {"value", 1}},
         {{"err", {{"code", "LOCAL_STATE_PROTECTED"}, {"detail", "clé d'état protégée : pin_failures:[nombre]"}}}}},
        {"set_ui_state", {{"key", "ui:lang"}, {"value", "ar"}}, {{"ok", nullptr}}},
        {"set_ui_state", {{"key", "pos:last_user"}, {"value", {{"id", "u1"}}}}, {{"ok", nullptr}}},
        {"record_event",
         {{"draft", {{"expected_head_seq", 0}, {"event_id", "e1"}, {"type", "sales.sale.completed"},
                     {"schema_version", 1}, {"payload", ojson::object()}}}},
         {{"err", {{"code", "REGISTER_NOT_ENROLLED"}, {"detail", "poste non enrôlé"}}}}},
        {"report_presence", {{"hardware", {{"printer", "ok"}}}}, {{"ok", nullptr}}},
        {"check_update", ojson::object(), {{"err", {{"code", "REGISTER_NOT_ENROLLED"}, {"detail", "poste non enrôlé"}}}}},
    };
    // The parsed answers are compared as ordered JSON, so code must come before detail.
    for (const auto& c : cases) EXPECT_EQ(h.call(c.cmd, c.args), c.answer) << c.cmd;
    EXPECT_EQ(h.finish(), 0);
}

TEST(Bridge, ParkedCartsRoundTrip) {
    TempDir dir;
    Harness h(dir.path());
    // The cart leaves out cashier_user_id, which must not stop it from being saved; the listing
    // below shows how the gap reads back.
    const ojson cart = {{"cart_id", "c1"}, {"slot", "A"}, {"data", {{"lines", ojson::array()}}},
                        {"updated_at", "2026-03-01T08:05:09.042Z"}};
    // The parentheses around the expected value are needed: braces do not stop the preprocessor
    // from taking the comma as the start of another macro argument.
    EXPECT_EQ(h.call("save_cart", {{"cart", cart}}), (ojson{{"ok", nullptr}}));
    const ojson listed = h.call("list_carts");
    ASSERT_EQ(listed["ok"].size(), 1u);
    EXPECT_EQ(listed["ok"][0]["cart_id"], "c1");
    EXPECT_EQ(listed["ok"][0]["cashier_user_id"], nullptr);  // missing nullable member reads as null
    EXPECT_EQ(h.call("discard_cart", {{"cartId", "c1"}}), (ojson{{"ok", nullptr}}));
    // With the last cart gone the answer is an empty array, not null, so the page can go through
    // it without a special case.
    EXPECT_EQ(h.call("list_carts"), (ojson{{"ok", ojson::array()}}));
}

}  // namespace
}  // namespace pos
