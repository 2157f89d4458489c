// The text form of instants at their edges, the core error's codes and messages, and the system clock.
#include "core/src/error.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(FormatTimestamp, EdgeInstants) {
    struct Case { int64_t ms; const char* text; };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {1'000'000'000'123, "2001-09-09T01:46:40.123Z"},
        {1'772'352'309'042, "2026-03-01T08:05:09.042Z"},
        {951'782'400'000, "2000-02-29T00:00:00.000Z"},
        {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
        {253'402'300'800'000, "1970-01-01T00:00:00.000Z"},
        {INT64_MAX, "1970-01-01T00:00:00.000Z"},
        {INT64_MIN, "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_timestamp(c.ms), c.text) << c.ms;
}

TEST(CoreErrorText, CodesAndMessages) {
    struct Case { CoreError error; const char* code; const char* message; };
    const Case cases[] = {
        {CoreError::chain_head_moved(5, 7), "CHAIN_HEAD_MOVED", "tête de chaîne déplacée (attendu 5, trouvé 7)"},
        {CoreError::server(409, ""), "SERVER_ERROR", "réponse du serveur 409 "},
        {CoreError::server(422, "BAD_PAYLOAD"), "SERVER_ERROR", "réponse du serveur 422 BAD_PAYLOAD"},
        {CoreError::invalid_request("DEVICE_KEY_MISSING"), "INVALID_REQUEST", "DEVICE_KEY_MISSING"},
        {CoreError::column_unknown("sales_sales", "foo"), "LOCAL_COLUMN_UNKNOWN", "colonne inconnue sales_sales.foo"},
        {CoreError::db("disk I/O error", 10), "LOCAL_DB_ERROR", "base locale : disk I/O error"},
        {CoreError::data_invalid("bad"), "LOCAL_DATA_INVALID", "JSON : bad"},
        {CoreError::io("No such file"), "LOCAL_IO_ERROR", "E/S : No such file"},
        {CoreError::jcs_unsupported("1.5"), "JCS_UNSUPPORTED_VALUE", "canonicalisation : 1.5"},
        {CoreError::not_enrolled(), "REGISTER_NOT_ENROLLED", "poste non enrôlé"},
        {CoreError::table_not_allowed("x"), "LOCAL_TABLE_NOT_ALLOWED", "table non autorisée : x"},
        {CoreError::query_not_readonly(), "LOCAL_QUERY_NOT_READONLY",
         "requête refusée : seules les lectures sont permises"},
        {CoreError::state_protected("identity"), "LOCAL_STATE_PROTECTED", "clé d'état protégée : identity"},
        {CoreError::key_vault("taille"), "KEY_VAULT_ERROR", "coffre de clés : taille"},
        {CoreError::db_key_missing(), "LOCAL_DB_KEY_MISSING", "base chiffrée présente, clé de base absente"},
        {CoreError::db_unreadable(), "LOCAL_DB_UNREADABLE", "base locale illisible avec la clé du poste"},
        {CoreError::network("timeout"), "NETWORK_UNAVAILABLE", "réseau : timeout"},
        {CoreError::signature_invalid(), "SIGNATURE_INVALID", "signature invalide"},
        {CoreError::hardware("papier"), "HARDWARE_ERROR", "matériel : papier"},
        {CoreError::pending_operations(3), "PENDING_OPERATIONS", "opérations non synchronisées : 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

TEST(SystemClockTest, ReadsWallClock) {
    const int64_t now = SystemClock().now_ms();
    EXPECT_GT(now, 1'700'000'000'000);  // after 2023
}

}  // namespace
}  // namespace pos
