// Linux implementation of the device helpers: sockets, serial devices through the serial map, CUPS, interfaces.
#include "core/src/winsys.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace pos::winsys {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

struct RawAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

RawAddress to_raw(const SocketAddress& a) {
    RawAddress raw;
    if (a.v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&raw.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(a.port);
        std::memcpy(&in6->sin6_addr, a.ip.data(), 16);
        raw.length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&raw.storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(a.port);
        std::memcpy(&in4->sin_addr, a.ip.data(), 4);
        raw.length = sizeof(sockaddr_in);
    }
    return raw;
}

int wait_ms(milliseconds limit) { return static_cast<int>(std::clamp<int64_t>(limit.count(), 0, INT32_MAX)); }

// Waits for the descriptor to become writable; false when the limit passes first.
Result<bool> wait_writable(int fd, milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        const int rc = ::poll(&p, 1, wait_ms(left));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return fail(CoreError::io_errno(errno));
    }
}

bool is_decimal_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

}  // namespace

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    // The address parser stops at a NUL and would take the text before it for the whole.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (!is_decimal_port(port)) return std::nullopt;
    const unsigned long number = std::stoul(std::string(port));
    if (number > 65535) return std::nullopt;
    SocketAddress out;
    out.port = static_cast<uint16_t>(number);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        out.v6 = true;
        const std::string inner(host.substr(1, host.size() - 2));
        if (::inet_pton(AF_INET6, inner.c_str(), out.ip.data()) != 1) return std::nullopt;
        return out;
    }
    const std::string v4(host);
    if (::inet_pton(AF_INET, v4.c_str(), out.ip.data()) != 1) return std::nullopt;
    return out;
}

SocketAddress ipv4_address(uint32_t address, uint16_t port) {
    SocketAddress out;
    const uint32_t net = htonl(address);
    std::memcpy(out.ip.data(), &net, 4);
    out.port = port;
    return out;
}

namespace {
// A stream connection made within the limit, left non-blocking; the error is the system's text (I/O kind).
Result<Fd> connect_within(const sockaddr* to, socklen_t length, milliseconds limit) {
    Fd socket(::socket(to->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return fail(CoreError::io_errno(errno));
    if (::connect(socket.get(), to, length) != 0) {
        if (errno != EINPROGRESS) return fail(CoreError::io_errno(errno));
        auto ready = wait_writable(socket.get(), limit);
        if (!ready) return fail(ready.error());
        if (!*ready) return fail(CoreError::io_errno(ETIMEDOUT));
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(CoreError::io_errno(errno));
        if (err != 0) return fail(CoreError::io_errno(err));
    }
    return socket;
}
}  // namespace

Result<Fd> tcp_connect(const SocketAddress& to, milliseconds limit) {
    const RawAddress raw = to_raw(to);
    return connect_within(raw.get(), raw.length, limit);
}

// ---- Serial ports

fs::path serial_map_dir() { return config_home() / "Quillabrook" / "serial"; }

namespace {
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}
}  // namespace

std::vector<std::string> serial_port_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(serial_map_dir(), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

fs::path serial_port_path(std::string_view port) {
    const fs::path exact = serial_map_dir() / std::string(port);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(exact, ec))) return exact;
    std::vector<std::string> names = serial_port_names();
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        if (same_ignoring_case(name, port)) return serial_map_dir() / name;
    return exact;
}

