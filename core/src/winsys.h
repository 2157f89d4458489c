#pragma once
// Operating-system helpers behind one narrow interface, one source file per concern (winsys_<concern>.cpp). This
// build implements them for Linux; a Windows implementation would sit beside them with the same declarations.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/error.h"

namespace pos::winsys {

// ---- The user's folders

// The user's local application-data folder: $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path config_home();

// ---- Faults of the process

// Writes to a pipe or socket whose reader has gone fail with EPIPE instead of ending the process.
void ignore_broken_pipe();

// Keeps the process's memory, and the keys in it, out of core dumps and away from the user's other processes: the
// process becomes non-dumpable, and its core size limit, which the programs it starts inherit, zero.
Status forbid_core_dumps();

// Calls `on_signal` (which must be async-signal-safe) for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, then
// restores the previous disposition and raises the signal again.
void install_fatal_signal_handler(void (*on_signal)(int signo, const char* name) noexcept);

// ---- Threads

// Runs `task` on a new thread with the given stack size and waits for it; false if the thread cannot start.
bool run_on_thread_with_stack(size_t stack_bytes, void (*task)(void*), void* arg);

// Names the calling thread as the system's tools show it; Linux keeps the first 15 bytes.
void name_current_thread(const std::string& name);

// ---- One running till

// One running till per user session. The first start listens; a later start tells the first one to come forward
// and learns that it must exit.
class SingleInstance {
public:
    enum class Role { First, HandedOver };
    static Result<SingleInstance> claim(const std::string& app_id);
    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    ~SingleInstance();

    Role role() const { return role_; }
    int listen_fd() const { return fd_; }
    // Accepts one pending hand-over; answers true when it came from the same user.
    bool accept_hand_over() const;
    // Gives the instance up at once (before a restart), so that the next start becomes the first.
    void release();

private:
    SingleInstance(Role role, int fd, std::string path) : role_(role), fd_(fd), path_(std::move(path)) {}
    Role role_;
    int fd_ = -1;
    std::string path_;  // socket file to remove at exit (empty for an abstract name)
};

// ---- Files

// Owns one file descriptor and closes it when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&&) = delete;
    ~Fd();
    int get() const { return fd_; }
    // Closes now and reports the result, which matters after a write.
    int close();

private:
    int fd_;
};

// Flushes a file's folder entry so a rename into it survives a power cut.
Status sync_dir(const std::filesystem::path& dir);

// Signal-safe append of raw bytes to a file (created if missing); answers 0, or the errno of the failure.
int append_file_raw(const char* path, const char* data, size_t len) noexcept;

// Durable file writes: data reaches stable storage before a rename makes it visible, and the rename itself is
// flushed through the folder.
Status sync_file(const std::filesystem::path& path);
// Creates (or truncates) the file with the given mode, writes the bytes whole and flushes them.
Status write_file_synced(const std::filesystem::path& path, std::span<const uint8_t> bytes, unsigned mode = 0600);
// Appends the bytes whole to the file (created with the given mode when missing) and flushes them.
Status append_file_synced(const std::filesystem::path& path, std::span<const uint8_t> bytes, unsigned mode = 0600);
// Creates an empty file with the given mode when missing and sets that mode on it.
Status create_private_file(const std::filesystem::path& path, unsigned mode = 0600);
// The file (at most its first `max_bytes`), or nothing when it does not exist; every other failure is
// "LOCAL_IO_ERROR".
Result<std::optional<std::vector<uint8_t>>> read_file_if_exists(const std::filesystem::path& path,
                                                                size_t max_bytes = SIZE_MAX);
// Copies the file byte for byte into a new file of the given mode and flushes the copy.
Status copy_file_synced(const std::filesystem::path& from, const std::filesystem::path& to, unsigned mode = 0600);
// Renames `from` over `to`, then flushes the folder of `to`.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates the folder and its missing parents, then restricts the folder itself to its owner.
Status create_private_dir(const std::filesystem::path& dir);

