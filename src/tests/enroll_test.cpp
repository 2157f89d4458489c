// Enrolment: the code, the exchange's body and answer, the exchange and the run, and the command through the channel.
#include "src/enroll.h"

#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/db.h"
#include "core/src/encoding.h"
#include "core/src/winsys.h"
#include "core/tests/chain_verifier.h"
#include "core/tests/fake_server/fake_server.h"
#include "core/tests/store_fixture.h"
#include "src/commands.h"
#include "src/tests/harness_client.h"

namespace pos {
namespace {

using json = nlohmann::json;
using pos::testing::FakeServer;

std::string base64_decode_for_test(const std::string& text) {
    auto raw = verifier::detail::base64_decode(text);
    return raw ? std::string(raw->begin(), raw->end()) : std::string();
}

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
        {"ABCD\xc1\x81""234", nullptr},  // an overlong form of "A" is no letter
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

// A fresh, unenrolled till: a migrated live database, a key vault of its own and no device key.
class EnrolmentRun : public ::testing::Test {
protected:
    EnrolmentRun()
        : clock(std::make_shared<pos::testing::ManualClock>(pos::testing::kStartMs)),
          vault(std::make_shared<UserKeyProtector>(
              winsys::UserKeyScope{dir.path() / "vault-master.key", "test-machine", ::getuid()})),
          state(DataPaths{dir.path(), dir.path() / "keys", dir.path() / "backups", dir.path() / "pos.db",
                          dir.path() / "training.db", dir.path() / "printer.bin"},
                "0.1.2", "Debian 12", vault, clock, open_live(), pos::testing::fixture_db_key()) {}

    LocalStore open_live() {
        auto db = open_encrypted_db(dir.path() / "pos.db", pos::testing::fixture_db_key());
        EXPECT_TRUE(db) << db.error().message();
        LocalStore store(std::move(*db), clock);
        EXPECT_TRUE(run_migrations(store, std::nullopt, format_timestamp(pos::testing::kStartMs)));
        return store;
    }

    Result<Identity> enroll(std::string_view code, std::string_view name = "Caisse 1") {
        return run_enroll_register(state, code, name, settings(server));
    }
    static ServerSettings settings(const FakeServer& at) {
        return {.base_url = at.base_url(), .transport = {.extra_ca_file = at.ca_file()}};
    }

    template <typename F>
    auto with_store(F&& body) {
        auto live = lock_local_db(state);
        EXPECT_TRUE(live);
        return body(**live);
    }

    std::filesystem::path key_file() const { return protected_key_path(dir.path() / "keys", DEVICE_KEY_ENTRY); }

    bool take_wake_flag() {
        auto flag = state.sync.sync_trigger->requested.lock();
        return flag && std::exchange(**flag, false);
    }

    // Nothing of an enrolment is left: no identity, no key file, no key in the state, no offset.
    void expect_untouched(const std::string& why) {
        with_store([&](LocalStore& store) {
            EXPECT_EQ(is_enrolled(store).value_or(true), false) << why;
            EXPECT_FALSE(get_state<int64_t>(store, "server_time_offset_ms").value_or(1).has_value()) << why;
            return 0;
        });
        EXPECT_FALSE(std::filesystem::exists(key_file())) << why;
        EXPECT_EQ(device_signing_key(state).error().code(), "REGISTER_NOT_ENROLLED") << why;
        EXPECT_FALSE(take_wake_flag()) << why;
    }

