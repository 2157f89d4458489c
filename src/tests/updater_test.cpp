// The update facility's pieces with real minisign files, real packages and a real installed layout, then the two
// commands in-process against the fake back office.
#include <gtest/gtest.h>

#include <fstream>

#include "core/tests/fake_server/fake_server.h"
#include "core/tests/store_fixture.h"
#include "src/enroll.h"
#include "src/tests/quiet_app.h"
#include "src/state.h"
#include "src/tests/update_fixture.h"
#include "src/updater.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;

std::string error_text(const CoreError& e) { return e.message(); }

TEST(UpdateVersions, CompareNumericallyPartByPart) {
    struct Case { const char* a; const char* b; std::strong_ordering order; };
    const Case cases[] = {
        {"0.1.10", "0.1.9", std::strong_ordering::greater}, {"0.1.2", "0.1.2", std::strong_ordering::equal},
        {"0.2", "0.1.99", std::strong_ordering::greater},   {"1.0", "1.0.0", std::strong_ordering::equal},
        {"1.0.1", "1.0", std::strong_ordering::greater},    {"0.9.9", "1", std::strong_ordering::less},
        {"010.0", "9.0", std::strong_ordering::greater},
    };
    for (const auto& c : cases) {
        auto a = parse_version(c.a), b = parse_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    }
    for (const char* text : {"", ".", "1.", ".1", "1..2", "v1.2", "1.2.3-beta", "1.-2", "1 .2", "../1", "1234567890.1"})
        EXPECT_FALSE(parse_version(text)) << text;
}

TEST(UpdateAnswer, ReadStrictly) {
    const std::string good = R"({"version":"0.1.10","notes":"Corrections","url":"https://h/p","signature":"c2ln"})";
    auto offer = read_update_answer({200, good});
    ASSERT_TRUE(offer && *offer);
    EXPECT_EQ((*offer)->version, "0.1.10");
    EXPECT_EQ((*offer)->notes, "Corrections");
    EXPECT_EQ((*offer)->url, "https://h/p");
    EXPECT_EQ((*offer)->signature, "c2ln");
    for (const char* without_notes : {R"({"version":"1","url":"u","signature":"s","notes":null})",
                                      R"({"version":"1","url":"u","signature":"s","extra":1})"}) {
        auto read = read_update_answer({200, without_notes});
        ASSERT_TRUE(read && *read) << without_notes;
        EXPECT_EQ((*read)->notes, std::nullopt);
    }
    auto none = read_update_answer({204, ""});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    struct Bad { const char* why; uint16_t status; const char* body; const char* says; };
    const Bad bad[] = {
        {"no url", 200, R"({"version":"1","signature":"s"})", "url"},
        {"version not text", 200, R"({"version":1,"url":"u","signature":"s"})", "version"},
        {"notes not text", 200, R"({"version":"1","url":"u","signature":"s","notes":5})", "notes"},
        {"repeated member", 200, R"({"version":"1","version":"2","url":"u","signature":"s"})", ""},
        {"not an object", 200, R"(["1"])", "objet"},
        {"not JSON", 200, "<html>", ""},
        {"server refusal", 403, R"({"code":"REGISTER_REVOKED"})", "403 REGISTER_REVOKED"},
        {"server error without body", 500, "", "500"},
    };
    for (const auto& b : bad) {
        auto read = read_update_answer({b.status, b.body});
        ASSERT_FALSE(read) << b.why;
        EXPECT_NE(error_text(read.error()).find(b.says), std::string::npos) << b.why << ": " << error_text(read.error());
    }
}

// Keys, a package and its signatures made with minisign, once for all the signature cases.
class PackageSignature : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        keys_ = new testing::UpdateKeys(testing::make_update_keys(dir_->path() / "publisher"));
        other_ = new testing::UpdateKeys(testing::make_update_keys(dir_->path() / "other"));
        package_ = dir_->path() / "package.tar.gz";
        std::ofstream(package_) << "the package's bytes";
    }
    static void TearDownTestSuite() {
        delete keys_;
        delete other_;
        delete dir_;
    }

    static std::string signature_for(const testing::UpdateKeys& keys, const std::string& comment,
                                     const std::string& options = "") {
        const fs::path copy = dir_->path() / ("signed-" + std::to_string(counter_++));
        fs::copy_file(package_, copy);
        return testing::read_text(testing::sign_package(keys, copy, comment, options));
    }
    static PackageDigests digests_of(const std::string& bytes) {
        const fs::path file = dir_->path() / ("digest-" + std::to_string(counter_++));
        std::ofstream(file) << bytes;
        return *digest_package(file);
    }

    static inline TempDir* dir_ = nullptr;
    static inline testing::UpdateKeys* keys_ = nullptr;
    static inline testing::UpdateKeys* other_ = nullptr;
    static inline fs::path package_;
    static inline int counter_ = 0;
};

