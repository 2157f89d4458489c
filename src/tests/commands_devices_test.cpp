// The print commands in process, where a test can poison the database lock and open a training store: the
// technical-log row of every failed send, kept in the live database, and none when the lock is poisoned.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/src/diagnostics.h"
#include "core/tests/device_fixtures.h"
#include "src/commands.h"
#include "src/startup.h"

namespace pos {
namespace {

namespace fs = std::filesystem;

std::vector<TechLogEntry> rows_of(const fs::path& db, const KeyBytes& key) {
    auto handle = open_encrypted_db(db, key);
    EXPECT_TRUE(handle);
    LocalStore store(std::move(*handle), system_clock());
    return read_tech_log(store).value();
}

TEST(PrinterFailures, EachFailedSendLeavesOneLiveRowAndAPoisonedLockNone) {
    testing::TempDir dir;
    testing::ConfigHome config;
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    auto built = build_app_state("0.1.2", std::make_shared<UserKeyProtector>());
    ::unsetenv("LOCALAPPDATA");
    ASSERT_TRUE(built) << built.error().message();
    AppState& state = **built;

    uint16_t closed_port = 0;
    { closed_port = testing::LoopbackPrinter().port(); }
    const PrinterTarget unreachable = TcpTarget{"127.0.0.1", closed_port};
    const RasterJob one_row{8, 1, "AA==", true};
    const CmdError refused{"HARDWARE_ERROR", "matériel : PRINTER_UNREACHABLE Connection refused"};
    EXPECT_EQ(print_raster(state, unreachable, one_row), std::unexpected(refused));
    EXPECT_EQ(open_drawer(state, unreachable, true), std::unexpected(refused));
    // A simulated file that cannot be written is the file-system kind.
    fs::create_directories(state.paths.simulated_printer_path);
    EXPECT_EQ(print_raster(state, SimulatedTarget{"x"}, one_row),
              std::unexpected(CmdError{"LOCAL_IO_ERROR", "E/S : Is a directory"}));

    // In training the rows still go to the live database; the drawer is refused without one.
    {
        auto training_db = open_encrypted_db(state.paths.training_db_path, state.db_key);
        ASSERT_TRUE(training_db);
        auto slot = state.training.lock();
        ASSERT_TRUE(slot);
        (*slot)->emplace(std::move(*training_db), state.clock);
    }
    EXPECT_EQ(open_drawer(state, unreachable, false), std::unexpected(CmdError{"TRAINING_DRAWER_DISABLED", std::nullopt}));
    EXPECT_EQ(print_raster(state, unreachable, one_row), std::unexpected(refused));

    const auto rows = rows_of(state.paths.db_path, state.db_key);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].code, "LOCAL_IO_ERROR");
    EXPECT_EQ(rows[1].detail, "E/S : Is a directory");
    for (const auto& row : {rows[0], rows[2], rows[3]}) {
        EXPECT_EQ(row.level, "warn");
        EXPECT_EQ(row.component, "printer");
        EXPECT_EQ(row.code, "HARDWARE_ERROR");
        EXPECT_EQ(row.detail, "matériel : PRINTER_UNREACHABLE Connection refused");
    }

    try {
        auto held = lock_local_db(state);
        throw std::runtime_error("panique en tenant la base");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(print_raster(state, unreachable, one_row), std::unexpected(refused));
    EXPECT_EQ(rows_of(state.paths.db_path, state.db_key).size(), 4u);
}

}  // namespace
}  // namespace pos
