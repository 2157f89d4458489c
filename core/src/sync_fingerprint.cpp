// The machine fingerprint: labelled digests of what the machine tells about itself, and their JSON form.
#include "core/src/sync.h"

#include <fmt/format.h>

#include "core/src/encoding.h"
#include "core/src/utf8.h"
#include "core/src/winsys.h"

namespace pos {

// Turns the facts winsys reports about the machine into SHA-256 digests in lower-case hex and
// writes them as JSON. machine_fingerprint joins the raw facts into one text per part;
// hash_fingerprint_part trims it and puts the label and the part name in front, so the same value
// under two names gives two digests. An absent or blank fact stays absent, and
// serialize_fingerprint writes it as null.
std::optional<std::string> hash_fingerprint_part(std::string_view name, std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    const auto trimmed = trim_unicode_whitespace(*value);
    if (trimmed.empty()) return std::nullopt;
    return hex_lower(sha256(fmt::format("{}|{}|{}", build_config::fingerprint_label, name, trimmed)));
}

MachineFingerprint machine_fingerprint() {
    const auto facts = winsys::machine_facts();
    std::optional<std::string> board, cpu, disk;
    // The product name alone does not make a board part. A missing piece keeps its bars: vendor
    // "Acme", no name and product "X1" give "Acme||X1".
    if (facts.board_vendor || facts.board_name)
        board = fmt::format("{}|{}|{}", facts.board_vendor.value_or(""), facts.board_name.value_or(""),
                            facts.product_name.value_or(""));
    if (facts.cpu_name || facts.cpu_identifier)
        cpu = fmt::format("{}|{}", facts.cpu_name.value_or(""), facts.cpu_identifier.value_or(""));
    // Padded to eight hex digits: serial 0x1a2b becomes "00001a2b".
    if (facts.system_volume_serial) disk = fmt::format("{:08x}", *facts.system_volume_serial);

    MachineFingerprint fingerprint;
    fingerprint.machine_uid = hash_fingerprint_part("machine_uid", facts.machine_id);
    fingerprint.board = hash_fingerprint_part("board", board);
    fingerprint.disk = hash_fingerprint_part("disk", disk);
    fingerprint.cpu = hash_fingerprint_part("cpu", cpu);
    return fingerprint;
}

// Every key is written even when its part is absent, mac included, which machine_fingerprint does
// not set.
nlohmann::json serialize_fingerprint(const MachineFingerprint& fingerprint) {
    auto part = [](const std::optional<std::string>& p) { return p ? nlohmann::json(*p) : nlohmann::json(nullptr); };
    return {{"machine_uid", part(fingerprint.machine_uid)},
            {"board", part(fingerprint.board)},
            {"disk", part(fingerprint.disk)},
            {"cpu", part(fingerprint.cpu)},
            {"mac", part(fingerprint.mac)}};
}

}  // namespace pos