TEST_F(PackageSignature, TheKeySettingIsMinisignsKeyFileInBase64) {
    ASSERT_EQ(keys_->setting.size(), 152u);
    EXPECT_TRUE(read_minisign_key(keys_->setting));
    const std::string one_line = base64_encode(std::span(reinterpret_cast<const uint8_t*>("untrusted comment: x"), 20));
    struct Bad { const char* why; std::string setting; const char* says; };
    const Bad bad[] = {
        {"empty in this build", "", "absente"},
        {"not base64", "not base64!", "illisible"},
        {"base64 with a line break", keys_->setting.substr(0, 76) + "\n" + keys_->setting.substr(76), "illisible"},
        {"one line only", one_line, "deux lignes"},
    };
    for (const auto& b : bad) {
        auto key = read_minisign_key(b.setting);
        ASSERT_FALSE(key) << b.why;
        EXPECT_NE(error_text(key.error()).find(b.says), std::string::npos) << b.why << ": " << error_text(key.error());
    }
}

TEST_F(PackageSignature, OnlyThePublishersSignatureOverTheseBytesPasses) {
    const MinisignKey key = *read_minisign_key(keys_->setting);
    const PackageDigests digests = *digest_package(package_);
    EXPECT_EQ(digests.sha256_hex, testing::sha256_of(package_));

    const std::string good = signature_for(*keys_, "version:0.1.10 sha256:" + digests.sha256_hex);
    auto comment = verify_package_signature(key, good, digests);
    ASSERT_TRUE(comment) << error_text(comment.error());
    EXPECT_EQ(*comment, "version:0.1.10 sha256:" + digests.sha256_hex);

    std::string edited_comment = good;
    edited_comment.replace(edited_comment.find("0.1.10"), 6, "0.1.99");
    struct Bad { const char* why; std::string signature; PackageDigests package; const char* says; };
    const Bad bad[] = {
        {"a byte of the package changed", good, digests_of("the package's bytes!"), "signature du paquet invalide"},
        {"signed by another key", signature_for(*other_, "version:0.1.10"), digests, "autre clé"},
        {"trusted comment edited", edited_comment, digests, "commentaire signé du paquet invalide"},
        {"legacy signature of the whole file", signature_for(*keys_, "version:0.1.10", "-l"), digests, "pré-hachée"},
        {"not minisign", "untrusted comment: x\nnope\n", digests, "format minisign"},
    };
    for (const auto& b : bad) {
        auto verified = verify_package_signature(key, b.signature, b.package);
        ASSERT_FALSE(verified) << b.why;
        EXPECT_NE(error_text(verified.error()).find(b.says), std::string::npos)
            << b.why << ": " << error_text(verified.error());
    }
}

TEST(TrustedComment, NamesTheOfferedVersionAndThePackagesDigest) {
    const std::string sha(64, 'a');
    EXPECT_TRUE(check_trusted_comment("version:0.1.10 sha256:" + sha, "0.1.10", sha));
    EXPECT_TRUE(check_trusted_comment("timestamp:1\tversion:0.1.10\tsha256:" + sha, "0.1.10", sha));
    struct Bad { const char* why; std::string comment; const char* says; };
    const Bad bad[] = {
        {"an older package under a new number", "version:0.1.9 sha256:" + sha, "version 0.1.9"},
        {"no version", "sha256:" + sha, "version ?"},
        {"another package's digest", "version:0.1.10 sha256:" + std::string(64, 'b'), "SHA-256"},
        {"no digest", "version:0.1.10", "SHA-256"},
        {"version twice", "version:0.1.10 version:0.1.9 sha256:" + sha, "répété"},
        {"prefix of the version", "version:0.1.1 sha256:" + sha, "version 0.1.1,"},
    };
    for (const auto& b : bad) {
        auto checked = check_trusted_comment(b.comment, "0.1.10", sha);
        ASSERT_FALSE(checked) << b.why;
        EXPECT_NE(error_text(checked.error()).find(b.says), std::string::npos)
            << b.why << ": " << error_text(checked.error());
    }
}

