// `till_chain_check DIR` checks the event chain that a till keeps in its data folder DIR/Quillabrook (DIR being the
// till's LOCALAPPDATA) as an outside auditor would, with the verifier that shares no code with the journal. For
// tests of the real program, once the till has recorded: one line {"ok": {"events": N, "head_seq": S}} and status
// 0, else {"err": the problem} and status 1.
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/src/db.h"
#include "core/src/store.h"
#include "core/tests/chain_verifier.h"

namespace {

int report_problem(const std::string& problem) {
    std::printf("%s\n", nlohmann::json{{"err", problem}}.dump().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pos;
    if (argc != 2) return report_problem("usage: till_chain_check DIR");
    const auto root = std::filesystem::path(argv[1]) / "Quillabrook";
    const auto key = read_protected_key(root / "keys", DB_KEY_ENTRY, UserKeyProtector{});
    if (!key || !*key) return report_problem("no database key in the data folder");
    auto db = open_encrypted_db(root / "pos.db", **key);
    if (!db) return report_problem(db.error().message());
    LocalStore store(std::move(*db), system_clock());
    const auto identity = require_identity(store);
    if (!identity) return report_problem(identity.error().message());
    const auto head = read_stored_chain_head(store);
    if (!head) return report_problem(head.error().message());

    const auto rows = verifier::read_outbox(store.handle());
    const std::optional<verifier::Head> stored =
        *head ? std::optional<verifier::Head>({(*head)->seq, (*head)->hash}) : std::nullopt;
    const auto problem = verifier::verify_chain(
        rows, {build_config::genesis_label, identity->tenant_id, identity->register_id, identity->public_key_b64}, stored);
    if (problem) return report_problem(*problem);
    const nlohmann::json ok = {{"ok", {{"events", rows.size()}, {"head_seq", *head ? (*head)->seq : 0}}}};
    std::printf("%s\n", ok.dump().c_str());
    return 0;
}