// Deletes the file when it exists. As on Windows, a file that this process still holds open is not deleted:
// that is "LOCAL_IO_ERROR" and the file stays whole.
Status remove_file_unless_open(const std::filesystem::path& path);

// ---- The user's secrets

// Fills the buffer from the system's random source.
Status random_bytes(std::span<uint8_t> out);

// Per-user protection of small secrets, in place of the Windows data protection: only the same user on the same
// machine, passing the same label, can unseal what was sealed.
struct UserKeyScope {
    std::filesystem::path master_file;  // the user's 32-byte master secret, outside the data folder
    std::string machine_id;
    uint32_t uid = 0;
};

// $XDG_CONFIG_HOME/Quillabrook/vault-master.key (default ~/.config/...), /etc/machine-id and the real user id.
Result<UserKeyScope> current_user_key_scope();

// Sealed form: 0x01, a 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte tag, the label as associated
// data. Sealing creates the master secret on first use; unsealing never does. Failures are "KEY_VAULT_ERROR".
Result<std::vector<uint8_t>> protect_for_user(const UserKeyScope& scope, std::span<const uint8_t> data,
                                              std::string_view label);
Result<std::vector<uint8_t>> unprotect_for_user(const UserKeyScope& scope, std::span<const uint8_t> sealed,
                                                std::string_view label);

// ---- What the machine tells about itself

// Operating-system product name (PRETTY_NAME of the os-release file below `root`) and build, each empty when
// unknown.
std::string os_product_name(const std::filesystem::path& root = "/");
std::string os_build_number();

// What the machine tells about itself, for the machine fingerprint; each part absent when it cannot be read.
struct MachineFacts {
    std::optional<std::string> machine_id;    // /etc/machine-id
    std::optional<std::string> board_vendor;  // DMI board_vendor
    std::optional<std::string> board_name;    // DMI board_name
    std::optional<std::string> product_name;  // DMI product_name
    std::optional<std::string> cpu_name;      // "model name" of the first processor
    std::optional<std::string> cpu_identifier;  // "<vendor> Family <f> Model <m> Stepping <s>"
    std::optional<uint32_t> system_volume_serial;  // file-system id of "/", low 32 bits
};
MachineFacts machine_facts();

// ---- The installed program

// The running program's own file, symbolic links resolved.
Result<std::filesystem::path> running_program();

// The start-at-log-on entry of the current user ($XDG_CONFIG_HOME/autostart/<app_id>.desktop).
Status set_start_at_logon(const std::string& app_id, const std::string& name, bool enabled);

// Points the symbolic link `link` at `target` in one step (a new link renamed over it, then the folder flushed):
// whoever follows it finds either the old target or the new one, never nothing.
Status switch_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Renames the folder `from` to `to`. A folder already at `to` is swapped out in the same step and left at `from`.
Status move_dir_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// Ends this program and runs `program` in its place: the same process, the same arguments after the first and
// the same environment. Answers only when that fails.
CoreError replace_process(const std::filesystem::path& program);

// ---- Helper programs

struct ProgramOutput {
    int exit_code = -1;  // 128 + the signal number when a signal ended it
    std::string out;
    std::string err;
};

// Runs `program`, found through PATH, with LC_ALL=C.UTF-8 and `input` on its standard input (none: /dev/null),
// draining both outputs together. Absent when it cannot be started, or when it is still running after `limit`:
// it is then killed.
std::optional<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                         std::optional<std::string_view> input, std::chrono::milliseconds limit);

// ---- What the prerequisite checks measure. Each probe reads below `root`, which is "/" on the till.

struct OsRelease {
    std::string id;
    std::optional<std::string> version_id;
};
// The os-release file that systemd reads: etc/os-release, or usr/lib/os-release when that is missing.
std::filesystem::path os_release_file(const std::filesystem::path& root);
// ID and VERSION_ID of the os-release file.
std::optional<OsRelease> read_os_release(const std::filesystem::path& root);