// A real installation made by the install script, with a program to install and packages to install it from.
class Installing : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = testing::install_program(root(), POS_HARNESS_EXE, "0.1.2");
        ASSERT_TRUE(fs::is_regular_file(program_));
    }
    fs::path root() const { return dir_.path() / "install"; }
    std::string current() const { return fs::read_symlink(root() / "current").string(); }

    // A tar.gz made by Python's tarfile from (name, kind, content) members: "file", "exec", "dir" or "symlink".
    fs::path tar_of(const std::vector<std::array<std::string, 3>>& members) {
        const fs::path package = dir_.path() / ("crafted-" + std::to_string(++crafted_) + ".tar.gz");
        const std::string script =
            "import io, json, sys, tarfile\n"
            "t = tarfile.open(sys.argv[1], 'w:gz')\n"
            "for name, kind, content in json.loads(sys.argv[2]):\n"
            "    i = tarfile.TarInfo(name)\n"
            "    data = content.encode()\n"
            "    if kind == 'dir': i.type, i.mode = tarfile.DIRTYPE, 0o755\n"
            "    elif kind == 'symlink': i.type, i.linkname = tarfile.SYMTYPE, content\n"
            "    else: i.size, i.mode = len(data), (0o4755 if kind == 'exec' else 0o644)\n"
            "    t.addfile(i, io.BytesIO(data) if i.isfile() else None)\n"
            "t.close()\n";
        const fs::path py = dir_.path() / "craft.py";
        std::ofstream(py) << script;
        testing::shell_output("python3 " + py.string() + " " + package.string() + " '" + json(members).dump() + "'");
        return package;
    }

    // Whether an error text names a folder of this machine (the installation's may lie in the user's home).
    bool names_a_folder(const std::string& text) const {
        return text.find(dir_.path().string()) != std::string::npos ||
               text.find(fs::path(POS_HARNESS_EXE).parent_path().string()) != std::string::npos;
    }

    TempDir dir_;
    fs::path program_;
    int crafted_ = 0;
};

TEST_F(Installing, OnlyAProgramInsideAnInstallationUnderItsOwnVersionIsInstalled) {
    auto found = locate_installation(program_, "0.1.2");
    ASSERT_TRUE(found) << error_text(found.error());
    EXPECT_EQ(found->root, root());
    EXPECT_EQ(found->program_name, "pos-harness");

    struct Bad { const char* why; fs::path program; const char* version; };
    const Bad bad[] = {
        {"run from the build folder", POS_HARNESS_EXE, "0.1.2"},
        {"folder of another version", program_, "0.1.3"},
        {"no current link", dir_.path() / "loose" / "0.1.2" / "pos-harness", "0.1.2"},
    };
    for (const auto& b : bad) {
        auto located = locate_installation(b.program, b.version);
        ASSERT_FALSE(located) << b.why;
        EXPECT_NE(error_text(located.error()).find("non installé"), std::string::npos) << b.why;
        EXPECT_FALSE(names_a_folder(error_text(located.error()))) << b.why << ": " << error_text(located.error());
    }
}

TEST_F(Installing, AGoodPackageGoesIntoItsOwnFolderAndTheLinkSwitches) {
    const Installation installation = *locate_installation(program_, "0.1.2");
    const fs::path package = testing::make_package(dir_.path() / "next", POS_HARNESS_NEXT_EXE, "pos-harness");
    auto installed = install_package(installation, POS_NEXT_VERSION, package);
    ASSERT_TRUE(installed) << error_text(installed.error());
    EXPECT_EQ(*installed, root() / POS_NEXT_VERSION / "pos-harness");
    EXPECT_EQ(current(), POS_NEXT_VERSION);
    EXPECT_TRUE(fs::is_regular_file(program_));  // the old version stays to fall back to
    EXPECT_EQ(testing::file_mode(*installed) & 0111, 0111u);
    EXPECT_EQ(testing::file_mode(root() / POS_NEXT_VERSION), 0755u);
    EXPECT_EQ(testing::leftovers_in(root()), std::vector<fs::path>{});

    // Installing the same version again replaces its folder whole.
    auto again = install_package(installation, POS_NEXT_VERSION, tar_of({{"pos-harness", "exec", "#!/bin/sh\n"}}));
    ASSERT_TRUE(again) << error_text(again.error());
    EXPECT_EQ(testing::read_text(*again), "#!/bin/sh\n");
    EXPECT_EQ(testing::file_mode(*again), 0755u);  // no set-id bit travels
}