    FakeServer server{{.codes = {"ABCD2345"}}};
    pos::testing::TempDir dir;
    std::shared_ptr<pos::testing::ManualClock> clock;
    std::shared_ptr<UserKeyProtector> vault;
    AppState state;
};

TEST_F(EnrolmentRun, GoodCodeEnrolsAndTheRegisterSignsFromThenOn) {
    ASSERT_TRUE(server.running());
    const int64_t before = system_clock()->now_ms();
    auto identity = enroll(" abcd2345\n", "  Caisse du fond  ");
    ASSERT_TRUE(identity.has_value()) << identity.error().code() << " " << identity.error().message();
    const int64_t after = system_clock()->now_ms();

    const auto registers = server.control({{"op", "registers"}})["registers"];
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_EQ(identity->register_id, registers[0]["register_id"]);
    EXPECT_EQ(identity->tenant_id, registers[0]["tenant_id"]);
    EXPECT_EQ(identity->public_key_b64, registers[0]["public_key"]);
    EXPECT_EQ(registers[0]["name"], "Caisse du fond");
    EXPECT_EQ(identity->register_name, "Caisse du fond");
    EXPECT_EQ(identity->api_base_url, server.base_url());
    EXPECT_EQ(identity->enrolled_at, format_timestamp(pos::testing::kStartMs));
    EXPECT_FALSE(identity->training);
    EXPECT_EQ(identity->server_keys.size(), 1u);
    const auto sent = json::parse(base64_decode_for_test(server.requests().back()["body_b64"]));
    EXPECT_EQ(sent["code"], "ABCD2345");
    EXPECT_EQ(sent["os"], "Debian 12");
    EXPECT_EQ(sent["app_version"], "0.1.2");

    with_store([&](LocalStore& store) {
        EXPECT_EQ(read_identity(store).value(), *identity);
        EXPECT_EQ(current_chain_head(store).value(), (ChainHead{0, identity->genesis_hash}));
        const int64_t offset = get_state<int64_t>(store, "server_time_offset_ms").value().value();
        EXPECT_GE(offset, before - pos::testing::kStartMs - 1000);
        EXPECT_LE(offset, after - pos::testing::kStartMs + 1000);
        return 0;
    });

    // The key is in the vault and in the state, and it is the key whose public half the server knows.
    auto sealed = read_protected_key(dir.path() / "keys", DEVICE_KEY_ENTRY, *vault);
    ASSERT_TRUE(sealed.has_value() && sealed->has_value());
    EXPECT_EQ(SigningKey::from_seed(**sealed)->public_key_b64(), identity->public_key_b64);
    auto key = device_signing_key(state);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ((*key)->public_key_b64(), identity->public_key_b64);
    EXPECT_TRUE(take_wake_flag());

    // Events chain from the genesis hash under the enrolled key, and the server accepts signed requests.
    with_store([&](LocalStore& store) {
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(append_event(store, **key, pos::testing::sale_draft(i, fmt::format("ev-{}", i))));
        EXPECT_EQ(verifier::verify_chain(verifier::read_outbox(store.handle()),
                                         {build_config::genesis_label, identity->tenant_id, identity->register_id,
                                          identity->public_key_b64}),
                  std::nullopt);
        CurlTransport transport({.extra_ca_file = server.ca_file()});
        SyncContext context{store, **key, transport, "0.1.2"};
        auto response = signed_request(context, Exchange::PushBatch, "POST", "/v1/test/echo", R"({"ping":1})", true);
        EXPECT_TRUE(response.has_value() && response->status == 200);
        return 0;
    });

    // Once enrolled, always enrolled: refused before the code is even looked at.
    for (const char* code : {"ABCD2345", "x"}) {
        auto again = enroll(code);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().code(), "INVALID_REQUEST");
        EXPECT_EQ(command_error_from_core(again.error()).code, "REGISTER_ALREADY_ENROLLED");
    }
    EXPECT_EQ(server.control({{"op", "registers"}})["registers"].size(), 1u);
}

TEST_F(EnrolmentRun, FailuresLeaveNothingBehind) {
    ASSERT_TRUE(server.running());
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* code;
        const char* message;
        const char* front_end_code;  // what the command error carries
    };
    const Case cases[] = {
        {"code format", [] {}, "INVALID_REQUEST", "ENROLLMENT_CODE_FORMAT", "ENROLLMENT_CODE_FORMAT"},
        {"server refusal",
         [&] { server.control({{"op", "respond"}, {"path", "/v1/devices/enroll"}, {"status", 409},
                               {"code", "ENROLLMENT_CODE_INVALID"}}); },
         "SERVER_ERROR", "réponse du serveur 409 ENROLLMENT_CODE_INVALID", "ENROLLMENT_CODE_INVALID"},
        {"server error without code",
         [&] { server.control({{"op", "respond"}, {"path", "/v1/devices/enroll"}, {"status", 503}, {"body", ""}}); },
         "SERVER_ERROR", "réponse du serveur 503 ", "SERVER_ERROR"},
        {"genesis", [&] { server.control({{"op", "enroll_answer"}, {"genesis", "upper"}}); }, "INVALID_REQUEST",
         "GENESIS_MISMATCH", "GENESIS_MISMATCH"},
        {"answer without server_time", [&] { server.control({{"op", "enroll_answer"}, {"drop", {"server_time"}}}); },
         "LOCAL_DATA_INVALID", nullptr, "LOCAL_DATA_INVALID"},
        {"offset write fails after the identity",
         [&] {
             with_store([](LocalStore& store) {
                 return store.exec("CREATE TRIGGER no_offset BEFORE INSERT ON local_sync_state "
                                   "WHEN NEW.key = 'server_time_offset_ms' BEGIN SELECT RAISE(ABORT, 'refused'); END");
             });
         },
         "LOCAL_DB_ERROR", nullptr, "LOCAL_DB_ERROR"},
    };
    for (const auto& c : cases) {
        server.control({{"op", "clear"}});
        c.arrange();
        const std::string code = std::string(c.name) == "code format" ? "ABC-2345" : "ABCD2345";
        auto answer = enroll(code);
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error().code(), c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(answer.error().message(), c.message) << c.name;
        }
        EXPECT_EQ(command_error_from_core(answer.error()).code, c.front_end_code) << c.name;
        if (std::string(c.name) == "code format") {
            EXPECT_TRUE(server.requests().empty());
        }
        expect_untouched(c.name);
        server.control({{"op", "add_code"}, {"code", "ABCD2345"}});  // a fresh code for the next case
    }
}

