// The register's device key, the genesis hash, the sealing of an envelope, event types and the clock check.
#include "core/src/journal.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "build_config.h"
#include "core/src/encoding.h"
#include "core/src/winsys.h"

namespace pos {

std::string compute_genesis_hash(std::string_view tenant_id, std::string_view register_id,
                                 std::string_view public_key_b64) {
    const std::string input = fmt::format("{}|{}|{}|{}", build_config::genesis_label, tenant_id, register_id,
                                          public_key_b64);
    return hex_lower(sha256(input));
}

// ---- Device key

void SigningKey::Free::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

SigningKey::~SigningKey() = default;

Result<SigningKey> SigningKey::from_seed(std::span<const uint8_t, 32> seed) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (key == nullptr) return fail(CoreError::key_vault("clé Ed25519 illisible"));
    return SigningKey(key);
}

Result<SigningKey> SigningKey::generate() {
    std::array<uint8_t, 32> seed{};
    if (auto s = winsys::random_bytes(seed); !s) return fail(s.error());
    auto key = from_seed(seed);
    std::fill(seed.begin(), seed.end(), uint8_t{0});
    return key;
}

std::string SigningKey::public_key_b64() const {
    std::array<uint8_t, 32> raw{};
    size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &len);
    return base64_encode(std::span<const uint8_t>(raw.data(), len));
}

Result<Signature> SigningKey::sign(std::span<const uint8_t> message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Signature sig{};
    size_t len = sig.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size()) {
        return fail(CoreError::key_vault("signature Ed25519 impossible"));
    }
    return sig;
}

// ---- Sealing

Result<Json> seal_envelope(const SigningKey& key, Json envelope) {
    envelope.erase("hash");
    envelope.erase("signature");
    auto canonical = canonical_json(envelope);
    if (!canonical) return fail(canonical.error());
    const auto prev = envelope.find("prev_hash");
    const std::string prev_hash = prev != envelope.end() && prev->is_string() ? prev->get<std::string>() : "";
    const Digest digest = sha256(prev_hash + *canonical);
    auto signature = key.sign(digest);
    if (!signature) return fail(signature.error());
    envelope["hash"] = hex_lower(digest);
    envelope["signature"] = base64_encode(*signature);
    return envelope;
}

// ---- Event type and device clock

bool is_valid_event_type(std::string_view type) {
    int part = 0;
    size_t part_len = 0;
    for (char c : type) {
        if (c == '.') {
            if (part_len == 0 || ++part > 2) return false;
            part_len = 0;
            continue;
        }
        const bool letter = c >= 'a' && c <= 'z';
        if (!letter && !(part > 0 && c == '_')) return false;
        ++part_len;
    }
    return part == 2 && part_len > 0;
}

ClockVerdict check_device_clock(int64_t now_ms, std::optional<int64_t> max_device_ms) {
    if (!max_device_ms) return ClockVerdict::Advanced;
    if (now_ms + CLOCK_ROLLBACK_TOLERANCE_MS < *max_device_ms) return ClockVerdict::RolledBack;
    if (now_ms > *max_device_ms) return ClockVerdict::Advanced;
    return ClockVerdict::Unchanged;
}

}  // namespace pos
