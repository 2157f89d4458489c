// The four printer transports on real devices (loopback TCP, socat and kernel pseudo-terminals, a private CUPS
// daemon, the data folder's file), and discovery's serial ports, spooler queues and scan plan.
#include <pty.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/src/printer.h"
#include "core/src/winsys.h"
#include "core/tests/device_fixtures.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using testing::ConfigHome;
using testing::LoopbackPrinter;
using testing::TempDir;

// A job with every byte value, line feeds and carriage returns among them.
Bytes job_bytes(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 251);
    return out;
}

std::string failure(const Status& s) { return s ? "sent" : s.error().message(); }

// The serial map of a fresh configuration folder.
class SerialMap {
public:
    fs::path link(const std::string& port, const fs::path& device) {
        fs::create_directories(winsys::serial_map_dir());
        fs::create_symlink(device, winsys::serial_map_dir() / port);
        return device;
    }

private:
    ConfigHome config_;
};

TEST(TcpPrinter, SendsTheBytesUnchangedToAnIpAddressOnly) {
    const Bytes job = job_bytes(50000);
    for (const bool v6 : {false, true}) {
        LoopbackPrinter printer(LoopbackPrinter::Behaviour::Reads, v6);
        const std::string host = v6 ? "[::1]" : "127.0.0.1";
        ASSERT_TRUE(print_bytes(TcpTarget{host, printer.port()}, job)) << host;
        ASSERT_TRUE(testing::wait_until([&] { return printer.jobs().size() == 1; }, 10s)) << host;
        EXPECT_EQ(printer.jobs()[0], job) << host;
    }

    LoopbackPrinter printer;
    for (const char* host : {"localhost", "printer.local", "::1", "127.0.0.1:80", "", "127.1", "0127.0.0.1", " 127.0.0.1"})
        EXPECT_EQ(failure(print_bytes(TcpTarget{host, printer.port()}, job)), "matériel : adresse d'imprimante invalide")
            << host;
    // The address parser would stop at a NUL and take the text before it for the whole.
    for (const std::string& host : {std::string("127.0.0.1\0junk", 14), std::string("127.0.0.1\0", 10),
                                   std::string("[::1\0]", 6), std::string("[::1]\0", 6)})
        EXPECT_EQ(failure(print_bytes(TcpTarget{host, printer.port()}, job)), "matériel : adresse d'imprimante invalide")
            << host.size();
    EXPECT_EQ(printer.connections(), 0);  // nothing was looked up or reached

    uint16_t closed_port = 0;
    { closed_port = LoopbackPrinter().port(); }
    EXPECT_EQ(failure(print_bytes(TcpTarget{"127.0.0.1", closed_port}, job)),
              "matériel : PRINTER_UNREACHABLE Connection refused");
}

TEST(ComPrinter, PortNamesAreCheckedThenLookedUpInTheSerialMap) {
    TempDir dir;
    SerialMap map;
    for (const char* port : {"COM 3", "LPT1", "", "CO", "COM-1", "COM3\n", "../COM3", "COM\xc3\xa9"})
        EXPECT_EQ(failure(print_bytes(ComTarget{port}, Bytes{0x01})), "matériel : port COM invalide") << port;
    EXPECT_EQ(failure(print_bytes(ComTarget{"COM"}, Bytes{0x01})),
              "matériel : PRINTER_UNREACHABLE No such file or directory");
    EXPECT_EQ(failure(print_bytes(ComTarget{"COM9"}, Bytes{0x01})),
              "matériel : PRINTER_UNREACHABLE No such file or directory");

    // The exact entry first, then the one that differs only by case.
    const fs::path upper = map.link("COM7", dir / "upper.bin");
    const fs::path lower = map.link("com8", dir / "lower.bin");
    testing::write_bytes(upper, {});
    testing::write_bytes(lower, {});
    ASSERT_TRUE(print_bytes(ComTarget{"com7"}, Bytes{0x07}));
    ASSERT_TRUE(print_bytes(ComTarget{"COM8"}, Bytes{0x08}));
    EXPECT_EQ(testing::read_bytes(upper), (Bytes{0x07}));
    EXPECT_EQ(testing::read_bytes(lower), (Bytes{0x08}));
    const fs::path exact = map.link("cOm7", dir / "exact.bin");
    testing::write_bytes(exact, {});
    ASSERT_TRUE(print_bytes(ComTarget{"cOm7"}, Bytes{0x09}));
    EXPECT_EQ(testing::read_bytes(exact), (Bytes{0x09}));
    EXPECT_EQ(testing::read_bytes(upper), (Bytes{0x07}));
}

