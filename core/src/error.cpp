// The core error's codes and messages, the system clock, and the text form of an instant.
#include "core/src/error.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace pos {

namespace {
constexpr std::string_view kCodes[] = {
    "LOCAL_DB_ERROR",         "LOCAL_DATA_INVALID",       "LOCAL_IO_ERROR",
    "JCS_UNSUPPORTED_VALUE",  "CHAIN_HEAD_MOVED",         "REGISTER_NOT_ENROLLED",
    "LOCAL_TABLE_NOT_ALLOWED", "LOCAL_COLUMN_UNKNOWN",    "LOCAL_QUERY_NOT_READONLY",
    "LOCAL_STATE_PROTECTED",  "KEY_VAULT_ERROR",          "LOCAL_DB_KEY_MISSING",
    "LOCAL_DB_UNREADABLE",    "NETWORK_UNAVAILABLE",      "SERVER_ERROR",
    "SIGNATURE_INVALID",      "HARDWARE_ERROR",           "PENDING_OPERATIONS",
    "INVALID_REQUEST",
};
static_assert(std::size(kCodes) == static_cast<size_t>(ErrorKind::InvalidRequest) + 1);

CoreError make(ErrorKind kind, std::string text = {}, int64_t n1 = 0, int64_t n2 = 0) {
    CoreError e;
    e.kind = kind;
    e.text = std::move(text);
    e.n1 = n1;
    e.n2 = n2;
    return e;
}
}  // namespace

std::string_view CoreError::code() const { return kCodes[static_cast<size_t>(kind)]; }

std::string CoreError::message() const {
    switch (kind) {
        case ErrorKind::LocalDbError: return fmt::format("base locale : {}", text);
        case ErrorKind::LocalDataInvalid: return fmt::format("JSON : {}", text);
        case ErrorKind::LocalIoError: return fmt::format("E/S : {}", text);
        case ErrorKind::JcsUnsupportedValue: return fmt::format("canonicalisation : {}", text);
        case ErrorKind::ChainHeadMoved:
            return fmt::format("tête de chaîne déplacée (attendu {}, trouvé {})", n1, n2);
        case ErrorKind::RegisterNotEnrolled: return "poste non enrôlé";
        case ErrorKind::LocalTableNotAllowed: return fmt::format("table non autorisée : {}", text);
        case ErrorKind::LocalColumnUnknown: return fmt::format("colonne inconnue {}.{}", text, text2);
        case ErrorKind::LocalQueryNotReadonly: return "requête refusée : seules les lectures sont permises";
        case ErrorKind::LocalStateProtected: return fmt::format("clé d'état protégée : {}", text);
        case ErrorKind::KeyVaultError: return fmt::format("coffre de clés : {}", text);
        case ErrorKind::LocalDbKeyMissing: return "base chiffrée présente, clé de base absente";
        case ErrorKind::LocalDbUnreadable: return "base locale illisible avec la clé du poste";
        case ErrorKind::NetworkUnavailable: return fmt::format("réseau : {}", text);
        case ErrorKind::ServerError: return fmt::format("réponse du serveur {} {}", n1, text);
        case ErrorKind::SignatureInvalid: return "signature invalide";
        case ErrorKind::HardwareError: return fmt::format("matériel : {}", text);
        case ErrorKind::PendingOperations: return fmt::format("opérations non synchronisées : {}", n1);
        case ErrorKind::InvalidRequest: return text;
    }
    return text;
}

CoreError CoreError::db(std::string message, int result_code, int system_errno) {
    return make(ErrorKind::LocalDbError, std::move(message), result_code, system_errno);
}
CoreError CoreError::data_invalid(std::string message) { return make(ErrorKind::LocalDataInvalid, std::move(message)); }
CoreError CoreError::io(std::string system_text) { return make(ErrorKind::LocalIoError, std::move(system_text)); }
CoreError CoreError::io(const std::error_code& ec) {
    const bool system = ec.category() == std::generic_category() || ec.category() == std::system_category();
    return make(ErrorKind::LocalIoError, ec.message(), system ? ec.value() : 0);
}
CoreError CoreError::io_errno(int err) { return make(ErrorKind::LocalIoError, std::strerror(err), err); }

