// What an update offers and how its package is known: versions, the check's answer, the key, signatures, comments.
#include <gtest/gtest.h>

#include <fstream>

#include "src/tests/update_fixture.h"
#include "src/updater.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(UpdateVersions, CompareNumericallyPartByPart) {
    struct Case { const char* a; const char* b; std::strong_ordering order; };
    // Compared as text, "0.1.10" would come before "0.1.9"; as numbers 10 is greater than 9.
    // Missing parts count as zero, so "1.0" equals "1.0.0", and leading zeros do not matter: "010"
    // is 10, greater than 9.
    const Case cases[] = {
        {"0.1.10", "0.1.9", std::strong_ordering::greater}, {"0.1.2", "0.1.2", std::strong_ordering::equal},
        {"0.2", "0.1.99", std::strong_ordering::greater},   {"1.0", "1.0.0", std::strong_ordering::equal},
        {"1.0.1", "1.0", std::strong_ordering::greater},    {"0.9.9", "1", std::strong_ordering::less},
        {"010.0", "9.0", std::strong_ordering::greater},
    };
    for (const auto& c : cases) {
        auto a = parse_version(c.a), b = parse_version(c.b);
        // Both have to be parsed before they are dereferenced below; ASSERT leaves the test if one
        // is not.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    }
    // Signs, spaces, letters and missing parts are refused, as is a part of ten digits. "../1"
    // matters because install_package() names a folder after the version.
    for (const char* text : {"", ".", "1.", ".1", "1..2", "v1.2", "1.2.3-beta", "1.-2", "1 .2", "../1", "1234567890.1"})
        EXPECT_FALSE(parse_version(text)) << text;
}

TEST(UpdateAnswer, ReadStrictly) {
    const std::string good = R"({"version":"0.1.10","notes":"Corrections","url":"https://h/p","signature":"c2ln"})";
    auto offer = read_update_answer({200, good});
    // Two layers: the outer one says the answer could be read, the inner one that it holds an
    // offer.
    ASSERT_TRUE(offer && *offer);
    EXPECT_EQ((*offer)->version, "0.1.10");
    EXPECT_EQ((*offer)->notes, "Corrections");
    EXPECT_EQ((*offer)->url, "https://h/p");
    EXPECT_EQ((*offer)->signature, "c2ln");
    // Null notes count as no notes, and a member that is not known is ignored, so the server may
    // add some without breaking older tills.
    for (const char* without_notes : {R"({"version":"1","url":"u","signature":"s","notes":null})",
                                      R"({"version":"1","url":"u","signature":"s","extra":1})"}) {
        auto read = read_update_answer({200, without_notes});
        ASSERT_TRUE(read && *read) << without_notes;
        EXPECT_EQ((*read)->notes, std::nullopt);
    }
    // Status 204 is a success without an offer, which has to stay distinct from a failed read.
    auto none = read_update_answer({204, ""});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    struct Bad { const char* why; uint16_t status; const char* body; const char* says; };
    // Notes may be missing but not of another type, and a repeated member is refused rather than
    // settled by the first or last value. For a refusal by the server, the message joins the
    // status and the code in the body: "403 REGISTER_REVOKED".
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
        EXPECT_NE(read.error().message().find(b.says), std::string::npos) << b.why << ": " << read.error().message();
    }
}

