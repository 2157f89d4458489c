// Printing, the drawer, discovery and the customer display through pos-harness, as the page calls them, on real
// devices started by each test: a loopback TCP printer, a private CUPS daemon, a socat pseudo-terminal, and a
// network namespace of the test's own for the scan.
#include <fcntl.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/src/diagnostics.h"
#include "core/src/encoding.h"
#include "core/tests/device_fixtures.h"
#include "core/tests/fake_server/fake_server.h"
#include "src/tests/harness_client.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;
using testing::Harness;
using testing::LoopbackPrinter;
using namespace std::chrono_literals;

Bytes image_of(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 13 % 256);  // line feeds among them
    return out;
}

json job(uint32_t width, uint32_t height, const Bytes& image, json open_drawer = nullptr) {
    return {{"width", width}, {"height", height}, {"bits_b64", base64_encode(image)}, {"open_drawer", open_drawer}};
}

const Bytes kPulsePin5 = {0x1B, 0x70, 0x01, 0x19, 0xFA};
const Bytes kPulsePin2 = {0x1B, 0x70, 0x00, 0x19, 0xFA};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The 576 × 600 job: three bands of 256, 256 and 88 rows of 72 bytes, then the cut.
Bytes expected_receipt(const Bytes& image, const Bytes& pulse) {
    const auto rows = [&](size_t first, size_t n) { return Bytes(image.begin() + first * 72, image.begin() + (first + n) * 72); };
    return cat({{0x1B, 0x40},
                {0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x00, 0x01}, rows(0, 256),
                {0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x00, 0x01}, rows(256, 256),
                {0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0x58, 0x00}, rows(512, 88),
                {0x1D, 0x56, 0x42, 0x04}, pulse});
}

class EnrolledDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(cups.ready());
        harness = std::make_unique<Harness>(
            dir.path(), std::vector<std::string>{"POS_HARNESS_SERVER_URL=" + server.base_url(),
                                                 "POS_HARNESS_CA_FILE=" + server.ca_file(),
                                                 "CUPS_SERVER=" + cups.socket(),
                                                 "XDG_RUNTIME_DIR=" + dir.path().string()});
        const auto enrolled = harness->call("enroll_register", {{"code", "ABCD2345"}, {"registerName", "Caisse 1"}});
        ASSERT_TRUE(enrolled.contains("ok")) << enrolled.dump();
    }

    fs::path simulated() const { return dir / "Quillabrook" / "printer-simulated.bin"; }
    fs::path serial_map() const { return dir / "config" / "Quillabrook" / "serial"; }
    void map_port(const std::string& port, const fs::path& device) const {
        fs::create_directories(serial_map());
        fs::create_symlink(device, serial_map() / port);
    }
    std::vector<TechLogEntry> tech_log() {
        LocalStore live = testing::open_harness_live_db(dir.path());
        return read_tech_log(live).value();
    }

    testing::FakeServer server{{.codes = {"ABCD2345"}}};
    testing::PrivateCups cups;
    testing::TempDir dir;
    std::unique_ptr<Harness> harness;
};