TEST_F(EnrolmentRun, UnreachableServerIsNetworkUnavailable) {
    FakeServer misnamed({.tls = "wrong-host", .codes = {"ABCD2345"}});
    ASSERT_TRUE(misnamed.running());
    auto answer = run_enroll_register(state, "ABCD2345", "Caisse 1", settings(misnamed));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(command_error_from_core(answer.error()).code, "NETWORK_UNAVAILABLE");
    expect_untouched("wrong host");
}

TEST_F(EnrolmentRun, UnreadableServerTimeEnrolsWithoutOffset) {
    server.control({{"op", "enroll_answer"}, {"set", {{"server_time", "yesterday"}}}});
    auto identity = enroll("ABCD2345");
    ASSERT_TRUE(identity.has_value()) << identity.error().message();
    with_store([](LocalStore& store) {
        EXPECT_FALSE(get_state<int64_t>(store, "server_time_offset_ms").value().has_value());
        return 0;
    });
}

TEST_F(EnrolmentRun, PoisonedKeySlotRefusesBeforeWriting) {
    try {
        auto held = state.device_key.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto answer = enroll("ABCD2345");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message(), "verrou de clé");
    with_store([](LocalStore& store) {
        EXPECT_FALSE(is_enrolled(store).value_or(true));
        return 0;
    });
    EXPECT_FALSE(std::filesystem::exists(key_file()));
}

// Through the command channel, as the front end sees it.
class EnrolmentCommand : public ::testing::Test {
protected:
    using ojson = nlohmann::ordered_json;

    static std::vector<std::string> pointed_at(const FakeServer& at) {
        return {"POS_HARNESS_SERVER_URL=" + at.base_url(), "POS_HARNESS_CA_FILE=" + at.ca_file()};
    }
    ojson enroll(pos::testing::Harness& h, const std::string& code) {
        return h.call("enroll_register", {{"code", code}, {"registerName", "Caisse 1"}});
    }
    void control(json command) { ASSERT_EQ(server.control(command)["ok"], true); }

    LocalStore open_live() { return pos::testing::open_harness_live_db(dir.path()); }

    FakeServer server{{.codes = {"ABCD2345"}}};
    pos::testing::TempDir dir;
};

