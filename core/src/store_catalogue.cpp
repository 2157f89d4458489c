// Catalogue search: the normalised search text, its full-text terms, the search and the barcode lookup.
#include "core/src/store.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/src/utf8.h"

namespace pos {

namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The folding table; 0 drops the character.
char32_t fold_search_char(char32_t c) {
    switch (c) {
        case U'*':
        case 0x00D7: return U'x';
        case 0x0622:
        case 0x0623:
        case 0x0625:
        case 0x0671: return 0x0627;
        case 0x0624: return 0x0648;
        case 0x0626:
        case 0x0649: return 0x064A;
        case 0x0629: return 0x0647;
        case 0x0640:
        case 0x0670: return 0;
        default: break;
    }
    if (c >= 0x064B && c <= 0x0652) return 0;
    if (c >= 0x0660 && c <= 0x0669) return U'0' + (c - 0x0660);
    if (c >= 0x06F0 && c <= 0x06F9) return U'0' + (c - 0x06F0);
    return c;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        uint8_t buf[4];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

bool is_alphanumeric(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string normalize_search_text(std::string_view text) {
    std::u32string folded;
    for (const DecodedChar& c : decode_utf8(text)) {
        const char32_t mapped = fold_search_char(c.cp);
        if (mapped == 0) continue;
        if (mapped == 0x0130) {
            folded += U'i';
            folded += char32_t{0x0307};
        } else {
            folded += static_cast<char32_t>(u_tolower(static_cast<UChar32>(mapped)));
        }
    }

    // "6 x 40", "6x 40" and "6 40" become "6x40".
    std::u32string out;
    size_t i = 0;
    while (i < folded.size()) {
        const char32_t c = folded[i];
        if ((c == U'x' || c == U' ') && !out.empty() && is_ascii_digit(out.back())) {
            size_t j = i;
            while (j < folded.size() && folded[j] == U' ') ++j;
            if (j < folded.size() && folded[j] == U'x') {
                ++j;
                while (j < folded.size() && folded[j] == U' ') ++j;
            }
            if (j < folded.size() && is_ascii_digit(folded[j])) {
                out += U'x';
                i = j;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return encode_utf8(out);
}

std::vector<std::string> fts_terms(std::string_view normalized) {
    constexpr size_t MAX_TERMS = 8;
    std::vector<std::string> terms;
    std::u32string piece;
    const auto flush = [&] {
        if (piece.empty() || terms.size() >= MAX_TERMS) {
            piece.clear();
            return;
        }
        std::string term = encode_utf8(piece);
        std::string quoted = "\"";
        for (const char c : term) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        terms.push_back(quoted + "\"*");
        piece.clear();
    };
    for (const DecodedChar& c : decode_utf8(normalized)) {
        if (is_alphanumeric(c.cp)) piece += c.cp;
        else flush();
    }
    flush();
    return terms;
}

nlohmann::ordered_json product_hit_to_json(const ProductHit& hit) {
    nlohmann::ordered_json out;
    out["product_id"] = hit.product_id;
    out["packaging_id"] = hit.packaging_id ? nlohmann::ordered_json(*hit.packaging_id) : nullptr;
    out["matched_barcode"] = hit.matched_barcode ? nlohmann::ordered_json(*hit.matched_barcode) : nullptr;
    return out;
}

Result<std::vector<ProductHit>> search_catalogue(LocalStore& store, std::string_view text, uint32_t limit) {
    const auto terms = fts_terms(normalize_search_text(text));
    if (terms.empty()) return std::vector<ProductHit>();
    std::string match;
    for (const auto& term : terms) match += (match.empty() ? "" : " AND ") + term;
    const int64_t rows = limit <= 1 ? 1 : std::min<int64_t>(limit, 100);

    auto stmt = store.cached(
        "SELECT product_id FROM catalog_products_fts WHERE catalog_products_fts MATCH ?1 ORDER BY rank LIMIT ?2");
    if (!stmt) return fail(stmt.error());
    if (auto b = (*stmt)->bind_all(match, rows); !b) return fail(b.error());
    std::vector<ProductHit> hits;
    for (;;) {
        auto row = (*stmt)->step();
        if (!row) return fail(row.error());
        if (!*row) return hits;
        hits.push_back({(*stmt)->column_text(0), std::nullopt, std::nullopt});
    }
}

Result<std::optional<ProductHit>> lookup_barcode(LocalStore& store, std::string_view code) {
    const std::string_view wanted = trim_unicode_whitespace(code);
    const auto& known = store.identity_copy().value;
    std::string tenant = known ? known->tenant_id : std::string();
    for (;;) {
        auto stmt = store.cached(
            "SELECT b.product_id, b.packaging_id, b.code FROM catalog_barcodes b "
            "JOIN catalog_products p ON p.tenant_id = b.tenant_id AND p.id = b.product_id "
            "WHERE b.tenant_id = ?1 AND b.code = ?2 AND b.deleted_at IS NULL AND p.deleted_at IS NULL "
            "AND p.is_active = 1");
        if (!stmt) return fail(stmt.error());
        if (auto b = (*stmt)->bind_all(tenant, wanted); !b) return fail(b.error());
        auto row = (*stmt)->step();
        if (!row) return fail(row.error());
        // Checked while the found row holds the lookup's read open, so that both read one snapshot in one
        // transaction: a second one would cost about as much as the lookup itself.
        auto identity = require_identity(store);
        if (!identity) return fail(identity.error());
        if (identity->tenant_id != tenant) {
            tenant = identity->tenant_id;
            continue;
        }
        if (!*row) return std::optional<ProductHit>();
        ProductHit hit{(*stmt)->column_text(0), std::nullopt, (*stmt)->column_text(2)};
        if (!(*stmt)->column_is_null(1)) hit.packaging_id = (*stmt)->column_text(1);
        return std::optional<ProductHit>(std::move(hit));
    }
}

}  // namespace pos
