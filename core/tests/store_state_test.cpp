// Key/value state, typed and raw, the keys the front end may write, and the identity with the chain head.
#include <gtest/gtest.h>

#include "core/src/store.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::kStartMs;
using testing::StoreFixture;
using Rows = std::vector<std::vector<std::string>>;

// Writes the text as it is, without the JSON encoding done by set_state, so tests can store values
// that set_state would not produce. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void put_raw_state(StoreFixture& f, const std::string& key, const std::string& value) {
    auto stmt = f.store().prepare("INSERT OR REPLACE INTO local_sync_state VALUES (?1, ?2, 'x')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(std::string_view(key), std::string_view(value)));
    ASSERT_TRUE(stmt->run());
}

TEST(State, TypedReadsAndWrites) {
    StoreFixture f(/*enrolled=*/false);
    // A missing key is a successful read that holds no value, so callers can tell it apart from
    // stored text that cannot be read.
    EXPECT_EQ(get_state<std::string>(f.store(), "missing").value(), std::nullopt);

    ASSERT_TRUE(set_state(f.store(), "last_sync_at", std::string("2026-03-01T08:05:09.042Z")));
    ASSERT_TRUE(set_state(f.store(), "update_required", true));
    // A time given by the caller is stored instead of the clock's.
    ASSERT_TRUE(set_state(f.store(), "acked_seq", int64_t{-12}, "2020-01-01T00:00:00.000Z"));
    ASSERT_TRUE(set_state(f.store(), "ui:theme", Json{{"b", 1}, {"a", "é"}}));
    // Values are stored as JSON text: the string keeps its quotes, object members are sorted and é
    // is not escaped. The rows without a time of their own carry the clock's start time.
    EXPECT_EQ(f.rows("SELECT key, value, updated_at FROM local_sync_state ORDER BY key"),
              (Rows{{"acked_seq", "-12", "2020-01-01T00:00:00.000Z"},
                    {"last_sync_at", R"("2026-03-01T08:05:09.042Z")", "2026-03-01T08:05:09.042Z"},
                    {"ui:theme", R"({"a":"é","b":1})", "2026-03-01T08:05:09.042Z"},
                    {"update_required", "true", "2026-03-01T08:05:09.042Z"}}));
    EXPECT_EQ(get_state<std::string>(f.store(), "last_sync_at").value(), "2026-03-01T08:05:09.042Z");
    EXPECT_EQ(get_state<bool>(f.store(), "update_required").value(), true);
    EXPECT_EQ(get_state<int64_t>(f.store(), "acked_seq").value(), -12);
    EXPECT_EQ(get_state<Json>(f.store(), "ui:theme").value(), (Json{{"a", "é"}, {"b", 1}}));

    // Five milliseconds after 09.042 is 09.047. Writing the key again replaces its single row, and
    // the earlier explicit time does not stick.
    f.clock().advance(5);
    ASSERT_TRUE(set_state(f.store(), "acked_seq", int64_t{3}));
    EXPECT_EQ(f.rows("SELECT value, updated_at FROM local_sync_state WHERE key = 'acked_seq'"),
              (Rows{{"3", "2026-03-01T08:05:09.047Z"}}));
}

