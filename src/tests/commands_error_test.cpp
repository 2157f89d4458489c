// The command error: the code each core error converts to, its redacted detail, and its wire form.
#include "src/commands.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(CommandErrorFromCore, ChoosesTheCodeAndRedactsTheDetail) {
    // Each row pairs the error that is built with the code and the detail expected after
    // conversion; both are compared as whole strings.
    struct Case { CoreError error; const char* code; const char* detail; };
    // An invalid_request text doubles as the code when it looks like one: GENESIS_MISMATCH passes
    // through, while a digit, a small letter, a space, an accented letter or an empty text falls
    // back to INVALID_REQUEST. Either way the text stays in the detail. A server error uses the
    // server's own code, and SERVER_ERROR when that is empty. Redaction works on long numbers:
    // 1234567 becomes [nombre], while 409, 5 and 7 stay readable. Digit groups parted by spaces
    // count as one number, and the comma after the mail address goes with it.
    const Case cases[] = {
        {CoreError::invalid_request("GENESIS_MISMATCH"), "GENESIS_MISMATCH", "GENESIS_MISMATCH"},
        {CoreError::invalid_request("REGISTER_ALREADY_ENROLLED"), "REGISTER_ALREADY_ENROLLED",
         "REGISTER_ALREADY_ENROLLED"},
        {CoreError::invalid_request("verrou de base empoisonné"), "INVALID_REQUEST", "verrou de base empoisonné"},
        {CoreError::invalid_request("CODE_2"), "INVALID_REQUEST", "CODE_2"},
        {CoreError::invalid_request("CODE_x"), "INVALID_REQUEST", "CODE_x"},
        {CoreError::invalid_request("CODE X"), "INVALID_REQUEST", "CODE X"},
        {CoreError::invalid_request("CODÉ"), "INVALID_REQUEST", "CODÉ"},
        {CoreError::invalid_request(""), "INVALID_REQUEST", ""},
        {CoreError::server(422, "BAD_PAYLOAD"), "BAD_PAYLOAD", "réponse du serveur 422 BAD_PAYLOAD"},
        {CoreError::server(409, ""), "SERVER_ERROR", "réponse du serveur 409 "},
        {CoreError::chain_head_moved(5, 7), "CHAIN_HEAD_MOVED", "tête de chaîne déplacée (attendu 5, trouvé 7)"},
        {CoreError::not_enrolled(), "REGISTER_NOT_ENROLLED", "poste non enrôlé"},
        {CoreError::column_unknown("sales_sales", "foo"), "LOCAL_COLUMN_UNKNOWN", "colonne inconnue sales_sales.foo"},
        {CoreError::state_protected("theme"), "LOCAL_STATE_PROTECTED", "clé d'état protégée : theme"},
        {CoreError::pending_operations(1234567), "PENDING_OPERATIONS", "opérations non synchronisées : [nombre]"},
        {CoreError::network("échec vers support@quillabrook.dz, tel 0555 12 34 56"), "NETWORK_UNAVAILABLE",
         "réseau : échec vers [email] tel [nombre]"},
        {CoreError::hardware("imprimante \xd9\xa0\xd9\xa5\xd9\xa5\xd9\xa5\xd9\xa1\xd9\xa2"), "HARDWARE_ERROR",
         "matériel : imprimante [nombre]"},
        {CoreError::hardware("poste \xdb\xb0\xdb\xb5\xdb\xb5 \xdb\xb5\xdb\xb1\xdb\xb2"), "HARDWARE_ERROR",
         "matériel : poste [nombre]"},
        {CoreError::db("database is locked", 5), "LOCAL_DB_ERROR", "base locale : database is locked"},
        {CoreError::jcs_unsupported("JCS_NON_INTEGER_NUMBER at $.payload.qty"), "JCS_UNSUPPORTED_VALUE",
         "canonicalisation : JCS_NON_INTEGER_NUMBER at $.payload.qty"},
    };
    for (const auto& c : cases) {
        const CmdError converted = command_error_from_core(c.error);
        EXPECT_EQ(converted.code, c.code) << c.detail;
        // This check must come before the next line, which dereferences the detail. It also pins
        // that an empty error text gives an empty detail, not a missing one.
        ASSERT_TRUE(converted.detail.has_value()) << c.code;
        EXPECT_EQ(*converted.detail, c.detail);
    }
}

// The names stand in the order of the ErrorKind values, because the loop turns the array index
// into the kind. Index 4, for instance, must be the kind that answers CHAIN_HEAD_MOVED. A kind
// inserted in the middle shifts all later names, and a new last kind is covered once its name is
// added here.
TEST(CommandErrorFromCore, EveryKindHasItsCodeName) {
    const char* names[] = {
        "LOCAL_DB_ERROR",         "LOCAL_DATA_INVALID",   "LOCAL_IO_ERROR",           "JCS_UNSUPPORTED_VALUE",
        "CHAIN_HEAD_MOVED",       "REGISTER_NOT_ENROLLED", "LOCAL_TABLE_NOT_ALLOWED", "LOCAL_COLUMN_UNKNOWN",
        "LOCAL_QUERY_NOT_READONLY", "LOCAL_STATE_PROTECTED", "KEY_VAULT_ERROR",       "LOCAL_DB_KEY_MISSING",
        "LOCAL_DB_UNREADABLE",    "NETWORK_UNAVAILABLE",  "SERVER_ERROR",             "SIGNATURE_INVALID",
        "HARDWARE_ERROR",         "PENDING_OPERATIONS",   "INVALID_REQUEST",
    };
    for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(error_code_name(static_cast<ErrorKind>(i)), names[i]);
}

TEST(SerializeCommandError, WritesCodeThenDetailOrNull) {
    // Comparing the dumped text pins the order of the keys, and that a missing detail is written
    // as null and not left out.
    EXPECT_EQ(serialize_command_error({"TRAINING_DRAWER_DISABLED", std::nullopt}).dump(),
              R"({"code":"TRAINING_DRAWER_DISABLED","detail":null})");
    EXPECT_EQ(serialize_command_error({"HARDWARE_ERROR", "matériel : hors ligne"}).dump(),
              R"({"code":"HARDWARE_ERROR","detail":"matériel : hors ligne"})");
}

}  // namespace
}  // namespace pos
