#pragma once
// The pieces of the signed event journal that need no database: the register's Ed25519 key, the genesis hash,
// the sealing of an envelope, the form of an event type and the device clock check.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/error.h"
#include "core/src/json.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace pos {

// An Ed25519 signature.
using Signature = std::array<uint8_t, 64>;

// SHA-256 of "label|tenant|register|public key", in lower-case hexadecimal.
std::string compute_genesis_hash(std::string_view tenant_id, std::string_view register_id,
                                 std::string_view public_key_b64);

// The register's Ed25519 device key. The private half never leaves this object.
class SigningKey {
public:
    static Result<SigningKey> from_seed(std::span<const uint8_t, 32> seed);
    static Result<SigningKey> generate();

    SigningKey(SigningKey&&) noexcept = default;
    SigningKey& operator=(SigningKey&&) noexcept = default;
    ~SigningKey();

    std::string public_key_b64() const;
    Result<Signature> sign(std::span<const uint8_t> message) const;

private:
    struct Free {
        void operator()(EVP_PKEY* key) const noexcept;
    };
    explicit SigningKey(EVP_PKEY* key) : key_(key) {}
    std::unique_ptr<EVP_PKEY, Free> key_;
};

using SharedSigningKey = std::shared_ptr<const SigningKey>;

// Adds `hash` (SHA-256 of prev_hash followed by the canonical text of the envelope without hash and signature)
// and `signature` (Ed25519 over the 32 digest bytes, base64) to the envelope.
Result<Json> seal_envelope(const SigningKey& key, Json envelope);

// Three dot-separated parts: [a-z]+ . [a-z_]+ . [a-z_]+
bool is_valid_event_type(std::string_view type);

// What the clock check writes for an event recorded at `now_ms` given the greatest device time so far.
enum class ClockVerdict { Advanced, Unchanged, RolledBack };
inline constexpr int64_t CLOCK_ROLLBACK_TOLERANCE_MS = 300'000;
ClockVerdict check_device_clock(int64_t now_ms, std::optional<int64_t> max_device_ms);

}  // namespace pos
