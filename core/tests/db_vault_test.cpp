// The key vault: the database key made once and read back, a key file that cannot be used never replaced, a key
// sealed for another user refused.
#include <functional>

#include <gtest/gtest.h>

#include "core/src/db.h"
#include "core/tests/test_util.h"

namespace pos {
namespace {

using testing::ConfigHome;
using testing::TempDir;
using testing::file_mode;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class KeyVault : public ::testing::Test {
protected:
    ConfigHome home;
    TempDir data;
    fs::path keys = data / "keys";
    UserKeyProtector protector;
};

TEST_F(KeyVault, CreatesTheDatabaseKeyOnceAndReadsItBack) {
    auto key = get_or_create_db_key(keys, protector);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_NE(*key, KeyBytes{});
    EXPECT_TRUE(fs::exists(keys / "db.key.dpapi"));
    EXPECT_FALSE(fs::exists(keys / "db.key.tmp"));
    EXPECT_EQ(file_mode(keys), 0700u);
    EXPECT_EQ(file_mode(keys / "db.key.dpapi"), 0600u);

    auto again = get_or_create_db_key(keys, protector);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *key);

    auto device = read_protected_key(keys, DEVICE_KEY_ENTRY, protector);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->has_value());
}

TEST_F(KeyVault, AKeyFileThatCannotBeUsedIsNeverReplaced) {
    auto seal = [&](size_t n) { return *protector.protect(std::vector<uint8_t>(n, 0x42)); };
    auto good = seal(32);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* code;
        const char* message;  // checked when set
    };
    const Case cases[] = {
        {"empty file", [&] { write_bytes(keys / "db.key.dpapi", {}); }, "KEY_VAULT_ERROR", nullptr},
        {"truncated file",
         [&] { write_bytes(keys / "db.key.dpapi", std::vector<uint8_t>(good.begin(), good.begin() + 30)); },
         "KEY_VAULT_ERROR", nullptr},
        {"sealed 16 bytes", [&] { write_bytes(keys / "db.key.dpapi", seal(16)); }, "KEY_VAULT_ERROR",
         "coffre de clés : db.key : taille invalide"},
        {"entry is a folder", [&] { fs::create_directory(keys / "db.key.dpapi"); }, "LOCAL_IO_ERROR", nullptr},
    };
    for (const auto& c : cases) {
        fs::remove_all(keys);
        fs::create_directories(keys);
        c.arrange();
        const auto before = fs::is_regular_file(keys / "db.key.dpapi") ? read_bytes(keys / "db.key.dpapi")
                                                                        : std::vector<uint8_t>{};
        auto key = get_or_create_db_key(keys, protector);
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error().code(), c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(key.error().message(), c.message) << c.name;
        }
        if (fs::is_regular_file(keys / "db.key.dpapi")) {
            EXPECT_EQ(read_bytes(keys / "db.key.dpapi"), before) << c.name;
        }
        EXPECT_FALSE(fs::exists(keys / "db.key.tmp")) << c.name;
    }

    // The keys folder itself not being a folder is an error too, not an absent key.
    fs::remove_all(keys);
    write_bytes(keys, bytes_of("not a folder"));
    auto key = get_or_create_db_key(keys, protector);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().code(), "LOCAL_IO_ERROR");
    EXPECT_EQ(read_bytes(keys), bytes_of("not a folder"));
}

TEST_F(KeyVault, AKeySealedForAnotherUserIsRefused) {
    auto key = get_or_create_db_key(keys, protector);
    ASSERT_TRUE(key);
    auto scope = *winsys::current_user_key_scope();
    scope.uid += 1;
    UserKeyProtector other(scope);
    auto read = read_protected_key(keys, DB_KEY_ENTRY, other);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code(), "KEY_VAULT_ERROR");
}

TEST_F(KeyVault, ALeftoverTemporaryFileIsHarmless) {
    auto key = get_or_create_db_key(keys, protector);
    ASSERT_TRUE(key);
    write_bytes(keys / "db.key.tmp", bytes_of("half written"));
    auto read = read_protected_key(keys, DB_KEY_ENTRY, protector);
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ(**read, *key);

    KeyBytes seed{};
    seed.fill(7);
    ASSERT_TRUE(write_protected_key(keys, DEVICE_KEY_ENTRY, protector, seed));
    ASSERT_TRUE(write_protected_key(keys, DB_KEY_ENTRY, protector, seed));
    EXPECT_FALSE(fs::exists(keys / "db.key.tmp"));
    EXPECT_EQ(**read_protected_key(keys, DB_KEY_ENTRY, protector), seed);
    EXPECT_EQ(**read_protected_key(keys, DEVICE_KEY_ENTRY, protector), seed);
}

}  // namespace
}  // namespace pos