TEST_F(EnrolledDevices, OneReceiptReachesEveryKindOfPrinterByteForByte) {
    Harness& h = *harness;
    const Bytes image = image_of(72 * 600);
    const Bytes receipt = expected_receipt(image, kPulsePin5);
    const json receipt_job = job(576, 600, image, true);

    EXPECT_EQ(h.call("print_raster", {{"target", {{"kind", "simulated"}, {"path", "/etc/passwd"}}}, {"job", receipt_job}}),
              (ojson{{"ok", nullptr}}));
    EXPECT_EQ(testing::read_bytes(simulated()), receipt);

    LoopbackPrinter network;
    EXPECT_EQ(h.call("print_raster", {{"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", network.port()}}},
                                      {"job", receipt_job}}),
              (ojson{{"ok", nullptr}}));
    ASSERT_TRUE(testing::wait_until([&] { return network.jobs().size() == 1; }, 10s));
    EXPECT_EQ(network.jobs()[0], receipt);

    ASSERT_TRUE(cups.add_raw_queue("Caisse"));
    EXPECT_EQ(h.call("print_raster", {{"target", {{"kind", "spooler"}, {"name", "Caisse"}}}, {"job", receipt_job}}),
              (ojson{{"ok", nullptr}}));
    EXPECT_EQ(cups.printed("Caisse", receipt.size()), receipt);

    testing::SocatPty pty(dir / "pty");
    ASSERT_TRUE(pty.running());
    map_port("COM3", pty.near());
    EXPECT_EQ(h.call("print_raster", {{"target", {{"kind", "com"}, {"port", "com3"}}}, {"job", receipt_job}}),
              (ojson{{"ok", nullptr}}));
    EXPECT_EQ(pty.far_bytes(receipt.size()), receipt);

    // The drawer alone: five bytes, no initialisation and no cut.
    EXPECT_EQ(h.call("open_drawer", {{"target", {{"kind", "simulated"}, {"path", ""}}}, {"pin5", false}}),
              (ojson{{"ok", nullptr}}));
    EXPECT_EQ(testing::read_bytes(simulated()), cat({receipt, kPulsePin2}));
    EXPECT_TRUE(tech_log().empty());
}

TEST_F(EnrolledDevices, TrainingNeverOpensTheDrawer) {
    Harness& h = *harness;
    ASSERT_TRUE(h.call("training_enter").contains("ok"));
    const Bytes image = image_of(72 * 600);
    const json sim = {{"kind", "simulated"}, {"path", "x"}};
    EXPECT_EQ(h.call("print_raster", {{"target", sim}, {"job", job(576, 600, image, true)}}), (ojson{{"ok", nullptr}}));
    EXPECT_EQ(testing::read_bytes(simulated()), expected_receipt(image, {}));

    const ojson refused = {{"err", {{"code", "TRAINING_DRAWER_DISABLED"}, {"detail", nullptr}}}};
    EXPECT_EQ(h.call("open_drawer", {{"target", sim}, {"pin5", true}}), refused);
    EXPECT_EQ(h.call("open_drawer", {{"target", {{"kind", "tcp"}, {"host", "localhost"}, {"port", 9100}}}, {"pin5", false}}),
              refused);
    EXPECT_EQ(testing::read_bytes(simulated()), expected_receipt(image, {}));

    ASSERT_EQ(h.call("training_exit"), (ojson{{"ok", nullptr}}));
    EXPECT_EQ(h.call("open_drawer", {{"target", sim}, {"pin5", true}}), (ojson{{"ok", nullptr}}));
    EXPECT_EQ(testing::read_bytes(simulated()), cat({expected_receipt(image, {}), kPulsePin5}));
    EXPECT_TRUE(tech_log().empty());
}