Result<Fd> open_serial_device(const fs::path& device) {
    // Non-blocking, so that neither the open nor a stalled write can hold the caller beyond its limit.
    Fd fd(::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return fail(CoreError::io_errno(errno));
    if (::isatty(fd.get())) {
        termios tio{};
        if (::tcgetattr(fd.get(), &tio) != 0) return fail(CoreError::io_errno(errno));
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        if (::tcsetattr(fd.get(), TCSANOW, &tio) != 0) return fail(CoreError::io_errno(errno));
    }
    return fd;
}

Status write_all_within(const Fd& device, std::span<const uint8_t> bytes, milliseconds stall) {
    // Some drivers (the pseudo-terminal among them) make room without waking a poller: poll in short slices and try
    // again after each, so that the limit counts from the last real progress.
    constexpr milliseconds kSlice{100};
    struct stat st {};
    const bool socket = ::fstat(device.get(), &st) == 0 && S_ISSOCK(st.st_mode);
    size_t done = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (done < bytes.size()) {
        // On a socket, a peer that closed early gives an error here, never a signal that would end the till.
        const ssize_t n = socket ? ::send(device.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                 : ::write(device.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            last_progress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(CoreError::io_errno(errno));
        const auto idle = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - last_progress);
        if (idle >= stall) {
            // Bytes left in the driver would otherwise hold the close for the port's own drain time.
            if (::isatty(device.get())) ::tcflush(device.get(), TCOFLUSH);
            return fail(CoreError::io_errno(ETIMEDOUT));
        }
        if (auto waited = wait_writable(device.get(), std::min(kSlice, stall - idle)); !waited)
            return fail(waited.error());
    }
    return {};
}

// ---- Print spooler (CUPS)

namespace {
struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

constexpr auto kPrinterSpooler = "PRINTER_SPOOLER";

std::string spooler_error_text(std::string_view message, ipp_status_t status) {
    return fmt::format("{} (0x{:08X})", message, static_cast<unsigned>(status));
}

CoreError spooler_failure(std::string_view detail) {
    return CoreError::hardware(fmt::format("{} {}", kPrinterSpooler, detail));
}

// The library tells a connection that every address of the spooler refused as "host is down", whatever each one
// met; asking them again tells that cause (no such socket, connection refused). Absent when one of them answers now.
std::optional<std::string> refusal_cause(const char* server, int port) {
    constexpr milliseconds kAskAgain{1000};
    http_addrlist_t* list = httpAddrGetList(server, AF_UNSPEC, std::to_string(port).c_str());
    const std::unique_ptr<http_addrlist_t, decltype(&httpAddrFreeList)> owned(list, httpAddrFreeList);
    std::optional<std::string> cause;
    for (const http_addrlist_t* a = list; a; a = a->next) {
        auto connected = connect_within(&a->addr.addr, static_cast<socklen_t>(httpAddrLength(&a->addr)), kAskAgain);
        if (connected) return std::nullopt;
        if (!cause) cause = connected.error().text;
    }
    return cause;
}

// A connection of our own to the spooler, on which every exchange gives up after `limit` without progress.
Http connect_spooler(milliseconds limit, std::string& error) {
    const char* server = cupsServer();
    Http http(httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, wait_ms(limit), nullptr));
    if (!http) {
        // errno is no longer the connection's by now; the library's own status is.
        std::string told = cupsLastErrorString();
        const ipp_status_t status = cupsLastError();
        if (told == std::strerror(EHOSTDOWN)) told = refusal_cause(server, ippPort()).value_or(told);
        error = spooler_error_text(told, status);
        return nullptr;
    }
    httpSetTimeout(http.get(), static_cast<double>(limit.count()) / 1000.0, [](http_t*, void*) { return 0; }, nullptr);
    return http;
}

// The spooler's own message, or the connection's system error when the exchange broke off (a time-out).
std::string last_spooler_error(http_t* http) {
    const int broken = httpError(http);
    return spooler_error_text(broken ? std::strerror(broken) : cupsLastErrorString(), cupsLastError());
}

bool spooler_ok() { return cupsLastError() <= IPP_STATUS_OK_CONFLICTING; }

// Asks the spooler about the one destination, so that an unknown name fails like a printer that cannot be opened.
bool destination_exists(http_t* http, const std::string& destination) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     destination.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Ipp response(cupsDoRequest(http, request, "/"));
    return response && spooler_ok();
}
}  // namespace

Status spooler_print_raw(const std::string& destination, const std::string& document_name,
                         std::span<const uint8_t> bytes, milliseconds stall) {
    // The library reads names up to their first NUL: such a name would reach the printer named by its first part.
    if (destination.find('\0') != std::string::npos)
        return fail(spooler_failure(spooler_error_text("nom d'imprimante invalide", IPP_STATUS_ERROR_NOT_FOUND)));
    std::string error;
    Http http = connect_spooler(stall, error);
    if (!http) return fail(spooler_failure(error));
    if (!destination_exists(http.get(), destination))
        return fail(spooler_failure(last_spooler_error(http.get())));

    const char* name = destination.c_str();
    const int job = cupsCreateJob(http.get(), name, document_name.c_str(), 0, nullptr);
    if (job == 0) return fail(spooler_failure("StartDoc"));
    const auto cancel = [&] {
        // After a time-out the spooler is not answering: an unfinished document is never printed anyway.
        if (httpError(http.get()) != ETIMEDOUT) cupsCancelJob2(http.get(), name, job, 0);
    };
    if (cupsStartDocument(http.get(), name, job, document_name.c_str(), CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
        cancel();
        return fail(spooler_failure("StartDoc"));
    }
    // The data counts only once the document is finished.
    const bool written = cupsWriteRequestData(http.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size()) ==
                         HTTP_STATUS_CONTINUE;
    const bool finished = httpError(http.get()) != ETIMEDOUT && cupsFinishDocument(http.get(), name) <= IPP_STATUS_OK_CONFLICTING;
    if (!written || !finished) {
        cancel();
        return fail(spooler_failure("WritePrinter"));
    }
    return {};
}

std::vector<std::string> spooler_printer_names(milliseconds limit) {
    std::vector<std::string> names;
    std::string error;
    Http http = connect_spooler(limit, error);
    if (!http) return names;
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    if (!response || !spooler_ok()) return names;
    for (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME); a;
         a = ippFindNextAttribute(response.get(), "printer-name", IPP_TAG_NAME)) {
        if (const char* name = ippGetString(a, 0, nullptr)) names.emplace_back(name);
    }
    return names;
}

// ---- The local address for the network scan

std::optional<LocalIpv4> route_local_ipv4() {
    Fd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (udp.get() < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(udp.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    // Connecting a datagram socket only chooses the route: nothing is sent. 192.0.2.1 is a documentation address.
    const RawAddress outside = to_raw(ipv4_address(0xC0000201u, 9));
    if (::connect(udp.get(), outside.get(), outside.length) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
        return std::nullopt;
    const uint32_t address = ntohl(local.sin_addr.s_addr);

    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, ::freeifaddrs);
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (ntohl(a->sin_addr.s_addr) != address) continue;
        const auto* mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
        return LocalIpv4{address, std::popcount(ntohl(mask->sin_addr.s_addr))};
    }
    return std::nullopt;
}

}  // namespace pos::winsys
