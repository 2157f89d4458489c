// Printer targets and the sending of bytes to each kind, and printer discovery: serial ports, spooler queues and
// the scan of the local network.
#include "core/src/printer.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "core/src/json.h"
#include "core/src/winsys.h"

namespace pos {

PrinterTarget resolve_simulated_target(const std::filesystem::path& simulated_file, PrinterTarget target) {
    if (std::holds_alternative<SimulatedTarget>(target)) return SimulatedTarget{simulated_file};
    return target;
}

bool is_valid_com_port(std::string_view port) {
    const bool alnum = std::all_of(port.begin(), port.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return alnum && port.size() > 2 && upper(port[0]) == 'C' && upper(port[1]) == 'O' && upper(port[2]) == 'M';
}

namespace {

CoreError hardware(std::string_view what, const CoreError& cause) {
    return CoreError::hardware(fmt::format("{} {}", what, cause.text));
}

Status send(const SpoolerTarget& target, std::span<const uint8_t> bytes) {
    return winsys::spooler_print_raw(target.name, std::string(PRINTER_DOCUMENT_NAME), bytes, PRINTER_SEND_LIMIT);
}

Status send(const TcpTarget& target, std::span<const uint8_t> bytes) {
    const auto address = winsys::parse_socket_address(fmt::format("{}:{}", target.host, target.port));
    if (!address) return fail(CoreError::hardware("adresse d'imprimante invalide"));
    auto socket = winsys::tcp_connect(*address, PRINTER_CONNECT_LIMIT);
    if (!socket) return fail(hardware("PRINTER_UNREACHABLE", socket.error()));
    if (auto sent = winsys::write_all_within(*socket, bytes, PRINTER_SEND_LIMIT); !sent)
        return fail(hardware("PRINTER_WRITE", sent.error()));
    return {};
}

Status send(const ComTarget& target, std::span<const uint8_t> bytes) {
    if (!is_valid_com_port(target.port)) return fail(CoreError::hardware("port COM invalide"));
    auto device = winsys::open_serial_device(winsys::serial_port_path(target.port));
    if (!device) return fail(hardware("PRINTER_UNREACHABLE", device.error()));
    return winsys::write_all_within(*device, bytes, PRINTER_SEND_LIMIT);
}

Status send(const SimulatedTarget& target, std::span<const uint8_t> bytes) {
    return winsys::append_file_synced(target.path, bytes);
}

}  // namespace

Status print_bytes(const PrinterTarget& target, std::span<const uint8_t> bytes) {
    return std::visit([&](const auto& t) { return send(t, bytes); }, target);
}

// ---- Discovery

namespace {

bool is_private_ipv4(uint32_t a) {
    return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;  // 10/8, 172.16/12, 192.168/16
}

std::string dotted(std::array<uint8_t, 3> octets, uint8_t host) {
    return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], host);
}

// The page shows these names as JSON text, which must be UTF-8.
std::vector<std::string> utf8_only(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !write_json(Json(name)).has_value(); });
    return names;
}

Result<std::vector<std::string>> scan_lan() {
    const auto local = winsys::route_local_ipv4();
    if (!local) return std::vector<std::string>{};
    const auto plan = plan_lan_scan(local->address, local->prefix_length);
    if (!plan) return std::vector<std::string>{};
    const std::span<const uint8_t> hosts(plan->hosts);
    ProbeResults results;
    const size_t groups = (hosts.size() + PROBE_GROUP_SIZE - 1) / PROBE_GROUP_SIZE;
    auto ran = run_probe_threads(groups, [&](size_t group) {
        const size_t first = group * PROBE_GROUP_SIZE;
        probe_lan_hosts(PROBE_LIMIT, hosts.subspan(first, std::min(PROBE_GROUP_SIZE, hosts.size() - first)),
                        plan->octets, results);
    });
    if (!ran) return fail(ran.error());
    std::sort(results.found.begin(), results.found.end());
    return std::move(results.found);
}

}  // namespace

std::optional<LanScan> plan_lan_scan(uint32_t address, int prefix_length) {
    if (!is_private_ipv4(address) || prefix_length < 0 || prefix_length > 32) return std::nullopt;
    const int prefix = std::max(prefix_length, 24);
    const uint32_t mask = prefix == 32 ? ~0u : ~((1u << (32 - prefix)) - 1);
    const uint32_t network = address & mask;
    const uint32_t broadcast = network | ~mask;
    LanScan plan;
    plan.octets = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                   static_cast<uint8_t>(address >> 8)};
    for (uint32_t host = network + 1; host < broadcast; ++host)
        if (host != address) plan.hosts.push_back(static_cast<uint8_t>(host & 0xFF));
    return plan;
}

void probe_lan_hosts(std::chrono::milliseconds limit, std::span<const uint8_t> hosts, std::array<uint8_t, 3> octets,
                     ProbeResults& results) {
    const uint32_t base = static_cast<uint32_t>(octets[0]) << 24 | static_cast<uint32_t>(octets[1]) << 16 |
                          static_cast<uint32_t>(octets[2]) << 8;
    for (const uint8_t host : hosts) {
        if (!winsys::tcp_connect(winsys::ipv4_address(base | host, RAW_PRINT_PORT), limit)) continue;
        std::lock_guard guard(results.lock);
        results.found.push_back(dotted(octets, host));
    }
}

Status run_probe_threads(size_t count, const std::function<void(size_t)>& work) {
    std::mutex lock;
    std::optional<std::string> failure;
    const auto note = [&](std::string what) {
        std::lock_guard guard(lock);
        if (!failure) failure = std::move(what);
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            try {
                threads.emplace_back([&, i] {
                    try {
                        work(i);
                    } catch (const std::exception& e) {
                        note(e.what());
                    } catch (...) {
                        note("exception inconnue");
                    }
                });
            } catch (const std::exception& e) {
                note(e.what());
                break;
            }
        }
    }  // every thread has ended here
    if (failure) return fail(CoreError::hardware(fmt::format("sonde réseau en échec : {}", *failure)));
    return {};
}

Result<Discovery> run_printer_discovery(bool scan_network) {
    try {
        Discovery found;
        found.windows_printers = utf8_only(winsys::spooler_printer_names(PRINTER_SEND_LIMIT));
        found.com_ports = utf8_only(winsys::serial_port_names());
        std::sort(found.com_ports.begin(), found.com_ports.end());
        if (found.com_ports.size() > MAX_SERIAL_PORTS) found.com_ports.resize(MAX_SERIAL_PORTS);
        if (scan_network) {
            auto network = scan_lan();
            if (!network) return fail(network.error());
            found.network_printers = std::move(*network);
        }
        return found;
    } catch (const std::exception& e) {
        return fail(CoreError::hardware(e.what()));
    }
}

}  // namespace pos