TEST(ComPrinter, ATtyWithOutputProcessingPassesTheBytesUnchanged) {
    TempDir dir;
    SerialMap map;
    {
        // The pty as it comes turns a line feed into CR LF: that is what the port's set-up must undo.
        testing::SocatPty control(dir.path() / "control");
        ASSERT_TRUE(control.running());
        testing::write_bytes(control.near(), {'a', 0x0A, 'b'});
        EXPECT_EQ(control.far_bytes(4), (Bytes{'a', 0x0D, 0x0A, 'b'}));
    }
    testing::SocatPty pty(dir.path() / "printer");
    ASSERT_TRUE(pty.running());
    map.link("COM3", pty.near());
    const Bytes job = job_bytes(43235);
    ASSERT_TRUE(print_bytes(ComTarget{"COM3"}, job));
    EXPECT_EQ(pty.far_bytes(job.size()), job);
}

TEST(ComPrinter, ADeviceThatStopsTakingBytesFailsWithinTheSendLimit) {
    SerialMap map;
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    map.link("COM4", name);
    const auto start = std::chrono::steady_clock::now();
    const Status sent = print_bytes(ComTarget{"COM4"}, job_bytes(1 << 20));  // nobody reads the master
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(master);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "E/S : Connection timed out");
    EXPECT_GE(took, PRINTER_SEND_LIMIT);
    EXPECT_LT(took, PRINTER_SEND_LIMIT + 5s);
}

TEST(SimulatedPrinter, AnyPathAppendsToTheDataFolderFile) {
    TempDir dir;
    const fs::path file = dir / "printer-simulated.bin";
    for (const char* given : {"", "/etc/passwd", "relative.bin"}) {
        const PrinterTarget t = resolve_simulated_target(file, SimulatedTarget{given});
        EXPECT_EQ(std::get<SimulatedTarget>(t).path, file) << given;
    }
    const PrinterTarget tcp = resolve_simulated_target(file, TcpTarget{"10.0.0.9", 9100});
    EXPECT_EQ(std::get<TcpTarget>(tcp).host, "10.0.0.9");

    const PrinterTarget sim = resolve_simulated_target(file, SimulatedTarget{"/etc/passwd"});
    ASSERT_TRUE(print_bytes(sim, Bytes{1, 2, 3}));
    ASSERT_TRUE(print_bytes(sim, Bytes{4, 5}));
    EXPECT_EQ(testing::read_bytes(file), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(failure(print_bytes(SimulatedTarget{dir / "missing" / "x.bin"}, Bytes{1})),
              "E/S : No such file or directory");
}

class SpoolerPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cups.ready());
        testing::use_cups_server(cups.socket());
    }
    testing::PrivateCups cups;
};

TEST_F(SpoolerPrinter, ARawJobReachesTheQueueWhole) {
    ASSERT_TRUE(cups.add_raw_queue("Ticket"));
    const Bytes job = job_bytes(43235);
    ASSERT_TRUE(print_bytes(SpoolerTarget{"Ticket"}, job));
    EXPECT_EQ(cups.printed("Ticket", job.size()), job);
    EXPECT_EQ(failure(print_bytes(SpoolerTarget{"Absent"}, job)),
              "matériel : PRINTER_SPOOLER The printer or class does not exist. (0x00000406)");
}

// The library reads names up to their first NUL: such a name is refused before the spooler is even asked.
TEST_F(SpoolerPrinter, ANameHoldingANulIsRefusedWithoutAsking) {
    ASSERT_TRUE(cups.add_raw_queue("Ticket"));
    const std::string refused = "matériel : PRINTER_SPOOLER nom d'imprimante invalide (0x00000406)";
    for (const std::string& name : {std::string("Ticket\0junk", 11), std::string("Ticket\0", 7), std::string("\0", 1)})
        EXPECT_EQ(failure(print_bytes(SpoolerTarget{name}, job_bytes(100))), refused) << name.size();
    testing::use_cups_server(cups.socket() + ".absent");
    EXPECT_EQ(failure(print_bytes(SpoolerTarget{std::string("Ticket\0junk", 11)}, job_bytes(100))), refused);
    testing::use_cups_server(cups.socket());
    ASSERT_TRUE(print_bytes(SpoolerTarget{"Ticket"}, job_bytes(100)));
    EXPECT_EQ(cups.printed("Ticket", 100), job_bytes(100));  // the one job that was meant for it
}

// A spooler that cannot be reached is told by the cause its connection met, whichever way the till reaches it.
TEST_F(SpoolerPrinter, AStoppedSpoolerIsToldByTheCauseItsConnectionMet) {
    ASSERT_TRUE(cups.add_raw_queue("Ticket"));
    testing::use_cups_server(cups.loopback());
    ASSERT_TRUE(print_bytes(SpoolerTarget{"Ticket"}, job_bytes(100)));
    cups.stop();
    const std::string socket_left = fs::exists(cups.socket()) ? "Connection refused" : "No such file or directory";
    const std::pair<std::string, std::string> cases[] = {
        {cups.loopback(), "Connection refused"},
        {cups.socket(), socket_left},
        {cups.socket() + ".absent", "No such file or directory"},
    };
    for (const auto& [server, cause] : cases) {
        testing::use_cups_server(server);
        EXPECT_EQ(failure(print_bytes(SpoolerTarget{"Ticket"}, job_bytes(100))),
                  "matériel : PRINTER_SPOOLER " + cause + " (0x00000502)")
            << server;
    }
}