TEST(State, ValuesOfTheWrongShapeAreDataInvalid) {
    StoreFixture f(/*enrolled=*/false);
    put_raw_state(f, "n", "5");
    put_raw_state(f, "s", R"("x")");
    // One more than the largest int64, so it is valid JSON but does not fit the type asked for.
    put_raw_state(f, "big", "9223372036854775808");
    put_raw_state(f, "frac", "1.5");
    put_raw_state(f, "bad", "{");
    // Both members are well formed; the text is refused because the name a appears twice, instead
    // of one value silently winning.
    put_raw_state(f, "dup", R"({"a":1,"a":2})");
    // Each read is wrapped in a function because get_state returns a different type per case, and
    // a table needs one common type.
    struct Case { const char* key; std::function<bool()> fails; };
    auto invalid = [](const auto& r) { return !r && r.error().kind == ErrorKind::LocalDataInvalid; };
    const Case cases[] = {
        {"text from number", [&] { return invalid(get_state<std::string>(f.store(), "n")); }},
        {"bool from text", [&] { return invalid(get_state<bool>(f.store(), "s")); }},
        {"integer from text", [&] { return invalid(get_state<int64_t>(f.store(), "s")); }},
        {"integer out of range", [&] { return invalid(get_state<int64_t>(f.store(), "big")); }},
        {"integer from fraction", [&] { return invalid(get_state<int64_t>(f.store(), "frac")); }},
        {"broken JSON", [&] { return invalid(get_state<Json>(f.store(), "bad")); }},
        {"duplicated member", [&] { return invalid(get_state<Json>(f.store(), "dup")); }},
        {"chain head from number", [&] { return invalid(get_state<ChainHead>(f.store(), "n")); }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.fails()) << c.key;
}

TEST(State, FrontEndKeys) {
    // The prefix alone is enough, with nothing after it.
    for (const char* ok : {"ui:theme", "ui:", "pos:", "pos:hardware"}) EXPECT_TRUE(is_ui_state_key(ok)) << ok;
    // The match is case-sensitive and needs the whole prefix with its colon, so "po" and
    // "UI:theme" are refused. The store's own keys, such as identity and chain_head, have no such
    // prefix and stay out of the front end's reach.
    for (const char* refused : {"identity", "chain_head", "reference_json_v1", "theme", "po", "", "UI:theme",
                                "Pos:x", "pin_failures:u1"}) {
        EXPECT_FALSE(is_ui_state_key(refused)) << refused;
    }
}

TEST(Identity, ReadsAndWritesItsJsonForm) {
    StoreFixture f(/*enrolled=*/false);
    const Identity& id = f.identity();
    // The comparison is on text, so it also fixes the order of the members, which is not
    // alphabetical.
    EXPECT_EQ(identity_to_json(id).dump(),
              fmt::format(R"({{"tenant_id":"tenant-1","store_id":"store-1","register_id":"register-1",)"
                          R"("register_name":"Caisse 1","ticket_prefix":"C1","public_key_b64":"{}",)"
                          R"("genesis_hash":"{}","server_keys":[{{"key_id":"k1","public_key":"c2VydmVyLWtleQ=="}}],)"
                          R"("api_base_url":"https://127.0.0.1:8443","enrolled_at":"2026-03-01T08:00:00.000Z",)"
                          R"("training":false}})",
                          id.public_key_b64, id.genesis_hash));

    // Parsing into Json sorts the members, so the read below also shows that their order does not
    // matter on input. Without training the identity reads as false, and the unknown member extra
    // is ignored.
    Json stored = Json::parse(identity_to_json(id).dump());
    stored.erase("training");
    stored["extra"] = 1;
    auto read = identity_from_json_text(stored.dump());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, id);

    for (const char* member : {"tenant_id", "genesis_hash", "server_keys", "enrolled_at"}) {
        // Each pass starts from a fresh copy, so exactly one member is missing at a time.
        Json partial = stored;
        partial.erase(member);
        EXPECT_FALSE(identity_from_json_text(partial.dump())) << member;
    }
    // A Json object cannot hold the same name twice, so the second register_id is put into the
    // text itself, at index 1, just after the opening brace.
    std::string text = stored.dump();
    text.insert(1, R"("register_id":"other",)");
    auto duplicated = identity_from_json_text(text);
    ASSERT_FALSE(duplicated);
    EXPECT_EQ(duplicated.error().kind, ErrorKind::LocalDataInvalid);
}