TEST_F(EnrolmentCommand, RefusalsThenEnrolmentThenEventsUnderTheNewKey) {
    ASSERT_TRUE(server.running());
    pos::testing::Harness h(dir.path(), pointed_at(server));
    struct Refusal { const char* name; json arrange; const char* code; };
    const Refusal refusals[] = {
        {"format", nullptr, "ENROLLMENT_CODE_FORMAT"},
        {"unknown code",
         {{"op", "respond"}, {"path", "/v1/devices/enroll"}, {"status", 404}, {"code", "ENROLLMENT_CODE_INVALID"}},
         "ENROLLMENT_CODE_INVALID"},
        {"no code in the answer", {{"op", "respond"}, {"path", "/v1/devices/enroll"}, {"status", 500}, {"body", ""}},
         "SERVER_ERROR"},
        {"genesis", {{"op", "enroll_answer"}, {"genesis", "wrong"}}, "GENESIS_MISMATCH"},
    };
    for (const auto& r : refusals) {
        if (!r.arrange.is_null()) control(r.arrange);
        const auto answer = enroll(h, std::string(r.name) == "format" ? "ABCD-234" : "ABCD2345");
        EXPECT_EQ(answer["err"]["code"], r.code) << r.name << " " << answer.dump();
        control({{"op", "add_code"}, {"code", "ABCD2345"}});
    }
    EXPECT_EQ(h.call("get_identity"), (ojson{{"ok", nullptr}}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Quillabrook" / "keys" / "device.key.dpapi"));

    const auto enrolled = enroll(h, " abcd2345 ");
    ASSERT_TRUE(enrolled.contains("ok")) << enrolled.dump();
    const ojson identity = enrolled["ok"];
    std::vector<std::string> members;
    for (const auto& [name, value] : identity.items()) members.push_back(name);
    EXPECT_EQ(members, (std::vector<std::string>{"tenant_id", "store_id", "register_id", "register_name",
                                                 "ticket_prefix", "public_key_b64", "genesis_hash", "server_keys",
                                                 "api_base_url", "enrolled_at", "training"}));
    EXPECT_EQ(identity["api_base_url"], server.base_url());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Quillabrook" / "keys" / "device.key.dpapi"));
    EXPECT_EQ(h.call("get_identity"), (ojson{{"ok", identity}}));
    EXPECT_EQ(h.call("chain_head"), (ojson{{"ok", {{"seq", 0}, {"hash", identity["genesis_hash"]}}}}));

    for (int seq = 0; seq < 2; ++seq) {
        const ojson draft = {{"expected_head_seq", seq},      {"event_id", fmt::format("ev-{}", seq)},
                             {"type", "sales.cash.counted"}, {"schema_version", 1},
                             {"user_id", nullptr},           {"payload", {{"amount_cents", 100 * seq}}},
                             {"projections", ojson::array()}, {"complete_cart_id", nullptr}};
        const auto recorded = h.call("record_event", {{"draft", draft}});
        EXPECT_EQ(recorded["ok"]["seq"], seq + 1) << recorded.dump();
    }
    EXPECT_EQ(enroll(h, "ABCD2345")["err"]["code"], "REGISTER_ALREADY_ENROLLED");
    EXPECT_EQ(h.finish(), 0);

    LocalStore live = open_live();
    EXPECT_EQ(verifier::verify_chain(verifier::read_outbox(live.handle()),
                                     {build_config::genesis_label, identity["tenant_id"], identity["register_id"],
                                      identity["public_key_b64"]}),
              std::nullopt);
}

TEST_F(EnrolmentCommand, BadCertificatesAreNetworkUnavailable) {
    for (const char* mode : {"wrong-host", "untrusted-ca"}) {
        FakeServer bad({.tls = mode, .codes = {"ABCD2345"}});
        ASSERT_TRUE(bad.running());
        pos::testing::TempDir folder;
        pos::testing::Harness h(folder.path(), pointed_at(bad));
        EXPECT_EQ(enroll(h, "ABCD2345")["err"]["code"], "NETWORK_UNAVAILABLE") << mode;
        EXPECT_EQ(h.call("get_identity"), (ojson{{"ok", nullptr}})) << mode;
    }
}

}  // namespace
}  // namespace pos