// Keys, a package and its signatures made with minisign, once for all the signature cases.
class PackageSignature : public ::testing::Test {
protected:
    // Runs once before the suite's first test, which spares each case two runs of minisign's key
    // generation. What it makes is shared, so a test must not change it.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        keys_ = new testing::UpdateKeys(testing::make_update_keys(dir_->path() / "publisher"));
        other_ = new testing::UpdateKeys(testing::make_update_keys(dir_->path() / "other"));
        package_ = dir_->path() / "package.tar.gz";
        // Not a real archive: signing and digesting look at the bytes alone, and nothing in this
        // suite unpacks it.
        std::ofstream(package_) << "the package's bytes";
    }
    static void TearDownTestSuite() {
        delete keys_;
        delete other_;
        delete dir_;
    }

    // Signs a copy, because sign_package() names the signature after the package and would
    // overwrite the previous one. The copy has the same bytes, so the signature holds for package_
    // as well.
    static std::string signature_for(const testing::UpdateKeys& keys, const std::string& comment,
                                     const std::string& options = "") {
        const fs::path copy = dir_->path() / ("signed-" + std::to_string(counter_++));
        fs::copy_file(package_, copy);
        return testing::read_text(testing::sign_package(keys, copy, comment, options));
    }
    // Goes through a file because digest_package() reads from a path.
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
    // 152 characters of base64 stand for 112 to 114 bytes, the whole two-line key file; the key
    // line alone has 56 characters.
    ASSERT_EQ(keys_->setting.size(), 152u);
    EXPECT_TRUE(read_minisign_key(keys_->setting));
    // "untrusted comment: x" is 20 characters long; the count leaves out the terminating zero.
    const std::string one_line = base64_encode(std::span(reinterpret_cast<const uint8_t*>("untrusted comment: x"), 20));
    struct Bad { const char* why; std::string setting; const char* says; };
    // The line break falls after 76 characters, where the `base64` tool wraps its output by
    // default: a setting pasted in that form is refused, not repaired.
    const Bad bad[] = {
        {"empty in this build", "", "absente"},
        {"not base64", "not base64!", "illisible"},
        {"base64 with a line break", keys_->setting.substr(0, 76) + "\n" + keys_->setting.substr(76), "illisible"},
        {"one line only", one_line, "deux lignes"},
    };
    for (const auto& b : bad) {
        auto key = read_minisign_key(b.setting);
        ASSERT_FALSE(key) << b.why;
        EXPECT_NE(key.error().message().find(b.says), std::string::npos) << b.why << ": " << key.error().message();
    }
}

TEST_F(PackageSignature, OnlyThePublishersSignatureOverTheseBytesPasses) {
    const MinisignKey key = *read_minisign_key(keys_->setting);
    const PackageDigests digests = *digest_package(package_);
    // Checked against `sha256sum`, an independent reckoning, because this digest is compared with
    // the one in the signed comment.
    EXPECT_EQ(digests.sha256_hex, testing::sha256_of(package_));

    const std::string good = signature_for(*keys_, "version:0.1.10 sha256:" + digests.sha256_hex);
    auto comment = verify_package_signature(key, good, digests);
    ASSERT_TRUE(comment) << comment.error().message();
    // The comment is handed back once verified, for check_trusted_comment() to read; verifying
    // does not itself judge the version in it.
    EXPECT_EQ(*comment, "version:0.1.10 sha256:" + digests.sha256_hex);

    std::string edited_comment = good;
    // Both versions are six characters long, so the file keeps its shape and only the signed text
    // changes.
    edited_comment.replace(edited_comment.find("0.1.10"), 6, "0.1.99");
    struct Bad { const char* why; std::string signature; PackageDigests package; const char* says; };
    // In the edited comment's row the signature over the package still holds, so it takes
    // minisign's second signature, the one covering the comment, to notice. The legacy row signs
    // the file itself, not its hash, and a verifier that is given digests refuses that form.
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
        EXPECT_NE(verified.error().message().find(b.says), std::string::npos)
            << b.why << ": " << verified.error().message();
    }
}

TEST(TrustedComment, NamesTheOfferedVersionAndThePackagesDigest) {
    // The check compares text, so any 64 hex digits will do in place of a real digest.
    const std::string sha(64, 'a');
    EXPECT_TRUE(check_trusted_comment("version:0.1.10 sha256:" + sha, "0.1.10", sha));
    // Tabs part the fields as well as spaces do, and a field that is not known, such as timestamp,
    // is passed over.
    EXPECT_TRUE(check_trusted_comment("timestamp:1\tversion:0.1.10\tsha256:" + sha, "0.1.10", sha));
    struct Bad { const char* why; std::string comment; const char* says; };
    // The first row is a genuine older package offered as 0.1.10: its signature would pass, so the
    // signed version is what stops it. In the last row 0.1.1 begins 0.1.10 but is not equal to it;
    // the comma in the expected text makes sure the message names 0.1.1 and not the longer number.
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
        EXPECT_NE(checked.error().message().find(b.says), std::string::npos)
            << b.why << ": " << checked.error().message();
    }
}

}  // namespace
}  // namespace pos