TEST_F(Installing, APackageThatCannotBeUnpackedWholeLeavesNothing) {
    const Installation installation = *locate_installation(program_, "0.1.2");
    struct Bad { const char* why; fs::path package; const char* says; };
    const Bad bad[] = {
        {"member outside the folder", tar_of({{"pos-harness", "exec", "x"}, {"../escaped", "exec", "x"}}), "chemin"},
        {"absolute member", tar_of({{"pos-harness", "exec", "x"}, {"/tmp/absolute", "exec", "x"}}), "chemin"},
        {"symbolic link", tar_of({{"pos-harness", "exec", "x"}, {"lib", "symlink", "/etc"}}), "ni un fichier"},
        {"without the program", tar_of({{"other-program", "exec", "x"}}), "ne contient pas"},
        {"program not executable", tar_of({{"pos-harness", "file", "x"}}), "ne contient pas"},
        {"not an archive", dir_.path() / "craft.py", "illisible"},
        {"no package file", dir_.path() / "absent.tar.gz", "paquet illisible : No such file or directory"},
        {"a file where the package has a folder", tar_of({{"lib", "dir", ""}, {"lib", "file", "x"}}),
         "écriture impossible : lib"},
    };
    for (const auto& b : bad) {
        auto installed = install_package(installation, "0.1.20", b.package);
        ASSERT_FALSE(installed) << b.why;
        EXPECT_NE(error_text(installed.error()).find(b.says), std::string::npos)
            << b.why << ": " << error_text(installed.error());
        EXPECT_FALSE(names_a_folder(error_text(installed.error()))) << b.why << ": " << error_text(installed.error());
        EXPECT_EQ(current(), "0.1.2") << b.why;
        EXPECT_EQ(testing::executables_outside(root(), root() / "0.1.2"), std::vector<fs::path>{}) << b.why;
        EXPECT_FALSE(fs::exists(dir_.path() / "escaped")) << b.why;
        EXPECT_EQ(testing::leftovers_in(root()), std::vector<fs::path>{}) << b.why;
    }
    auto unread = digest_package(dir_.path() / "absent.tar.gz");
    ASSERT_FALSE(unread);
    EXPECT_NE(error_text(unread.error()).find("paquet illisible"), std::string::npos) << error_text(unread.error());
    EXPECT_FALSE(names_a_folder(error_text(unread.error()))) << error_text(unread.error());
}

// An in-process till enrolled with the fake back office, which checks every update request's signature.
class UpdateRun : public ::testing::Test {
protected:
    UpdateRun()
        : vault(std::make_shared<UserKeyProtector>(
              winsys::UserKeyScope{dir.path() / "vault-master.key", "test-machine", ::getuid()})),
          state(DataPaths{dir.path(), dir.path() / "keys", dir.path() / "backups", dir.path() / "pos.db",
                          dir.path() / "training.db", dir.path() / "printer.bin"},
                "0.1.2", "Debian 12", vault, system_clock(), open_live(), testing::fixture_db_key()) {
        state.server = {.base_url = server.base_url(), .transport = {.extra_ca_file = server.ca_file()},
                        .update_pubkey = keys.setting};
    }

    LocalStore open_live() {
        auto db = open_encrypted_db(dir.path() / "pos.db", testing::fixture_db_key());
        EXPECT_TRUE(db) << db.error().message();
        LocalStore store(std::move(*db), system_clock());
        EXPECT_TRUE(run_migrations(store, std::nullopt, format_timestamp(system_clock()->now_ms())));
        return store;
    }
    void enroll() {
        auto identity = run_enroll_register(state, "ABCD2345", "Caisse 1", state.server);
        ASSERT_TRUE(identity) << identity.error().message();
    }
    void offer(const std::string& version) {
        const fs::path package = dir.path() / "offered.tar.gz";
        std::ofstream(package) << "bytes";
        const fs::path signature = testing::sign_package(keys, package, testing::signed_comment(version, package));
        ASSERT_EQ(server.control({{"op", "update_offer"}, {"version", version}, {"notes", "Corrections"},
                                  {"package", package.string()}, {"signature", signature.string()}})["ok"],
                  true);
    }
    bool take_wake_flag() {
        auto flag = state.sync.sync_trigger->requested.lock();
        return flag && std::exchange(**flag, false);
    }
    // The update requests the server saw, each with the status it answered (200 only after its signature passed).
    std::vector<json> update_requests() {
        std::vector<json> seen;
        for (const auto& r : server.requests())
            if (r["target"].get<std::string>().starts_with("/v1/devices/updates")) seen.push_back(r);
        return seen;
    }

