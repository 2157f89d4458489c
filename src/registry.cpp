// The registry's command and type descriptions, its wire-type notation, and the arguments of a call read against it.
#include "src/registry.h"

#include <cctype>

namespace pos {

namespace {
using K = TypeDesc::Kind;

// Doc texts as they stand after the comment marker: each line begins with one blank.
std::vector<TypeDesc> type_descriptions() {
    return {
        {.name = "AppInfo", .module = "application commands", .members = {
            {"version", "string"}, {"os", "string"}, {"encrypted_db", "bool"}, {"enrolled", "bool"},
            {"device_key_present", "bool"}, {"training", "bool"}, {"api_base_url", "string"}}},
        {.name = "CmdError", .module = "application commands", .members = {
            {"code", "string"},
            {"detail", "string?", false, " Détail technique (journal) — jamais affiché tel quel à l'utilisateur."}}},
        {.name = "Identity", .module = "core store",
         .doc = " Identité du poste, fixée à l'enrôlement (jamais modifiée ensuite : un remplacement = un nouveau poste).",
         .members = {
            {"tenant_id", "string"}, {"store_id", "string"}, {"register_id", "string"}, {"register_name", "string"},
            {"ticket_prefix", "string"}, {"public_key_b64", "string"}, {"genesis_hash", "string"},
            {"server_keys", "ServerKey[]"}, {"api_base_url", "string"}, {"enrolled_at", "string"},
            {"training", "bool", true,
             " Base de formation : jamais synchronisée, aucune numérotation fiscale (plan §17.6)."}}},
        {.name = "ServerKey", .module = "core store", .members = {{"key_id", "string"}, {"public_key", "string"}}},
        {.name = "ChainHead", .module = "core store", .members = {{"seq", "i64"}, {"hash", "string"}}},
        {.name = "EventDraft", .module = "core store",
         .doc = " Fait à enregistrer : `payload` déjà validé par l'interface contre le contrat de schéma ;\n"
                " le noyau le scelle (chaînage, signature) et l'écrit.",
         .members = {
            {"expected_head_seq", "i64", false,
             " Contrôle optimiste : la tête de chaîne lue par l'interface (numéros de ticket calculés dessus)."},
            {"event_id", "string"}, {"type", "string"}, {"schema_version", "i64"}, {"user_id", "string?"},
            {"payload", "map<JsonValue>"}, {"projections", "ProjectionRow[]", true},
            {"complete_cart_id", "string?", true, " Panier encaissé : supprimé DANS la transaction de la vente."}}},
        {.name = "ProjectionRow", .module = "core store",
         .members = {{"table", "string"}, {"row", "map<JsonValue>"}}},
        {.name = "Recorded", .module = "core store", .members = {
            {"seq", "i64"}, {"event_id", "string"}, {"hash", "string"}, {"device_time", "string"},
            {"replayed", "bool", false, " `true` si l'événement existait déjà (double envoi) : rien n'a été écrit."}}},
        {.name = "PendingCart", .module = "core store", .members = {
            {"cart_id", "string"}, {"slot", "string"}, {"cashier_user_id", "string?"}, {"data", "JsonValue"},
            {"updated_at", "string"}}},
        {.name = "QueryResult", .module = "core store",
         .members = {{"columns", "string[]"}, {"rows", "JsonValue[][]"}}},
        {.name = "ProductHit", .module = "core store", .members = {
            {"product_id", "string"}, {"packaging_id", "string?"}, {"matched_barcode", "string?"}}},
        {.name = "PinCheck", .kind = K::TaggedUnion, .module = "core pin", .tag = "result", .variants = {
            {"ok", {}}, {"wrong", {{"remaining_attempts", "u32"}}}, {"locked", {{"retry_after_ms", "i64"}}},
            {"no_pin", {}}, {"unknown_user", {}}}},
        {.name = "SyncStatus", .module = "application commands", .members = {
            {"online", "bool"}, {"pending_ops", "i64"}, {"last_sync_at", "string?"}, {"register_status", "string?"},
            {"update_required", "bool"}, {"clock_rollback", "bool"}, {"server_time_offset_ms", "i64?"},
            {"training", "bool"},
            {"last_error", "string?", false,
             " Code de la dernière erreur de synchronisation (`UPGRADE_REQUIRED`, `NETWORK_UNAVAILABLE`…), `None` si le\n"
             " dernier échange a réussi. Affiché à l'écran pour le support."}}},
        {.name = "RasterJob", .module = "application commands", .members = {
            {"width", "u32"}, {"height", "u32"},
            {"bits_b64", "string", false, " Image 1 bit empaquetée (MSB d'abord, 1 = noir), en base64."},
            {"open_drawer", "bool?", false, " Broche du tiroir (`false` = 2, `true` = 5) ; `None` = ne pas ouvrir."}}},
        {.name = "PrinterTarget", .kind = K::TaggedUnion, .module = "core printer", .tag = "kind", .variants = {
            {"spooler", {{"name", "string"}}}, {"tcp", {{"host", "string"}, {"port", "u16"}}},
            {"com", {{"port", "string"}}}, {"simulated", {{"path", "string"}}}}},
        {.name = "Discovery", .module = "core printer", .members = {
            {"windows_printers", "string[]"}, {"com_ports", "string[]"}, {"network_printers", "string[]"}}},
        {.name = "CheckStatus", .kind = K::StringUnion, .module = "core prereq",
         .strings = {"ok", "warning", "error", "unknown"}},
        {.name = "Check", .module = "core prereq", .members = {
            {"id", "string", false, " Clé de traduction `pos.prereq.<id>.*`."}, {"status", "CheckStatus"},
            {"value", "string?"}}},
        {.name = "SupportReport", .module = "core diagnostics",
         .doc = " Rapport au support : état technique + journal expurgé. Aucun nom, téléphone, montant ni contenu de vente.",
         .members = {
            {"generated_at", "string"}, {"app_version", "string"}, {"os", "string"}, {"encrypted_db", "bool"},
            {"pending_ops", "i64"}, {"chain_head_seq", "i64"}, {"acked_seq", "i64"}, {"register_status", "string?"},
            {"last_sync_at", "string?"}, {"server_time_offset_ms", "i64?"}, {"clock_rollback", "bool"},
            {"log", "TechLogEntry[]"}}},
        {.name = "TechLogEntry", .module = "core diagnostics", .members = {
            {"at", "string"}, {"level", "string"}, {"component", "string"}, {"code", "string"},
            {"detail", "string?"}}},
        {.name = "UpdateInfo", .module = "application updater", .members = {
            {"version", "string"}, {"notes", "string?"}, {"can_install_now", "bool"}}},
        {.name = "JsonValue", .kind = K::AnyJson, .module = "json"},
    };
}

std::vector<CommandDesc> command_descriptions() {
    return {
        {.name = "app_info", .result = "AppInfo"},
        {.name = "get_identity", .result = "Identity?",
         .doc = " Identité de la base ACTIVE (en formation : préfixe « FORMATION », drapeau `training`)."},
        {.name = "enroll_register", .args = {{"code", "string"}, {"register_name", "string"}}, .result = "Identity"},
        {.name = "chain_head", .result = "ChainHead"},
        {.name = "record_event", .args = {{"draft", "EventDraft"}}, .result = "Recorded",
         .doc = " Écrit un fait (vente, ouverture de tiroir…) : transaction unique, succès renvoyé APRÈS le COMMIT."},
        {.name = "query", .args = {{"sql", "string"}, {"params", "JsonValue[]"}}, .result = "QueryResult"},
        {.name = "find_barcode", .args = {{"code", "string"}}, .result = "ProductHit?"},
        {.name = "search_products", .args = {{"text", "string"}, {"limit", "u32"}}, .result = "ProductHit[]"},
        {.name = "save_cart", .args = {{"cart", "PendingCart"}}, .result = "null"},
        {.name = "discard_cart", .args = {{"cart_id", "string"}}, .result = "null"},
        {.name = "list_carts", .result = "PendingCart[]"},
        {.name = "set_ui_state", .args = {{"key", "string"}, {"value", "JsonValue"}}, .result = "null"},
        {.name = "check_pin", .args = {{"user_id", "string"}, {"pin", "string"}, {"max_attempts", "u32"}},
         .result = "PinCheck"},
        {.name = "sync_status", .result = "SyncStatus"},
        {.name = "sync_now", .fallible = false,
         .doc = " Envoi ET téléchargement immédiats (bouton « Réessayer maintenant », page Diagnostic)."},
        {.name = "report_presence",
         .args = {{"current_user_id", "string?"}, {"open_cash_session_id", "string?"}, {"hardware", "map<JsonValue>"}},
         .fallible = false,
         .doc = " Session, utilisateur et état matériel remontés dans le heartbeat (console des postes)."},
        {.name = "training_enter", .result = "Identity",
         .doc = " Bascule vers la base de formation. L'interface a DÉJÀ écrit `devices.training.entered` (PIN gérant) dans la\n"
                " base réelle ; ici on prépare la copie du catalogue."},
        {.name = "training_exit", .result = "null",
         .doc = " Retour à la base réelle (l'interface écrit ensuite `devices.training.exited`). La base de formation est conservée\n"
                " jusqu'à la prochaine entrée, qui la réinitialise."},
        {.name = "print_raster", .args = {{"target", "PrinterTarget"}, {"job", "RasterJob"}}, .result = "null",
         .doc = " Imprime APRÈS la validation de la vente. En formation, le tiroir n'est JAMAIS ouvert."},
        {.name = "open_drawer", .args = {{"target", "PrinterTarget"}, {"pin5", "bool"}}, .result = "null",
         .doc = " Ouverture du tiroir sans impression : refusée en formation. L'interface écrit `treasury.drawer.opened` AVANT."},
        {.name = "discover_printers", .args = {{"scan_network", "bool"}}, .result = "Discovery",
         .runs_on = RunsOn::BlockingPool},
        {.name = "prerequisite_checks", .result = "Check[]", .runs_on = RunsOn::BlockingPool},
        {.name = "diagnostics_report", .result = "SupportReport"},
        {.name = "export_support_report", .result = "string",
         .doc = " Rapport au support : écrit dans le dossier de données (consentement donné à l'écran). L'envoi au serveur arrive\n"
                " avec l'endpoint support (ADR-0016) ; le fichier ne contient aucune donnée personnelle."},
        {.name = "check_update", .result = "UpdateInfo?", .runs_on = RunsOn::AsyncRuntime},
        {.name = "install_update", .result = "null", .runs_on = RunsOn::AsyncRuntime,
         .doc = " Installation UNIQUEMENT sans session de caisse ouverte (à la clôture ou au démarrage, plan §17.7)."},
        {.name = "customer_display_open", .args = {{"screen_index", "u32"}}, .result = "null"},
        {.name = "customer_display_update", .args = {{"payload", "JsonValue"}}, .result = "null"},
        {.name = "monitors", .result = "string[]", .fallible = false},
    };
}
}  // namespace

const CommandDesc* Registry::command(std::string_view name) const {
    for (const auto& c : commands)
        if (c.name == name) return &c;
    return nullptr;
}

const TypeDesc* Registry::type(std::string_view name) const {
    for (const auto& t : types)
        if (t.name == name) return &t;
    return nullptr;
}

const Registry& build_ipc_registry() {
    static const Registry registry{command_descriptions(), type_descriptions()};
    return registry;
}

WireType parse_wire_type(std::string_view text) {
    WireType t;
    if (text.ends_with("?")) {
        t.nullable = true;
        text.remove_suffix(1);
    }
    while (text.ends_with("[]")) {
        ++t.list_depth;
        text.remove_suffix(2);
    }
    if (text == "null") t.base = WireType::Base::Null;
    else if (text == "string") t.base = WireType::Base::String;
    else if (text == "bool") t.base = WireType::Base::Bool;
    else if (text == "i64") t.base = WireType::Base::I64;
    else if (text == "u32") t.base = WireType::Base::U32;
    else if (text == "u16") t.base = WireType::Base::U16;
    else if (text == "JsonValue") t.base = WireType::Base::AnyJson;
    else if (text.starts_with("map<") && text.ends_with(">")) {
        t.base = WireType::Base::Map;
        t.inner.push_back(parse_wire_type(text.substr(4, text.size() - 5)));
    } else {
        t.base = WireType::Base::Named;
        t.name = std::string(text);
    }
    return t;
}

std::string camel_case(std::string_view snake) {
    std::string out;
    bool upper = false;
    for (const char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

}  // namespace pos

#include <fmt/format.h>

namespace pos {

namespace {
using json = nlohmann::json;
using Decoded = std::expected<json, std::string>;

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case json::value_t::string: return fmt::format("string {}", v.dump());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::unexpected<std::string> invalid_type(const json& v, std::string_view expected) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Decoded decode_integer(json v, int64_t lo, uint64_t hi, std::string_view name) {
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > hi) return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(v), name));
        return v;
    }
    if (v.is_number_integer()) {
        const int64_t n = v.get<int64_t>();
        if (n < lo || (n >= 0 && static_cast<uint64_t>(n) > hi))
            return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(v), name));
        return v;
    }
    return invalid_type(v, name);
}

