// The outbox read in batches for the push, and the acknowledged position the server reports.
#include "core/src/store.h"

#include <algorithm>

namespace pos {

Result<std::vector<std::string>> read_outbox_batch(LocalStore& store, int64_t after_seq,
                                                   const OutboxBatchLimits& limits) {
    auto stmt = store.prepare("SELECT envelope FROM local_outbox WHERE seq > ?1 ORDER BY seq LIMIT ?2");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(after_seq, limits.max_events); !b) return fail(b.error());
    std::vector<std::string> batch;
    size_t bytes = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        std::string envelope = stmt->column_text(0);
        // An envelope larger than the cap still travels, alone.
        if (!batch.empty() && envelope.size() > limits.max_bytes - bytes) break;
        bytes += envelope.size();
        batch.push_back(std::move(envelope));
        if (bytes >= limits.max_bytes) break;
    }
    return batch;
}

Result<int64_t> store_acked_seq(LocalStore& store, int64_t reported) {
    auto head = current_chain_head(store);
    if (!head) return fail(head.error());
    const int64_t acked = std::clamp<int64_t>(reported, 0, std::max<int64_t>(0, head->seq));
    if (auto stored = set_state(store, "acked_seq", acked); !stored) return fail(stored.error());
    return acked;
}

}  // namespace pos
