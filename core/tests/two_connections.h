#pragma once
// A second connection to a fixture's database, as the sync thread holds one, with sales recorded on the first and
// its chain checked as an outside auditor would.
#include <string>

#include "build_config.h"
#include "core/tests/chain_verifier.h"
#include "core/tests/store_fixture.h"

namespace pos::testing {

inline LocalStore second_connection(StoreFixture& f) {
    return open_store(f.dir().path() / "pos.db", f.store().shared_clock());
}

inline Recorded record(StoreFixture& f, int64_t head_seq, const std::string& event_id) {
    auto recorded = append_event(f.store(), f.key(), sale_draft(head_seq, event_id));
    EXPECT_TRUE(recorded) << recorded.error().code() << " " << recorded.error().message();
    return recorded.value_or(Recorded{});
}

inline void expect_sound_chain(StoreFixture& f) {
    const ChainHead head = current_chain_head(f.store()).value();
    EXPECT_EQ(verifier::verify_chain(verifier::read_outbox(f.store().handle()),
                                     {build_config::genesis_label, f.identity().tenant_id, f.identity().register_id,
                                      f.identity().public_key_b64},
                                     verifier::Head{head.seq, head.hash}),
              std::nullopt);
}

}  // namespace pos::testing