TEST(Identity, ChainHeadAndPendingCountFollowTheStoredState) {
    StoreFixture f(/*enrolled=*/false);
    // A chain head without an identity does not make the store enrolled: reading the head is still
    // an error, while the pending count is 0.
    ASSERT_TRUE(set_state(f.store(), "chain_head", ChainHead{4, "abc"}));
    EXPECT_EQ(current_chain_head(f.store()).error().kind, ErrorKind::RegisterNotEnrolled);
    EXPECT_EQ(require_identity(f.store()).error().kind, ErrorKind::RegisterNotEnrolled);
    EXPECT_EQ(is_enrolled(f.store()).value(), false);
    EXPECT_EQ(count_pending_ops(f.store()).value(), 0);

    ASSERT_TRUE(attach_identity(f.store(), f.identity()));
    EXPECT_EQ(is_enrolled(f.store()).value(), true);
    EXPECT_EQ(current_chain_head(f.store()).value(), (ChainHead{4, "abc"}));
    // Pending is the head's seq less acked_seq, and a missing acked_seq counts as 0: 4 - 0 = 4,
    // then 4 - 3 = 1. An acknowledgement past the head, 9 against 4, gives 0 and not a negative
    // number.
    EXPECT_EQ(count_pending_ops(f.store()).value(), 4);
    ASSERT_TRUE(set_state(f.store(), "acked_seq", int64_t{3}));
    EXPECT_EQ(count_pending_ops(f.store()).value(), 1);
    ASSERT_TRUE(set_state(f.store(), "acked_seq", int64_t{9}));
    EXPECT_EQ(count_pending_ops(f.store()).value(), 0);

    StoreFixture fresh;
    // With no event recorded yet the head is seq 0 with the genesis hash, which is what the first
    // event links to.
    EXPECT_EQ(current_chain_head(fresh.store()).value(), (ChainHead{0, fresh.identity().genesis_hash}));
    EXPECT_EQ(read_acked_seq(fresh.store()).value(), 0);

    // An identity that is present but incomplete is an error, not "not enrolled"; otherwise a
    // damaged store could pass for a new one.
    put_raw_state(fresh, "identity", R"({"tenant_id":"t"})");
    EXPECT_EQ(is_enrolled(fresh.store()).error().kind, ErrorKind::LocalDataInvalid);
}

TEST(Identity, AttachRefusesAnotherRegisterAndAForeignGenesis) {
    StoreFixture f(/*enrolled=*/false);
    Identity upper = f.identity();
    // Only the case of the letters changes, so the refusal shows that the hash is compared
    // exactly. The cast to unsigned char is needed because toupper is undefined for negative
    // values.
    for (auto& c : upper.genesis_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto refused = attach_identity(f.store(), upper);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "genèse incohérente avec la clé du poste");
    // The check comes before any write, so a refused identity leaves no state row behind.
    EXPECT_EQ(f.count("local_sync_state"), 0);

    upper.training = true;  // the training identity is not held to the key
    ASSERT_TRUE(attach_identity(f.store(), upper));

    // Same register_id as the attached identity, so attaching again is allowed and replaces the
    // stored one, with updated_at one second later.
    Identity renamed = f.identity();
    renamed.register_name = "Caisse principale";
    f.clock().advance(1000);
    ASSERT_TRUE(attach_identity(f.store(), renamed));
    EXPECT_EQ(read_identity(f.store()).value(), renamed);
    EXPECT_EQ(f.rows("SELECT updated_at FROM local_sync_state WHERE key = 'identity'"),
              (Rows{{"2026-03-01T08:05:10.042Z"}}));

    // Made from the same device key, so it is the register_id that sets it apart. The refusal
    // leaves the stored identity as it was.
    const Identity other = testing::make_identity(f.key(), "register-2");
    auto foreign = attach_identity(f.store(), other);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(), "base déjà rattachée à un autre poste");
    EXPECT_EQ(read_identity(f.store()).value(), renamed);
}

}  // namespace
}  // namespace pos
