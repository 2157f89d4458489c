#pragma once
// The catalogue as the tests fill and read it: a pulled page applied as the sync thread does, the products a search
// finds, the hit of a scan.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/store.h"
#include "core/tests/store_fixture.h"

namespace pos::testing {

// Answers the rows written, -1 when the page is refused.
inline int64_t apply(StoreFixture& f, const Json& changes, const std::string& cursor = "c1") {
    auto applied = apply_pull_batch(f.store(), changes, cursor);
    EXPECT_TRUE(applied) << applied.error().message();
    return applied.value_or(-1);
}

// The ids of the products found, sorted; no hit of a text search names a packaging or a barcode.
inline std::vector<std::string> search(StoreFixture& f, const std::string& text, uint32_t limit = 12) {
    auto hits = search_catalogue(f.store(), text, limit);
    EXPECT_TRUE(hits) << text << ": " << hits.error().message();
    std::vector<std::string> ids;
    for (const auto& hit : hits.value_or(std::vector<ProductHit>{})) {
        EXPECT_EQ(hit.packaging_id, std::nullopt);
        EXPECT_EQ(hit.matched_barcode, std::nullopt);
        ids.push_back(hit.product_id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

inline std::optional<ProductHit> scan(StoreFixture& f, const std::string& code) {
    auto hit = lookup_barcode(f.store(), code);
    EXPECT_TRUE(hit) << code << ": " << hit.error().message();
    return hit.value_or(std::nullopt);
}

}  // namespace pos::testing