Decoded decode_members(const Registry& registry, const std::vector<MemberDesc>& members, json& value, json out) {
    for (const auto& m : members) {
        const WireType t = parse_wire_type(m.type);
        const auto it = value.find(std::string(m.name));
        if (it == value.end()) {
            if (t.nullable) out[std::string(m.name)] = nullptr;
            else if (m.may_be_absent && t.list_depth > 0) out[std::string(m.name)] = json::array();
            else if (m.may_be_absent && t.base == WireType::Base::Bool) out[std::string(m.name)] = false;
            else if (!m.may_be_absent) return std::unexpected(fmt::format("missing field `{}`", m.name));
            continue;
        }
        auto member = decode_value(registry, t, std::move(*it));
        if (!member) return std::unexpected(member.error());
        out[std::string(m.name)] = std::move(*member);
    }
    return out;
}

Decoded decode_named(const Registry& registry, const std::string& name, json value) {
    const TypeDesc* type = registry.type(name);
    if (!type) return std::unexpected(fmt::format("unknown type `{}`", name));
    switch (type->kind) {
        case TypeDesc::Kind::AnyJson: return value;
        case TypeDesc::Kind::StringUnion: {
            if (!value.is_string()) return invalid_type(value, fmt::format("enum {}", name));
            for (const auto& s : type->strings)
                if (value.get<std::string>() == s) return value;
            return std::unexpected(fmt::format("unknown variant {}", value.dump()));
        }
        case TypeDesc::Kind::Record:
            if (!value.is_object()) return invalid_type(value, fmt::format("struct {}", name));
            return decode_members(registry, type->members, value, json::object());
        case TypeDesc::Kind::TaggedUnion: {
            if (!value.is_object()) return invalid_type(value, fmt::format("internally tagged enum {}", name));
            const auto tag = value.find(std::string(type->tag));
            if (tag == value.end()) return std::unexpected(fmt::format("missing field `{}`", type->tag));
            std::string expected;
            for (const auto& v : type->variants) {
                expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", v.tag);
                if (tag->is_string() && tag->get<std::string>() == v.tag)
                    return decode_members(registry, v.members, value, json{{std::string(type->tag), json(*tag)}});
            }
            return std::unexpected(fmt::format("unknown variant {}, expected one of {}",
                                               tag->is_string() ? "`" + tag->get<std::string>() + "`" : describe(*tag),
                                               expected));
        }
    }
    return value;
}