TEST_F(EnrolledDevices, RefusalsComeInTheirOrderAndOnlySendFailuresAreLogged) {
    Harness& h = *harness;
    const json sim = {{"kind", "simulated"}, {"path", ""}};
    const auto raster = [](uint32_t w, uint32_t hgt, size_t bytes) { return job(w, hgt, image_of(bytes)); };
    json bad_symbol = raster(8, 3, 3);
    bad_symbol["bits_b64"] = "AA-A";
    json bad_and_too_wide = raster(12, 1, 2);
    bad_and_too_wide["bits_b64"] = "AAA";
    struct Case {
        const char* name;
        json target;
        json job;
        ojson error;
    };
    const auto hardware = [](const std::string& detail) { return ojson{{"code", "HARDWARE_ERROR"}, {"detail", detail}}; };
    // A NUL would cut the text the system libraries read: the part before it must not be taken for the target. (The
    // spooler's status code, eight digits, is redacted like any long number.)
    LoopbackPrinter network;
    ASSERT_TRUE(cups.add_raw_queue("Caisse"));
    const json nul_host = {{"kind", "tcp"}, {"host", std::string("127.0.0.1\0junk", 14)}, {"port", network.port()}};
    const json nul_queue = {{"kind", "spooler"}, {"name", std::string("Caisse\0junk", 11)}};
    const Case cases[] = {
        {"bad symbol", sim, bad_symbol, hardware("symbole base64 invalide 45 à la position 2")},
        {"encoding before size", sim, bad_and_too_wide, hardware("remplissage base64 invalide")},
        {"width 0", sim, raster(0, 10, 0), hardware("matériel : image raster invalide 0\u00d710")},
        {"width 12", sim, raster(12, 1, 2), hardware("matériel : image raster invalide 12\u00d71")},
        {"width 2056", sim, raster(2056, 1, 257), hardware("matériel : image raster invalide 2056\u00d71")},
        {"height 20001", sim, raster(8, 20001, 20001), hardware("matériel : image raster invalide 8\u00d720001")},
        {"height of six digits", sim, raster(8, 100000, 0), hardware("matériel : image raster invalide 8\u00d7[nombre]")},
        {"length", sim, raster(576, 2, 143), hardware("matériel : taille du tampon raster incohérente")},
        {"NUL in a host", nul_host, raster(8, 1, 1), hardware("matériel : adresse d'imprimante invalide")},
        {"NUL in a queue name", nul_queue, raster(8, 1, 1),
         hardware("matériel : PRINTER_SPOOLER nom d'imprimante invalide (0x[nombre])")},
        {"host name", {{"kind", "tcp"}, {"host", "localhost"}, {"port", 9100}}, raster(8, 1, 1),
         hardware("matériel : adresse d'imprimante invalide")},
        {"port name", {{"kind", "com"}, {"port", "COM 3"}}, raster(8, 1, 1), hardware("matériel : port COM invalide")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.call("print_raster", {{"target", c.target}, {"job", c.job}}), (ojson{{"err", c.error}})) << c.name;
    EXPECT_FALSE(fs::exists(simulated()));  // nothing was sent
    EXPECT_EQ(network.connections(), 0);
    EXPECT_FALSE(fs::exists(cups.out("Caisse")));

    // The bridge refuses what is not a target at all, before the command runs.
    for (const json& target : {json{{"kind", "usb"}, {"port", "1"}}, json{{"name", "Caisse"}},
                               json{{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", 65536}}}) {
        const auto answer = h.call("print_raster", {{"target", target}, {"job", raster(8, 1, 1)}});
        ASSERT_TRUE(answer["err"].is_string()) << answer.dump();
        EXPECT_TRUE(answer["err"].get<std::string>().starts_with("invalid args `target` for command `print_raster`"))
            << answer.dump();
    }

    // Exactly one row per failed send, the newest first.
    const auto rows = tech_log();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].level, "warn");
    EXPECT_EQ(rows[0].component, "printer");
    EXPECT_EQ(rows[0].code, "HARDWARE_ERROR");
    EXPECT_EQ(rows[0].detail, "matériel : port COM invalide");
    EXPECT_EQ(rows[1].detail, "matériel : adresse d'imprimante invalide");
    EXPECT_EQ(rows[2].detail, "matériel : PRINTER_SPOOLER nom d'imprimante invalide (0x[nombre])");
    EXPECT_EQ(rows[3].detail, "matériel : adresse d'imprimante invalide");
}

TEST_F(EnrolledDevices, AStoppedSpoolerIsToldByTheCauseItsConnectionMet) {
    Harness& h = *harness;
    ASSERT_TRUE(cups.add_raw_queue("Caisse"));
    cups.stop();
    const std::string cause = fs::exists(cups.socket()) ? "Connection refused" : "No such file or directory";
    const ojson failed = {{"err", {{"code", "HARDWARE_ERROR"},
                                   {"detail", "matériel : PRINTER_SPOOLER " + cause + " (0x[nombre])"}}}};
    EXPECT_EQ(h.call("print_raster", {{"target", {{"kind", "spooler"}, {"name", "Caisse"}}}, {"job", job(8, 1, image_of(1))}}),
              failed);
    EXPECT_EQ(tech_log().size(), 1u);
}

TEST_F(EnrolledDevices, APrinterThatStallsOrHangsUpFailsAndTheTillGoesOn) {
    Harness& h = *harness;
    const Bytes image = image_of(256 * 20000);  // the largest job: more than any socket buffer holds
    const auto send_to = [&](const LoopbackPrinter& printer) {
        return h.call("print_raster", {{"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", printer.port()}}},
                                       {"job", job(2048, 20000, image)}});
    };
    {
        LoopbackPrinter stalled(LoopbackPrinter::Behaviour::NeverReads);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(send_to(stalled), (ojson{{"err", {{"code", "HARDWARE_ERROR"},
                                                     {"detail", "matériel : PRINTER_WRITE Connection timed out"}}}}));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 16s);  // one send limit, and the reading of the job
    }
    EXPECT_TRUE(h.call("app_info").contains("ok"));
    {
        LoopbackPrinter hangs_up(LoopbackPrinter::Behaviour::ClosesEarly);
        const auto answer = send_to(hangs_up);
        EXPECT_EQ(answer["err"]["code"], "HARDWARE_ERROR") << answer.dump();
        const std::string detail = answer["err"]["detail"];
        EXPECT_TRUE(detail == "matériel : PRINTER_WRITE Connection reset by peer" ||
                    detail == "matériel : PRINTER_WRITE Broken pipe")
            << detail;
    }
    EXPECT_TRUE(h.call("app_info").contains("ok"));
    EXPECT_EQ(tech_log().size(), 2u);
    EXPECT_EQ(h.finish(), 0);  // the harness ended by itself: no signal took it
}