TEST_F(SpoolerPrinter, ASpoolerThatStopsAnsweringFailsWithinTheSendLimit) {
    ASSERT_TRUE(cups.add_raw_queue("Ticket"));
    cups.freeze();
    const auto start = std::chrono::steady_clock::now();
    const Status sent = print_bytes(SpoolerTarget{"Ticket"}, job_bytes(1000));
    const auto took = std::chrono::steady_clock::now() - start;
    cups.resume();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "matériel : PRINTER_SPOOLER Connection timed out (0x00000500)");
    EXPECT_LT(took, PRINTER_SEND_LIMIT + 5s);
}

TEST_F(SpoolerPrinter, DiscoveryListsQueuesInTheSpoolerOrderAndSortedSerialPorts) {
    for (const char* queue : {"Zeta", "alpha", "Mid"}) ASSERT_TRUE(cups.add_raw_queue(queue));
    SerialMap map;
    for (const char* port : {"COM10", "COM2", "COM1"}) map.link(port, "/dev/null");
    const auto found = run_printer_discovery(false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->windows_printers, (std::vector<std::string>{"alpha", "Mid", "Zeta"}));
    EXPECT_EQ(found->com_ports, (std::vector<std::string>{"COM1", "COM10", "COM2"}));
    EXPECT_TRUE(found->network_printers.empty());

    testing::use_cups_server(cups.socket() + ".absent");
    const auto without = run_printer_discovery(false);
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->windows_printers.empty());
}

uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

TEST(LanScan, OnlyFromAPrivateAddressOverAtMostItsOwnSlash24) {
    struct Case {
        uint32_t address;
        int prefix;
        bool scanned;
        size_t hosts;
        uint8_t first, last;
    };
    const Case cases[] = {
        {ip(10, 1, 2, 7), 24, true, 253, 1, 254},
        {ip(10, 1, 2, 7), 8, true, 253, 1, 254},     // a wide network is scanned only around the till
        {ip(192, 168, 1, 1), 16, true, 253, 2, 254},
        {ip(172, 16, 0, 40), 28, true, 13, 33, 46},  // a narrow one only over its own hosts
        {ip(172, 31, 255, 254), 24, true, 253, 1, 253},
        {ip(192, 168, 7, 9), 31, true, 0, 0, 0},
        {ip(172, 15, 0, 1), 24, false, 0, 0, 0},
        {ip(172, 32, 0, 1), 24, false, 0, 0, 0},
        {ip(203, 0, 113, 7), 24, false, 0, 0, 0},
        {ip(8, 8, 8, 8), 24, false, 0, 0, 0},
        {ip(127, 0, 0, 1), 8, false, 0, 0, 0},
        {ip(0, 0, 0, 0), 0, false, 0, 0, 0},
        {ip(100, 64, 0, 1), 24, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto plan = plan_lan_scan(c.address, c.prefix);
        ASSERT_EQ(plan.has_value(), c.scanned) << std::hex << c.address;
        if (!plan) continue;
        EXPECT_EQ(plan->octets, (std::array<uint8_t, 3>{static_cast<uint8_t>(c.address >> 24),
                                                        static_cast<uint8_t>(c.address >> 16),
                                                        static_cast<uint8_t>(c.address >> 8)}));
        ASSERT_EQ(plan->hosts.size(), c.hosts) << std::hex << c.address;
        if (c.hosts == 0) continue;
        EXPECT_EQ(plan->hosts.front(), c.first);
        EXPECT_EQ(plan->hosts.back(), c.last);
        EXPECT_TRUE(std::is_sorted(plan->hosts.begin(), plan->hosts.end()));
        EXPECT_EQ(std::count(plan->hosts.begin(), plan->hosts.end(), static_cast<uint8_t>(c.address)), 0);
    }
}

TEST(LanScan, AFailingProbeThreadFailsTheRunNotTheProgram) {
    std::atomic<int> finished{0};
    const Status ran = run_probe_threads(PROBE_GROUP_SIZE, [&](size_t i) {
        if (i == 3) throw std::runtime_error("sonde 3");
        ++finished;
    });
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(), "matériel : sonde réseau en échec : sonde 3");
    EXPECT_EQ(finished.load(), static_cast<int>(PROBE_GROUP_SIZE) - 1);  // the others ran to their end
    EXPECT_TRUE(run_probe_threads(0, [](size_t) {}));
}

}  // namespace
}  // namespace pos
