#include "src/enroll.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/winsys.h"
#include "core/tests/fake_server/fake_server.h"

namespace pos {
namespace {

using json = nlohmann::json;
using pos::testing::FakeServer;

TEST(EnrollmentCode, TrimmedUpperCasedEightAsciiLettersOrDigits) {
    struct Case { const char* typed; const char* code; };  // code nullptr: refused
    const Case cases[] = {
        {"ABCD2345", "ABCD2345"},
        {"  abcd2345\t\n", "ABCD2345"},
        {"\u3000AbCd2345\u00a0", "ABCD2345"},
        {"stra\u00dfe1", "STRASSE1"},   // seven characters, the sharp s becomes two letters
        {"\u0131\u017f\ufb03abc", "ISFFIABC"},
        {"ABCD234", nullptr},
        {"ABCD23456", nullptr},
        {"ABCD-234", nullptr},
        {"ABCD 234", nullptr},
        {"ABCD_234", nullptr},
        {"ABC\u00c9D234", nullptr},     // É stays outside ASCII
        {"ABC\u00e9234", nullptr},      // eight characters, nine bytes
        {"\uff21BCD2345", nullptr},     // full-width A
        {"", nullptr},
        {"ABCD\xff""234", nullptr},
    };
    for (const auto& c : cases) {
        auto code = normalize_enrollment_code(c.typed);
        if (c.code) {
            EXPECT_EQ(code.value_or("refused"), c.code) << c.typed;
        } else {
            ASSERT_FALSE(code.has_value()) << c.typed;
            EXPECT_EQ(code.error().code(), "INVALID_REQUEST");
            EXPECT_EQ(code.error().message(), "ENROLLMENT_CODE_FORMAT");
        }
    }
}

TEST(EnrollmentBody, CompactWithMembersInByteOrder) {
    const MachineFingerprint fp{.machine_uid = "m", .board = std::nullopt, .disk = std::nullopt, .cpu = std::nullopt,
                                .mac = std::nullopt};
    EXPECT_EQ(enroll_request_body("0.1.2", "ABCD2345", fp, "Caisse \"1\"", "Debian 12", "PK").value(),
              R"({"app_version":"0.1.2","code":"ABCD2345","fingerprint":{"board":null,"cpu":null,"disk":null,)"
              R"("mac":null,"machine_uid":"m"},"name":"Caisse \"1\"","os":"Debian 12","public_key":"PK"})");
    EXPECT_EQ(enroll_request_body("0.1.2", "ABCD2345", fp, "\xff", "os", "PK").error().code(), "LOCAL_DATA_INVALID");
}

TEST(EnrollmentAnswer, Reading) {
    const json good = {{"tenant_id", "t"}, {"store_id", "s"}, {"register_id", "r"}, {"ticket_prefix", "C01"},
                       {"genesis_hash", "g"}, {"server_keys", {{{"key_id", "k1"}, {"public_key", "p1"}}}},
                       {"server_time", "not a time"}, {"extra", 1}};
    auto answer = read_enroll_response(good.dump());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->register_id, "r");
    EXPECT_EQ(answer->server_keys, (std::vector<ServerKey>{{"k1", "p1"}}));

    for (const char* member : {"tenant_id", "store_id", "register_id", "ticket_prefix", "genesis_hash",
                               "server_keys", "server_time"}) {
        json missing = good;
        missing.erase(member);
        EXPECT_EQ(read_enroll_response(missing.dump()).error().code(), "LOCAL_DATA_INVALID") << member;
    }
    json bad_key = good;
    bad_key["server_keys"] = {{{"key_id", "k1"}}};
    EXPECT_FALSE(read_enroll_response(bad_key.dump()).has_value());
    EXPECT_FALSE(read_enroll_response(R"({"tenant_id":"a","tenant_id":"b"})").has_value());
    EXPECT_FALSE(read_enroll_response("[]").has_value());

    EXPECT_EQ(read_enroll_problem(R"({"code":"ENROLLMENT_CODE_INVALID","detail":"x"})").value(),
              "ENROLLMENT_CODE_INVALID");
    EXPECT_EQ(read_enroll_problem("{}").value(), std::nullopt);
    EXPECT_FALSE(read_enroll_problem("").has_value());
}