TEST_F(EnrolledDevices, DiscoveryListsTheSpoolerAndTheSerialMap) {
    Harness& h = *harness;
    for (const char* queue : {"Zeta", "alpha", "Mid"}) ASSERT_TRUE(cups.add_raw_queue(queue));
    for (const char* port : {"COM10", "COM2", "COM1"}) map_port(port, "/dev/null");
    EXPECT_EQ(h.call_raw("discover_printers", {{"scanNetwork", false}}),
              R"({"ok":{"windows_printers":["alpha","Mid","Zeta"],"com_ports":["COM1","COM10","COM2"],)"
              R"("network_printers":[]}})");
    EXPECT_TRUE(h.call("discover_printers", json::object())["err"].is_string());  // scanNetwork is required
}

TEST_F(EnrolledDevices, WithoutASecondWindowTheCustomerDisplayHasNothingToShowOn) {
    Harness& h = *harness;
    EXPECT_EQ(h.call("monitors"), (ojson{{"ok", json::array()}}));
    EXPECT_EQ(h.call("customer_display_open", {{"screenIndex", 0}}),
              (ojson{{"err", {{"code", "MONITOR_NOT_FOUND"}, {"detail", "MONITOR_NOT_FOUND"}}}}));
    EXPECT_EQ(h.call("customer_display_update", {{"payload", {{"total", "12,00 DA"}}}}), (ojson{{"ok", nullptr}}));
    EXPECT_EQ(h.call("customer_display_update", {{"payload", json::array({1, "deux", nullptr})}}), (ojson{{"ok", nullptr}}));
}

// ---- The network scan, inside a network namespace of the test's own: a veth pair whose near end holds the
// till's address, whose far end holds the printers' addresses.

class Namespace {
public:
    explicit Namespace(const std::string& till_address) {
        static int counter = 0;
        name_ = fmt::format("posdev-{}-{}", ::getpid(), counter++);
        made_ = testing::run({"ip", "netns", "add", name_});
        if (!made_) return;
        made_ = ip({"link", "set", "lo", "up"}) && ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}) &&
                ip({"addr", "add", till_address + "/24", "dev", "v0"}) && ip({"link", "set", "v0", "up"}) &&
                ip({"link", "set", "v1", "up"}) && ip({"route", "add", "default", "dev", "v0"});
    }
    ~Namespace() {
        if (!name_.empty()) testing::run({"ip", "netns", "del", name_});
    }
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    bool made() const { return made_; }
    const std::string& name() const { return name_; }
    bool add_host(const std::string& address) { return ip({"addr", "add", address + "/32", "dev", "v1"}); }