Decoded decode_base(const Registry& registry, const WireType& t, json v) {
    switch (t.base) {
        case WireType::Base::Null: return v.is_null() ? Decoded(v) : invalid_type(v, "unit");
        case WireType::Base::String: return v.is_string() ? Decoded(v) : invalid_type(v, "a string");
        case WireType::Base::Bool: return v.is_boolean() ? Decoded(v) : invalid_type(v, "a boolean");
        case WireType::Base::I64: return decode_integer(std::move(v), INT64_MIN, INT64_MAX, "i64");
        case WireType::Base::U32: return decode_integer(std::move(v), 0, UINT32_MAX, "u32");
        case WireType::Base::U16: return decode_integer(std::move(v), 0, UINT16_MAX, "u16");
        case WireType::Base::AnyJson: return v;
        case WireType::Base::Map: {
            if (!v.is_object()) return invalid_type(v, "a map");
            json out = json::object();
            for (auto& [key, item] : v.items()) {
                auto decoded = decode_value(registry, t.inner.at(0), std::move(item));
                if (!decoded) return decoded;
                out[key] = std::move(*decoded);
            }
            return out;
        }
        case WireType::Base::Named: return decode_named(registry, t.name, std::move(v));
    }
    return v;
}

Decoded decode_list(const Registry& registry, WireType t, json v) {
    if (t.list_depth == 0) return decode_base(registry, t, std::move(v));
    if (!v.is_array()) return invalid_type(v, "a sequence");
    --t.list_depth;
    t.nullable = false;
    json out = json::array();
    for (auto& item : v) {
        auto decoded = decode_list(registry, t, std::move(item));
        if (!decoded) return decoded;
        out.push_back(std::move(*decoded));
    }
    return out;
}
}  // namespace

std::expected<json, std::string> decode_value(const Registry& registry, const WireType& type, json value) {
    if (value.is_null() && type.nullable) return value;
    return decode_list(registry, type, std::move(value));
}

std::expected<json, std::string> decode_args(const Registry& registry, const CommandDesc& command, json args) {
    json out = json::object();
    for (const auto& a : command.args) {
        const std::string key = camel_case(a.name);
        const WireType t = parse_wire_type(a.type);
        const auto it = args.is_object() ? args.find(key) : args.end();
        const auto refuse = [&](const std::string& reason) {
            return std::unexpected(
                fmt::format("invalid args `{}` for command `{}`: {}", key, command.name, reason));
        };
        if (it == args.end() || (t.nullable && it->is_null())) {
            if (!t.nullable) return refuse(fmt::format("command {} missing required key {}", command.name, key));
            out[std::string(a.name)] = nullptr;
            continue;
        }
        auto value = decode_value(registry, t, std::move(*it));
        if (!value) return refuse(value.error());
        out[std::string(a.name)] = std::move(*value);
    }
    return out;
}

}  // namespace pos