bool is_no_room_errno(int64_t err) { return err == ENOSPC || err == EDQUOT; }

bool CoreError::disk_full() const {
    constexpr int kSqliteFull = 13;  // SQLITE_FULL, also the low byte of its extended codes
    switch (kind) {
        case ErrorKind::LocalIoError: return is_no_room_errno(n1);
        // SQLite tells a file it could not grow (its shared-memory index among them) as an I/O error.
        case ErrorKind::LocalDbError: return (n1 & 0xff) == kSqliteFull || is_no_room_errno(n2);
        default: return false;
    }
}
CoreError CoreError::jcs_unsupported(std::string detail) {
    return make(ErrorKind::JcsUnsupportedValue, std::move(detail));
}
CoreError CoreError::chain_head_moved(int64_t expected, int64_t found) {
    return make(ErrorKind::ChainHeadMoved, {}, expected, found);
}
CoreError CoreError::not_enrolled() { return make(ErrorKind::RegisterNotEnrolled); }
CoreError CoreError::table_not_allowed(std::string table) {
    return make(ErrorKind::LocalTableNotAllowed, std::move(table));
}
CoreError CoreError::column_unknown(std::string table, std::string column) {
    CoreError e = make(ErrorKind::LocalColumnUnknown, std::move(table));
    e.text2 = std::move(column);
    return e;
}
CoreError CoreError::query_not_readonly() { return make(ErrorKind::LocalQueryNotReadonly); }
CoreError CoreError::state_protected(std::string key) { return make(ErrorKind::LocalStateProtected, std::move(key)); }
CoreError CoreError::key_vault(std::string detail) { return make(ErrorKind::KeyVaultError, std::move(detail)); }
CoreError CoreError::db_key_missing() { return make(ErrorKind::LocalDbKeyMissing); }
CoreError CoreError::db_unreadable() { return make(ErrorKind::LocalDbUnreadable); }
CoreError CoreError::network(std::string detail) { return make(ErrorKind::NetworkUnavailable, std::move(detail)); }
CoreError CoreError::server(uint16_t status, std::string server_code) {
    return make(ErrorKind::ServerError, std::move(server_code), status);
}
CoreError CoreError::signature_invalid() { return make(ErrorKind::SignatureInvalid); }
CoreError CoreError::hardware(std::string detail) { return make(ErrorKind::HardwareError, std::move(detail)); }
CoreError CoreError::pending_operations(int64_t count) { return make(ErrorKind::PendingOperations, {}, count); }
CoreError CoreError::invalid_request(std::string message) {
    return make(ErrorKind::InvalidRequest, std::move(message));
}

int64_t SystemClock::now_ms() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Floor division keeps instants before 1970 truncated towards the past.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

SharedClock system_clock() { return std::make_shared<SystemClock>(); }

namespace {
// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) noexcept {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += (m <= 2);
}

void put_digits(char*& p, int64_t value, int width) noexcept {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    p += width;
}
}  // namespace

void format_timestamp_to(char* out, int64_t ms) noexcept {
    int64_t secs = ms / 1000;
    int64_t rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        secs -= 1;
    }
    int64_t days = secs / 86400;
    int64_t sod = secs % 86400;
    if (sod < 0) {
        sod += 86400;
        days -= 1;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    if (y < 0 || y > 9999) {  // outside what the four-digit pattern can show
        std::memcpy(out, "1970-01-01T00:00:00.000Z", 25);
        return;
    }
    char* p = out;
    put_digits(p, y, 4);
    *p++ = '-';
    put_digits(p, m, 2);
    *p++ = '-';
    put_digits(p, d, 2);
    *p++ = 'T';
    put_digits(p, sod / 3600, 2);
    *p++ = ':';
    put_digits(p, sod / 60 % 60, 2);
    *p++ = ':';
    put_digits(p, sod % 60, 2);
    *p++ = '.';
    put_digits(p, rem, 3);
    *p++ = 'Z';
    *p = '\0';
}

std::string format_timestamp(int64_t ms) {
    char buf[32];
    format_timestamp_to(buf, ms);
    return buf;
}

}  // namespace pos
