// What an update offers and how its package is known to come from the publisher: versions, the check answer and
// minisign's signature format.
#include "src/updater.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "core/src/encoding.h"
#include "core/src/json.h"

namespace pos {

namespace {

CoreError refused(std::string text) { return CoreError::invalid_request(std::move(text)); }

// Lines of a small text file, without their line feeds (and a carriage return before one).
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

template <size_t N>
std::array<uint8_t, N> take(const std::vector<uint8_t>& bytes, size_t at) {
    std::array<uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
    return out;
}

bool ed25519_verify(const std::array<uint8_t, 32>& public_key, std::span<const uint8_t> signature,
                    std::span<const uint8_t> message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<std::string> json_text(const Json& object, const char* member) {
    auto it = object.find(member);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

nlohmann::ordered_json update_info_to_json(const UpdateInfo& info) {
    nlohmann::ordered_json out;
    out["version"] = info.version;
    out["notes"] = info.notes ? nlohmann::ordered_json(*info.notes) : nlohmann::ordered_json(nullptr);
    out["can_install_now"] = info.can_install_now;
    return out;
}

// ---- Versions

std::optional<std::vector<uint64_t>> parse_version(std::string_view text) {
    std::vector<uint64_t> parts;
    for (;;) {
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 9 || !std::all_of(part.begin(), part.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return std::nullopt;
        uint64_t value = 0;
        for (char c : part) value = value * 10 + static_cast<uint64_t>(c - '0');
        parts.push_back(value);
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_versions(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

// ---- The check answer

Result<std::optional<UpdateOffer>> read_update_answer(const HttpResponse& response) {
    if (response.status == 204) return std::nullopt;
    if (response.status != 200) return fail(server_error_from_response(response));
    auto parsed = parse_json_strict(response.body);
    if (!parsed) return fail(parsed.error());
    if (!parsed->is_object()) return fail(CoreError::data_invalid("réponse de mise à jour : objet attendu"));
    UpdateOffer offer;
    const std::pair<const char*, std::string*> texts[] = {
        {"version", &offer.version}, {"url", &offer.url}, {"signature", &offer.signature}};
    for (const auto& [member, target] : texts) {
        auto text = json_text(*parsed, member);
        if (!text)
            return fail(CoreError::data_invalid(fmt::format("réponse de mise à jour : {} manquant ou invalide", member)));
        *target = std::move(*text);
    }
    if (auto notes = parsed->find("notes"); notes != parsed->end() && !notes->is_null()) {
        if (!notes->is_string()) return fail(CoreError::data_invalid("réponse de mise à jour : notes invalide"));
        offer.notes = notes->get<std::string>();
    }
    return std::optional<UpdateOffer>(std::move(offer));
}

// ---- Package signature

Result<MinisignKey> read_minisign_key(std::string_view setting) {
    if (setting.empty()) return fail(refused("clé publique de mise à jour absente de cette version"));
    auto file = base64_decode(setting);
    if (!file) return fail(refused("clé publique de mise à jour illisible"));
    const auto lines = text_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
        return fail(refused("clé publique de mise à jour : deux lignes attendues"));
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return fail(refused("clé publique de mise à jour : clé Ed25519 attendue"));
    return MinisignKey{take<8>(*raw, 2), take<32>(*raw, 10)};
}

Result<PackageDigests> digest_package(const std::filesystem::path& package) {
    std::ifstream in(package, std::ios::binary);
    if (!in) return fail(CoreError::io("paquet illisible"));
    using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    Ctx blake(EVP_MD_CTX_new(), EVP_MD_CTX_free), sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!blake || !sha || EVP_DigestInit_ex(blake.get(), EVP_blake2b512(), nullptr) != 1 ||
        EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
        return fail(CoreError::io("empreinte du paquet impossible"));
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<size_t>(in.gcount());
        if (n == 0) break;
        if (EVP_DigestUpdate(blake.get(), buf.data(), n) != 1 || EVP_DigestUpdate(sha.get(), buf.data(), n) != 1)
            return fail(CoreError::io("empreinte du paquet impossible"));
    }
    if (in.bad()) return fail(CoreError::io("paquet illisible"));
    PackageDigests out;
    std::array<uint8_t, 32> sha256{};
    unsigned blake_len = 0, sha_len = 0;
    if (EVP_DigestFinal_ex(blake.get(), out.blake2b512.data(), &blake_len) != 1 || blake_len != 64 ||
        EVP_DigestFinal_ex(sha.get(), sha256.data(), &sha_len) != 1 || sha_len != 32)
        return fail(CoreError::io("empreinte du paquet impossible"));
    out.sha256_hex = hex_lower(sha256);
    return out;
}

Result<std::string> verify_package_signature(const MinisignKey& key, std::string_view signature_file,
                                             const PackageDigests& package) {
    const auto lines = text_lines(signature_file);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
        return fail(refused("signature du paquet : format minisign attendu"));
    auto signature = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        return fail(refused("signature du paquet : format minisign attendu"));
    if ((*signature)[0] != 'E' || (*signature)[1] != 'D')
        return fail(refused("signature du paquet : signature pré-hachée (BLAKE2b) attendue"));
    if (take<8>(*signature, 2) != key.key_id) return fail(refused("paquet signé par une autre clé"));
    const std::span<const uint8_t> sig(signature->data() + 10, 64);
    if (!ed25519_verify(key.public_key, sig, package.blake2b512))
        return fail(refused("signature du paquet invalide"));
    // The trusted comment is signed together with the signature itself.
    const std::string_view comment = lines[2].substr(kTrusted.size());
    std::vector<uint8_t> signed_comment(sig.begin(), sig.end());
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key.public_key, *global, signed_comment))
        return fail(refused("commentaire signé du paquet invalide"));
    return std::string(comment);
}

Status check_trusted_comment(std::string_view comment, std::string_view version, std::string_view sha256_hex) {
    std::optional<std::string> named_version, named_sha256;
    size_t at = 0;
    while (at < comment.size()) {
        const size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
        const std::string_view field = comment.substr(at, end - at);
        at = end + 1;
        for (auto [prefix, target] : {std::pair{std::string_view("version:"), &named_version},
                                      std::pair{std::string_view("sha256:"), &named_sha256}}) {
            if (!field.starts_with(prefix)) continue;
            if (*target) return fail(refused(fmt::format("commentaire signé : {} répété", prefix)));
            *target = std::string(field.substr(prefix.size()));
        }
    }
    if (named_version != version)
        return fail(refused(fmt::format("le paquet signé est celui de la version {}, pas de la version {}",
                                        named_version.value_or("?"), version)));
    if (named_sha256 != sha256_hex) return fail(refused("l'empreinte SHA-256 signée n'est pas celle du paquet"));
    return {};
}

}  // namespace pos
