/*
 * Each fixture starts its own fake server with one enrolment code and spends that code in SetUp,
 * sending its public key so that the server can check later signatures. SignedExchange keeps the
 * two ids from the answer and signs each request by hand, which lets a test alter one before
 * sending it. ServerEnrolledStore writes the ids, the genesis hash and the server's address into
 * the store's identity, so both its events and its exchanges match what the server holds. Tests
 * steer the server and read its state through control().
 */
#pragma once
// The sync tests' registers enrolled with the fake back office: one through the transport alone, signing its own
// requests, and one in a store, its clock set to real time so the server accepts its signed requests, with the
// transport that reaches the server.
#include <gtest/gtest.h>

#include "build_config.h"

#include "core/src/sync.h"
#include "core/src/winsys.h"
#include "core/tests/chain_verifier.h"
#include "core/tests/fake_server/fake_server.h"
#include "core/tests/store_fixture.h"

namespace pos::testing {

// Draws a new random seed on each call, so a second key does not match the one the server
// enrolled.
inline SigningKey fresh_key() {
    std::array<uint8_t, 32> seed{};
    EXPECT_TRUE(winsys::random_bytes(seed).has_value());
    return SigningKey::from_seed(seed).value();
}

inline int64_t now_ms() { return system_clock()->now_ms(); }

// A running server with one register enrolled through the transport itself.
class SignedExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        // Enrolment goes out unsigned, since the server learns the public key only from this body.
        HttpRequest enroll{.path = "/v1/devices/enroll",
                           .headers = {{"content-type", "application/json"}, {"accept", "application/json"}},
                           .body = nlohmann::json{{"app_version", "0.1.2"},
                                                  {"code", "ABCD2345"},
                                                  {"fingerprint", {{"machine_uid", "m"}, {"board", nullptr},
                                                                   {"disk", nullptr}, {"cpu", nullptr},
                                                                   {"mac", nullptr}}},
                                                  {"name", "Caisse 1"},
                                                  {"os", "Debian 12"},
                                                  {"public_key", key.public_key_b64()}}
                                       .dump(),
                           .method = "POST"};
        auto answer = transport.send(server.base_url(), enroll);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_EQ(answer->status, 201) << answer->body;
        const auto identity = nlohmann::json::parse(answer->body);
        register_id = identity["register_id"];
        tenant_id = identity["tenant_id"];
    }

    HttpRequest signed_request_for(std::string_view method, std::string path, std::string_view body = {},
                                   bool compress = false, std::optional<int64_t> offset = std::nullopt,
                                   const SigningKey* with = nullptr) {
        // Another key may sign, but the request still names the enrolled register, which is how a
        // test produces a signature the server must refuse.
        const Signer signer{with ? *with : key, register_id, tenant_id, "0.1.2"};
        return build_signed_request(signer, Exchange::Heartbeat, method, std::move(path), body, compress,
                                    request_timestamp(now_ms(), offset))
            .value();
    }

    // A transport failure is reported here and then gives a default response, so callers can read
    // the status without checking first.
    HttpResponse send(const HttpRequest& request) {
        auto response = transport.send(server.base_url(), request);
        EXPECT_TRUE(response.has_value()) << response.error();
        return response.value_or(HttpResponse{});
    }

    void respond(nlohmann::json rule) {
        rule["op"] = "respond";
        ASSERT_EQ(server.control(rule)["ok"], true);
    }

    FakeServer server{{.codes = {"ABCD2345"}}};
    // Must come after server, whose CA file it reads when it is constructed; without that file it
    // would not trust the server's certificate.
    CurlTransport transport{{.extra_ca_file = server.ca_file()}};
    SigningKey key = fresh_key();
    std::string register_id, tenant_id;
};

class ServerEnrolledStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        const nlohmann::json body = {{"app_version", "0.1.2"}, {"code", "ABCD2345"},
                                     {"fingerprint", serialize_fingerprint({})}, {"name", "Caisse 1"},
                                     {"os", "Debian 12"}, {"public_key", f.key().public_key_b64()}};
        auto answer = transport.send(server.base_url(),
                                     {.path = "/v1/devices/enroll",
                                      .headers = {{"content-type", "application/json"}, {"accept", "application/json"}},
                                      .body = body.dump(),
                                      .method = "POST"});
        ASSERT_TRUE(answer.has_value() && answer->status == 201);
        const auto enrolled = nlohmann::json::parse(answer->body);
        // Starts from the store fixture's identity, which belongs to the key enrolled above, and
        // replaces only what the server decides and where it is reached.
        identity = f.identity();
        identity.tenant_id = enrolled["tenant_id"];
        identity.register_id = enrolled["register_id"];
        identity.genesis_hash = enrolled["genesis_hash"];
        identity.api_base_url = server.base_url();
        // Has to precede the first event, because the chain starts from the genesis hash attached
        // here.
        ASSERT_TRUE(attach_identity(f.store(), identity));
        f.clock().set(system_clock()->now_ms());
        // These tests record many events and are not about durability: no wait for the disk at each commit.
        ASSERT_TRUE(f.store().exec("PRAGMA synchronous=OFF"));
        // Drops the enrolment request from the log, so tests that count requests start from zero.
        server.control({{"op", "clear"}});
    }

    SyncContext context() { return SyncContext{f.store(), f.key(), transport, "0.1.2"}; }

    // Records `count` small sales after the current head.
    void record(int count) {
        const int64_t head = current_chain_head(f.store()).value().seq;
        // Each draft is built on the head before it and its id carries the sequence number it will
        // get: with head 2 and a count of 3, the drafts use 2, 3 and 4 and the ids run from ev-3
        // to ev-5.
        for (int64_t i = head; i < head + count; ++i) {
            auto recorded = append_event(f.store(), f.key(), sale_draft(i, fmt::format("ev-{}", i + 1), 1));
            // A failure here leaves only this helper; the calling test goes on.
            ASSERT_TRUE(recorded) << recorded.error().message();
        }
    }

    nlohmann::json journal() { return server.control({{"op", "journal"}}); }

    // The events the server holds, checked as an outside auditor would: one chain from the genesis hash.
    std::optional<std::string> server_chain_problem() {
        std::vector<verifier::OutboxRow> rows;
        for (const auto& e : journal()["events"]) {
            rows.push_back({e["seq"], e["event_id"], e["type"], e["device_time"], e.dump(), e["prev_hash"], e["hash"],
                            e["signature"]});
        }
        // The ids and the public key come from the identity kept here and not from the server's
        // events, so the events are checked against what the client knows.
        return verifier::verify_chain(rows, {build_config::genesis_label, identity.tenant_id, identity.register_id,
                                             identity.public_key_b64});
    }

    int64_t acked() { return read_acked_seq(f.store()).value(); }

    FakeServer server{{.codes = {"ABCD2345"}}};
    CurlTransport transport{{.extra_ca_file = server.ca_file()}};
    // Created without an identity, because the ids it needs exist only once SetUp has enrolled.
    StoreFixture f{false};
    Identity identity;
};

}  // namespace pos::testing
