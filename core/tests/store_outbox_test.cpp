// The outbox read in batches bounded by count and bytes, the first always taken, and the acknowledged position
// bounded to the chain head.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/src/store.h"
#include "core/tests/store_fixture.h"

namespace pos {
namespace {

TEST(OutboxBatch, BoundedByCountAndBytesTheFirstAlwaysTaken) {
    constexpr size_t KiB = 1024;
    struct Case {
        const char* name;
        std::vector<size_t> sizes;    // envelope sizes in seq order
        std::vector<size_t> batches;  // events per batch, read one batch after the other
    };
    // A batch holds at most 500 events, and after its first event it does not grow past 900 KiB.
    // Two envelopes of 450 KiB fit exactly and the next 10 bytes wait. The 2 MiB envelope is over
    // the limit by itself, so if the first event were not always taken it would block the outbox
    // for good.
    const Case cases[] = {
        {"1200 small events", std::vector<size_t>(1200, 300), {500, 500, 200}},
        {"400 KiB envelopes go two by two", {400 * KiB, 400 * KiB, 400 * KiB}, {2, 1}},
        {"exactly the cap", {450 * KiB, 450 * KiB, 10}, {2, 1}},
        {"a 2 MiB envelope travels alone", {2048 * KiB, 10, 10}, {1, 2}},
        {"and waits for its own batch", {10, 2048 * KiB, 10}, {1, 1, 1}},
        {"nothing pending", {}, {}},
    };
    for (const auto& c : cases) {
        pos::testing::StoreFixture f;
        // Inserted directly to give each envelope an exact size. The envelopes are plain runs of
        // x, so the reader has to hand them over without parsing them.
        auto insert = f.store().prepare(
            "INSERT INTO local_outbox (seq, event_id, type, schema_version, device_time, envelope, prev_hash, hash, "
            "signature) VALUES (?1, ?2, 'sales.sale.recorded', 1, 't', ?3, 'p', 'h', 's')");
        ASSERT_TRUE(insert);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const auto seq = static_cast<int64_t>(i + 1);
            ASSERT_TRUE(insert->reset() && insert->bind_all(seq, fmt::format("ev-{}", seq)) &&
                        insert->bind(3, std::string(c.sizes[i], 'x')) && insert->run());
        }
        std::vector<size_t> batches;
        int64_t after = 0;
        for (;;) {
            auto batch = read_outbox_batch(f.store(), after);
            ASSERT_TRUE(batch) << batch.error().message();
            if (batch->empty()) break;
            // Sequence numbers start at 1 without gaps, so item i of the batch after position
            // `after` is event after + i + 1, found at sizes[after + i].
            for (size_t i = 0; i < batch->size(); ++i) EXPECT_EQ((*batch)[i].size(), c.sizes[after + i]) << c.name;
            batches.push_back(batch->size());
            after += static_cast<int64_t>(batch->size());
        }
        EXPECT_EQ(batches, c.batches) << c.name;
    }
}

TEST(AckedSeq, BoundedToTheChainHead) {
    pos::testing::StoreFixture f;
    // Only the head is set and the outbox stays empty, so the pending count of 40 less the
    // acknowledged position comes from the head, not from counting rows.
    ASSERT_TRUE(set_state(f.store(), "chain_head", ChainHead{40, "h"}));
    // Run in this order on one store, the cases also show that a lower report replaces a higher
    // one: 0 is stored after 40.
    const std::pair<int64_t, int64_t> cases[] = {{30, 30}, {40, 40}, {1000, 40}, {INT64_MAX, 40},
                                                 {0, 0},   {-5, 0},  {INT64_MIN, 0}};
    for (const auto& [reported, stored] : cases) {
        EXPECT_EQ(store_acked_seq(f.store(), reported).value(), stored) << reported;
        EXPECT_EQ(read_acked_seq(f.store()).value(), stored) << reported;
        EXPECT_EQ(count_pending_ops(f.store()).value(), 40 - stored) << reported;
    }
}

}  // namespace
}  // namespace pos
