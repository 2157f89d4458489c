#pragma once
// The core library's one error type, its clock and its text form of instants.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace pos {

enum class ErrorKind {
    LocalDbError,
    LocalDataInvalid,
    LocalIoError,
    JcsUnsupportedValue,
    ChainHeadMoved,
    RegisterNotEnrolled,
    LocalTableNotAllowed,
    LocalColumnUnknown,
    LocalQueryNotReadonly,
    LocalStateProtected,
    KeyVaultError,
    LocalDbKeyMissing,
    LocalDbUnreadable,
    NetworkUnavailable,
    ServerError,
    SignatureInvalid,
    HardwareError,
    PendingOperations,
    InvalidRequest,
};

struct CoreError {
    ErrorKind kind = ErrorKind::InvalidRequest;
    std::string text;   // library/system message, detail, table, key, server code or free message
    std::string text2;  // column name of LocalColumnUnknown
    int64_t n1 = 0;     // expected head, HTTP status, pending count, the library's result code or errno
    int64_t n2 = 0;     // found head, or the errno behind the database library's I/O error

    std::string_view code() const;
    std::string message() const;
    // The disk, or the user's share of it, had no room left for a write.
    bool disk_full() const;

    static CoreError db(std::string message, int result_code, int system_errno = 0);
    static CoreError data_invalid(std::string message);
    static CoreError io(std::string system_text);
    static CoreError io(const std::error_code& ec);  // keeps the system's error number
    static CoreError io_errno(int err);
    static CoreError jcs_unsupported(std::string detail);
    static CoreError chain_head_moved(int64_t expected, int64_t found);
    static CoreError not_enrolled();
    static CoreError table_not_allowed(std::string table);
    static CoreError column_unknown(std::string table, std::string column);
    static CoreError query_not_readonly();
    static CoreError state_protected(std::string key);
    static CoreError key_vault(std::string detail);
    static CoreError db_key_missing();
    static CoreError db_unreadable();
    static CoreError network(std::string detail);
    static CoreError server(uint16_t status, std::string server_code);
    static CoreError signature_invalid();
    static CoreError hardware(std::string detail);
    static CoreError pending_operations(int64_t count);
    static CoreError invalid_request(std::string message);
};

// A write's errno that says the disk, or the user's share of it, had no room left.
bool is_no_room_errno(int64_t err);

template <typename T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t now_ms() const = 0;
};

// Reads the system's real-time clock, truncated to whole milliseconds.
class SystemClock final : public Clock {
public:
    int64_t now_ms() const override;
};

using SharedClock = std::shared_ptr<const Clock>;
SharedClock system_clock();

// "%Y-%m-%dT%H:%M:%S.mmmZ" in UTC; out-of-range instants give the epoch's text.
std::string format_timestamp(int64_t ms);

// Same text into a caller buffer of at least 25 bytes, NUL-terminated; safe inside a signal handler.
void format_timestamp_to(char* out, int64_t ms) noexcept;

}  // namespace pos
