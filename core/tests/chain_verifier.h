#pragma once
// An outside checker of a register's event chain. It knows only the published rules: the envelope's members,
// canonical JSON, SHA-256 over the previous hash text followed by the canonical text, Ed25519 over the 32 digest
// bytes and the genesis hash "label|tenant|register|public key". It shares no code with the journal: its own
// canonical writer, its own OpenSSL calls, its own reading of the outbox through the plain SQLite interface.
#include <sqlite3.h>

#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace verifier {

struct OutboxRow {
    int64_t seq = 0;
    std::string event_id, type, device_time, envelope, prev_hash, hash, signature;
};

struct RegisterKeys {
    std::string genesis_label;
    std::string tenant_id;
    std::string register_id;
    std::string public_key_b64;
};

inline std::vector<OutboxRow> read_outbox(sqlite3* db) {
    std::vector<OutboxRow> rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT seq, event_id, type, device_time, envelope, prev_hash, hash, signature "
                       "FROM local_outbox ORDER BY seq",
                       -1, &stmt, nullptr);
    auto text = [&](int col) {
        const auto* p = sqlite3_column_text(stmt, col);
        return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
    };
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        rows.push_back({sqlite3_column_int64(stmt, 0), text(1), text(2), text(3), text(4), text(5), text(6), text(7)});
    }
    sqlite3_finalize(stmt);
    return rows;
}

namespace detail {

// Sort key of one code point so that comparing keys compares UTF-16 code units: characters from U+E000 to
// U+FFFF come after every character that needs a surrogate pair.
inline std::vector<uint32_t> utf16_sort_key(const std::string& s) {
    std::vector<uint32_t> key;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
        for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        key.push_back(cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x110000 : cp);
        i += n;
    }
    return key;
}

inline void put_string(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\f') {
            out += "\\f";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Canonical text, or nothing when a number is not an integer of at most 2^53 - 1 in magnitude.
inline bool put_canonical(std::string& out, const nlohmann::json& v) {
    if (v.is_null()) {
        out += "null";
    } else if (v.is_boolean()) {
        out += v.get<bool>() ? "true" : "false";
    } else if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740991.0) return false;
        if (v.is_number_unsigned() && v.get<uint64_t>() > 9007199254740991ull) return false;
        out += std::to_string(static_cast<long long>(d));
    } else if (v.is_string()) {
        put_string(out, v.get<std::string>());
    } else if (v.is_array()) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            if (!put_canonical(out, v[i])) return false;
        }
        out += ']';
    } else if (v.is_object()) {
        std::map<std::vector<uint32_t>, std::string> names;
        for (const auto& [name, value] : v.items()) names.emplace(utf16_sort_key(name), name);
        out += '{';
        bool first = true;
        for (const auto& [key, name] : names) {
            if (!first) out += ',';
            first = false;
            put_string(out, name);
            out += ':';
            if (!put_canonical(out, v.at(name))) return false;
        }
        out += '}';
    } else {
        return false;
    }
    return true;
}

inline std::string sha256_hex(const std::string& data, unsigned char raw[32]) {
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), raw, &len, EVP_sha256(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < 32; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", raw[i]);
        hex += buf;
    }
    return hex;
}

inline std::optional<std::vector<unsigned char>> base64_decode(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    size_t len = static_cast<size_t>(n);
    if (text.ends_with("==")) len -= 2;
    else if (text.ends_with("=")) len -= 1;
    out.resize(len);
    return out;
}

inline bool ed25519_verify(const std::vector<unsigned char>& public_key, const unsigned char digest[32],
                           const std::vector<unsigned char>& signature) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
    if (key == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), digest, 32) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace detail

struct Head {
    int64_t seq = 0;
    std::string hash;
};

// The first problem found, or nothing when every event checks out. With the register's stored head, a chain
// cut short at its end is caught too.
inline std::optional<std::string> verify_chain(const std::vector<OutboxRow>& rows, const RegisterKeys& keys,
                                               const std::optional<Head>& head = std::nullopt) {
    unsigned char raw[32];
    const std::string genesis = detail::sha256_hex(
        keys.genesis_label + "|" + keys.tenant_id + "|" + keys.register_id + "|" + keys.public_key_b64, raw);
    const auto public_key = detail::base64_decode(keys.public_key_b64);
    if (!public_key || public_key->size() != 32) return "public key is not 32 bytes of base64";

    std::string previous = genesis;
    int64_t expected_seq = 1;
    for (const auto& row : rows) {
        const std::string at = "seq " + std::to_string(row.seq) + ": ";
        if (row.seq != expected_seq) return at + "expected seq " + std::to_string(expected_seq);
        nlohmann::json env = nlohmann::json::parse(row.envelope, nullptr, false);
        if (!env.is_object()) return at + "envelope is not a JSON object";
        for (const char* member : {"device_time", "event_id", "hash", "payload", "prev_hash", "register_id",
                                   "schema_version", "seq", "signature", "store_id", "tenant_id", "type",
                                   "user_id"}) {
            if (!env.contains(member)) return at + "envelope lacks " + member;
        }
        if (env.size() != 13) return at + "envelope has unknown members";
        if (env["seq"] != row.seq || env["event_id"] != row.event_id || env["type"] != row.type ||
            env["device_time"] != row.device_time) {
            return at + "envelope disagrees with its row";
        }
        if (env["tenant_id"] != keys.tenant_id) return at + "wrong tenant";
        if (env["register_id"] != keys.register_id) return at + "wrong register";
        if (env["prev_hash"] != previous || row.prev_hash != previous) return at + "prev_hash does not follow";
        const std::string hash = env["hash"].get<std::string>();
        const std::string signature_b64 = env["signature"].get<std::string>();
        if (row.hash != hash || row.signature != signature_b64) return at + "row seal differs from envelope";
        env.erase("hash");
        env.erase("signature");
        std::string canonical;
        if (!detail::put_canonical(canonical, env)) return at + "envelope holds a non-integer number";
        if (detail::sha256_hex(previous + canonical, raw) != hash) return at + "hash mismatch";
        const auto signature = detail::base64_decode(signature_b64);
        if (!signature || signature->size() != 64 || !detail::ed25519_verify(*public_key, raw, *signature)) {
            return at + "bad signature";
        }
        previous = hash;
        ++expected_seq;
    }
    if (head && (head->seq != expected_seq - 1 || head->hash != previous)) return "chain ends before its head";
    return std::nullopt;
}

}  // namespace verifier