    testing::FakeServer server{{.codes = {"ABCD2345"}}};
    TempDir dir;
    testing::UpdateKeys keys = testing::make_update_keys(dir.path() / "publisher");
    std::shared_ptr<UserKeyProtector> vault;
    AppState state;
};

TEST_F(UpdateRun, TheRequestGoesSignedToTheBuildsServerWhateverTheIdentitySays) {
    ASSERT_TRUE(server.running());
    enroll();
    {
        auto live = lock_local_db(state);
        Identity moved = *require_identity(**live);
        moved.api_base_url = "https://127.0.0.1:9";  // nothing listens there
        ASSERT_TRUE(set_state(**live, "identity", moved));
    }
    offer(POS_NEXT_VERSION);
    auto info = run_check_update(state);
    ASSERT_TRUE(info) << info.error().code << " " << info.error().detail.value_or("");
    ASSERT_TRUE(*info);
    EXPECT_EQ(update_info_to_json(**info).dump(), std::string(R"({"version":")") + POS_NEXT_VERSION +
                                                       R"(","notes":"Corrections","can_install_now":true})");

    const auto requests = update_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"], "/v1/devices/updates?target=linux-x86_64&current=0.1.2");
    EXPECT_EQ(requests[0]["status"], 200);
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0]["headers"].get<std::vector<std::pair<std::string, std::string>>>())
        if (name.starts_with("x-")) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"x-register-id", "x-tenant-id", "x-timestamp", "x-signature",
                                               "x-app-version"}));
}

TEST_F(UpdateRun, WithEventsPendingInstallWakesTheSyncThreadAndGoesOn) {
    ASSERT_TRUE(server.running());
    enroll();
    take_wake_flag();
    // Nothing newer on offer: the install answers null, and with nothing pending leaves the sync thread alone.
    testing::QuietApp app;
    ASSERT_TRUE(run_install_update(state, app));
    EXPECT_FALSE(take_wake_flag());

    auto key = device_signing_key(state);
    ASSERT_TRUE(key);
    for (int i = 0; i < 12; ++i) {
        auto live = lock_local_db(state);
        ASSERT_TRUE(append_event(**live, **key, testing::sale_draft(i, "ev-" + std::to_string(i), 1)));
    }
    auto installed = run_install_update(state, app);
    ASSERT_TRUE(installed) << installed.error().code;
    EXPECT_TRUE(take_wake_flag());
    EXPECT_EQ(update_requests().size(), 2u);  // it went on to the check without waiting for a push
    EXPECT_EQ(app.restarts, 0);
}

TEST_F(UpdateRun, ConfigurationAndCheckFailuresHaveTheirCodes) {
    ASSERT_TRUE(server.running());
    enroll();
    struct Case { const char* why; std::function<void()> arrange; const char* code; const char* says; };
    const Case cases[] = {
        {"no key in this build", [&] { state.server.update_pubkey = ""; }, "UPDATE_CONFIG", "absente"},
        {"base URL not https", [&] { state.server.base_url = "http://127.0.0.1:1"; }, "UPDATE_CONFIG", "https"},
        {"server unreachable", [&] { state.server.base_url = "https://127.0.0.1:9"; }, "UPDATE_CHECK_FAILED",
         "réseau"},
        {"server refuses", [&] {
             server.control({{"op", "respond"}, {"path", "/v1/devices/updates"}, {"status", 503}, {"code", "DOWN"}});
         }, "UPDATE_CHECK_FAILED", "503 DOWN"},
        {"offered version unreadable", [&] { offer("0.2-beta"); }, "UPDATE_CHECK_FAILED", "0.2-beta"},
    };
    const ServerSettings settings = state.server;
    for (const auto& c : cases) {
        state.server = settings;
        c.arrange();
        auto info = run_check_update(state);
        ASSERT_FALSE(info) << c.why;
        EXPECT_EQ(info.error().code, c.code) << c.why;
        EXPECT_NE(info.error().detail.value_or("").find(c.says), std::string::npos)
            << c.why << ": " << info.error().detail.value_or("");
    }
}

}  // namespace
}  // namespace pos