// The exchange with the server, up to and including the genesis check.
class EnrollmentExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        std::array<uint8_t, 32> seed{};
        ASSERT_TRUE(winsys::random_bytes(seed).has_value());
        key.emplace(SigningKey::from_seed(seed).value());
    }

    Result<EnrollResponse> enroll(std::string code, FakeServer& at) {
        CurlTransport transport({.extra_ca_file = at.ca_file()});
        const auto body =
            enroll_request_body("0.1.2", code, machine_fingerprint(), "Caisse 1", "Debian 12", key->public_key_b64());
        auto answer = send_enrollment(transport, at.base_url(), body.value());
        if (!answer) return answer;
        if (auto genesis = check_genesis(*answer, key->public_key_b64()); !genesis) return fail(genesis.error());
        return answer;
    }
    Result<EnrollResponse> enroll(std::string code = "ABCD2345") { return enroll(std::move(code), server); }

    void change_answer(json change) {
        change["op"] = "enroll_answer";
        ASSERT_EQ(server.control(change)["ok"], true);
    }

    FakeServer server{{.codes = {"ABCD2345"}}};
    std::optional<SigningKey> key;
};

TEST_F(EnrollmentExchange, GoodCodeEnrolsOnce) {
    auto answer = enroll();
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    const auto registers = server.control({{"op", "registers"}})["registers"];
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_EQ(registers[0]["register_id"], answer->register_id);
    EXPECT_EQ(registers[0]["public_key"], key->public_key_b64());
    EXPECT_EQ(answer->server_keys.size(), 1u);
    EXPECT_TRUE(parse_rfc3339_ms(answer->server_time).has_value());

    const auto logged = server.requests().back();
    EXPECT_EQ(logged["headers"].dump().find("x-signature"), std::string::npos);

    // The code is used up now.
    auto again = enroll();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code(), "SERVER_ERROR");
    EXPECT_EQ(again.error().n1, 400);
    EXPECT_EQ(again.error().text, "ENROLLMENT_CODE_INVALID");
}

TEST_F(EnrollmentExchange, AnswersThatAreRefused) {
    struct Case { const char* name; json change; const char* code; const char* message; int64_t status; };
    const Case cases[] = {
        {"200 is a success too", {{"status", 200}}, nullptr, nullptr, 0},
        {"202", {{"status", 202}}, "SERVER_ERROR", "réponse du serveur 202 ", 202},
        {"upper-case genesis", {{"genesis", "upper"}}, "INVALID_REQUEST", "GENESIS_MISMATCH", 0},
        {"other genesis", {{"genesis", "wrong"}}, "INVALID_REQUEST", "GENESIS_MISMATCH", 0},
        {"no server_time", {{"drop", {"server_time"}}}, "LOCAL_DATA_INVALID", nullptr, 0},
        {"no server_keys", {{"drop", {"server_keys"}}}, "LOCAL_DATA_INVALID", nullptr, 0},
        {"unreadable server_time", {{"set", {{"server_time", "yesterday"}}}}, nullptr, nullptr, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string code = fmt::format("CODE{:04d}", n++);
        ASSERT_EQ(server.control({{"op", "add_code"}, {"code", code}})["ok"], true);
        change_answer(c.change);
        auto answer = enroll(code);
        if (!c.code) {
            EXPECT_TRUE(answer.has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error().code(), c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(answer.error().message(), c.message) << c.name;
        }
        if (c.status) {
            EXPECT_EQ(answer.error().n1, c.status) << c.name;
        }
    }
}

TEST_F(EnrollmentExchange, ServerErrorsKeepTheirCode) {
    struct Case { json rule; int64_t status; const char* code; };
    const Case cases[] = {
        {{{"status", 409}, {"code", "ENROLLMENT_CODE_INVALID"}}, 409, "ENROLLMENT_CODE_INVALID"},
        {{{"status", 503}, {"body", ""}}, 503, ""},
        {{{"status", 500}, {"body", "oops"}}, 500, ""},
    };
    for (const auto& c : cases) {
        json rule = c.rule;
        rule["op"] = "respond";
        rule["path"] = "/v1/devices/enroll";
        ASSERT_EQ(server.control(rule)["ok"], true);
        auto answer = enroll();
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code(), "SERVER_ERROR");
        EXPECT_EQ(answer.error().n1, c.status);
        EXPECT_EQ(answer.error().text, c.code);
    }
}

TEST_F(EnrollmentExchange, BadCertificatesAreNetworkUnavailable) {
    for (const char* mode : {"wrong-host", "untrusted-ca"}) {
        FakeServer bad({.tls = mode, .codes = {"ABCD2345"}});
        ASSERT_TRUE(bad.running());
        auto answer = enroll("ABCD2345", bad);
        ASSERT_FALSE(answer.has_value()) << mode;
        EXPECT_EQ(answer.error().code(), "NETWORK_UNAVAILABLE") << mode;
        EXPECT_TRUE(bad.requests().empty()) << mode;
    }
}

}  // namespace
}  // namespace pos