private:
    bool ip(std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", name_});
        return testing::run(args);
    }
    std::string name_;
    bool made_ = false;
};

// Listens on port 9100 of each address inside the namespace and counts the connections each one gets.
class NamespacePrinters {
public:
    NamespacePrinters(const Namespace& ns, std::vector<std::string> addresses) : addresses_(std::move(addresses)) {
        std::promise<bool> listening;
        auto ready = listening.get_future();
        thread_ = std::thread([&] { serve(ns, listening); });
        ok_ = ready.get();
    }
    ~NamespacePrinters() {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return ok_; }
    std::map<std::string, int> connections() {
        std::lock_guard g(mutex_);
        return counts_;
    }

private:
    void serve(const Namespace& ns, std::promise<bool>& listening) {
        // Only this thread enters the namespace; the sockets it makes belong to it for good.
        const int nsfd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsfd < 0 || ::setns(nsfd, CLONE_NEWNET) != 0) return listening.set_value(false);
        ::close(nsfd);
        std::vector<pollfd> fds;
        for (const auto& a : addresses_) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(9100);
            ::inet_pton(AF_INET, a.c_str(), &addr.sin_addr);
            if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0)
                return listening.set_value(false);
            fds.push_back({s, POLLIN, 0});
            counts_[a] = 0;
        }
        listening.set_value(true);
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const int c = ::accept(fds[i].fd, nullptr, nullptr);
                if (c >= 0) ::close(c);
                std::lock_guard g(mutex_);
                ++counts_[addresses_[i]];
            }
        }
        for (auto& f : fds) ::close(f.fd);
    }

    std::vector<std::string> addresses_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool ok_ = false;
    std::mutex mutex_;
    std::map<std::string, int> counts_;
};

// Runs discovery with the scan through the harness, inside the namespace.
ojson scan_from(const Namespace& ns) {
    testing::TempDir dir;
    Harness h(dir.path(), {"XDG_RUNTIME_DIR=" + dir.path().string()}, "", POS_HARNESS_EXE,
              {"ip", "netns", "exec", ns.name()});
    return h.call("discover_printers", {{"scanNetwork", true}});
}

TEST(NetworkScan, FindsThePrintersOfItsOwnPrivateNetworkAndNeverItself) {
    Namespace ns("10.77.3.7");
    if (!ns.made()) GTEST_SKIP() << "network namespaces cannot be made here; the scan is never tried elsewhere";
    ASSERT_TRUE(ns.add_host("10.77.3.20") && ns.add_host("10.77.3.100"));
    NamespacePrinters printers(ns, {"10.77.3.7", "10.77.3.20", "10.77.3.100"});
    ASSERT_TRUE(printers.ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(scan_from(ns), (ojson{{"ok", {{"windows_printers", json::array()},
                                            {"com_ports", json::array()},
                                            {"network_printers", {"10.77.3.100", "10.77.3.20"}}}}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(printers.connections(), (std::map<std::string, int>{{"10.77.3.7", 0}, {"10.77.3.20", 1}, {"10.77.3.100", 1}}));
}

TEST(NetworkScan, FromAPublicAddressNothingIsProbed) {
    Namespace ns("203.0.113.7");
    if (!ns.made()) GTEST_SKIP() << "network namespaces cannot be made here; the scan is never tried elsewhere";
    ASSERT_TRUE(ns.add_host("203.0.113.20"));
    NamespacePrinters printers(ns, {"203.0.113.7", "203.0.113.20"});
    ASSERT_TRUE(printers.ok());
    EXPECT_EQ(scan_from(ns)["ok"]["network_printers"], json::array());
    EXPECT_EQ(printers.connections(), (std::map<std::string, int>{{"203.0.113.7", 0}, {"203.0.113.20", 0}}));
}

}  // namespace
}  // namespace pos