// The machine name of uname, such as "x86_64".
std::string machine_architecture();

// The text of queue/rotational of the disk that holds `folder`, found through sys/dev/block.
std::optional<std::string> disk_rotational(const std::filesystem::path& root, const std::filesystem::path& folder);

struct AccountFacts {
    uint32_t uid = 0;
    std::vector<std::string> groups;  // names of this process's groups that etc/group knows
};
AccountFacts account_facts(const std::filesystem::path& root);

// The zone that etc/localtime links to under zoneinfo/ (its posix/ and right/ variants read as the zone itself),
// else the first line of etc/timezone.
std::optional<std::string> time_zone_name(const std::filesystem::path& root);

// IdleAction and IdleActionSec of the [Login] section of logind.conf and its drop-ins, read in systemd's order
// with later files overriding earlier ones; absent when none of them can be read.
struct LogindIdle {
    std::optional<std::string> action;
    std::optional<std::string> delay;
};
std::optional<LogindIdle> logind_idle(const std::filesystem::path& root);

// Bytes available to this user on the volume that holds `folder`.
std::optional<uint64_t> free_bytes_for_user(const std::filesystem::path& folder);

// ---- Devices: printer transports and what discovery may look at.

// A numeric socket address.
struct SocketAddress {
    bool v6 = false;
    std::array<uint8_t, 16> ip{};  // network order; the first four bytes for IPv4
    uint16_t port = 0;
};
// "a.b.c.d:port" or "[v6]:port" only: no name is ever looked up.
std::optional<SocketAddress> parse_socket_address(std::string_view text);
SocketAddress ipv4_address(uint32_t address, uint16_t port);

// A TCP connection made within the limit, left non-blocking; the error is the system's text (I/O kind).
Result<Fd> tcp_connect(const SocketAddress& to, std::chrono::milliseconds limit);

// The serial map folder, $XDG_CONFIG_HOME/Quillabrook/serial: one link per port, named as the port.
std::filesystem::path serial_map_dir();
// The entry of the map for the port: its exact name, else the one name equal to it without regard to case, else
// the path of the exact name (which then does not exist).
std::filesystem::path serial_port_path(std::string_view port);
// The entry names of the map, in no particular order; none when the folder cannot be read.
std::vector<std::string> serial_port_names();
// Opens the device for writing only (no controlling tty, nothing created, a non-blocking descriptor); on a tty,
// output processing is switched off so the bytes reach the printer unchanged. Speed, parity and flow stay.
Result<Fd> open_serial_device(const std::filesystem::path& device);
// Writes every byte to a non-blocking descriptor (a device or a socket; a socket never raises SIGPIPE); fails with
// the time-out's text after `stall` without progress, dropping what a tty has not yet sent.
Status write_all_within(const Fd& device, std::span<const uint8_t> bytes, std::chrono::milliseconds stall);

// One raw job to a destination of the print spooler (CUPS), with `stall` as the limit of every exchange. Errors are
// hardware errors: "PRINTER_SPOOLER <message> (0x<IPP status>)" when the destination cannot be reached,
// "PRINTER_SPOOLER StartDoc" when the job is refused, "PRINTER_SPOOLER WritePrinter" when the data is not taken
// whole (the job is then cancelled).
Status spooler_print_raw(const std::string& destination, const std::string& document_name,
                         std::span<const uint8_t> bytes, std::chrono::milliseconds stall);
// The spooler's printers in its own order; none when it cannot be asked.
std::vector<std::string> spooler_printer_names(std::chrono::milliseconds limit);

// The IPv4 address the system would send from towards the outside, with the prefix length of its interface.
// Nothing is sent. Absent when there is no such route or address.
struct LocalIpv4 {
    uint32_t address = 0;  // host byte order
    int prefix_length = 0;
};
std::optional<LocalIpv4> route_local_ipv4();

}  // namespace pos::winsys
