// The application log: which records it keeps, their line, rotation, and a record lost for want of space.
#include "src/logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/tests/test_util.h"

namespace pos {
namespace {

namespace fs = std::filesystem;

using testing::read_text;
using testing::TempDir;

TEST(LogFilter, OwnTargetsFromInfoOthersFromWarn) {
    struct Case { LogLevel level; const char* target; bool passes; };
    const Case cases[] = {
        {LogLevel::Info, "quillabrook_pos", true},
        {LogLevel::Info, "quillabrook_pos::sync_worker", true},
        {LogLevel::Info, "quillabrook_posx", true},  // a plain prefix test
        {LogLevel::Info, "pos_core::db", true},
        {LogLevel::Debug, "pos_core::db", false},
        {LogLevel::Trace, "quillabrook_pos", false},
        {LogLevel::Info, "webkit", false},
        {LogLevel::Warn, "webkit", true},
        {LogLevel::Error, "webkit", true},
    };
    for (const auto& c : cases) EXPECT_EQ(log_filter(c.level, c.target), c.passes) << c.target;
}

TEST(LogLine, Format) {
    EXPECT_EQ(format_log_line(1'772'352'309'042, LogLevel::Info, "quillabrook_pos", "démarrage de la caisse 0.1.2"),
              "2026-03-01T08:05:09.042Z INFO  quillabrook_pos démarrage de la caisse 0.1.2\n");
    EXPECT_EQ(format_log_line(0, LogLevel::Error, "pos_core::db", "x"), "1970-01-01T00:00:00.000Z ERROR pos_core::db x\n");
    EXPECT_EQ(format_log_line(0, LogLevel::Warn, "t", "m"), "1970-01-01T00:00:00.000Z WARN  t m\n");
}

TEST(FileLoggerTest, RotatesOnlyAboveOneMebibyte) {
    TempDir dir;
    const fs::path log = dir.path() / "darude.log";
    const fs::path older = dir.path() / "darude.log.1";
    FileLogger logger(log);

    std::ofstream(log, std::ios::binary) << std::string(1'048'576, 'a');
    logger.write_log_line(LogLevel::Info, "quillabrook_pos", "exactement 1 Mio");
    EXPECT_FALSE(fs::exists(older));
    EXPECT_GT(fs::file_size(log), 1'048'576u);

    std::ofstream(older) << "previous generation";
    logger.write_log_line(LogLevel::Info, "quillabrook_pos", "après rotation");
    ASSERT_TRUE(fs::exists(older));
    EXPECT_GT(fs::file_size(older), 1'048'576u);  // replaced the previous generation
    const std::string fresh = read_text(log);
    EXPECT_NE(fresh.find(" INFO  quillabrook_pos après rotation\n"), std::string::npos);
    EXPECT_EQ(fresh.find('\n'), fresh.size() - 1);  // only the new record
}

TEST(FileLoggerTest, DroppedRecordsAndUnwritablePathAreSilent) {
    TempDir dir;
    FileLogger logger(dir.path() / "darude.log");
    logger.write_log_line(LogLevel::Info, "webkit", "dropped");
    EXPECT_FALSE(fs::exists(dir.path() / "darude.log"));
    FileLogger nowhere(dir.path() / "missing" / "darude.log");
    nowhere.write_log_line(LogLevel::Error, "quillabrook_pos", "lost");  // must not throw or crash
    EXPECT_FALSE(nowhere.found_disk_full());
}

// A record lost for want of space tells the disk is full, until a record is written again.
TEST(FileLoggerTest, ARecordLostForWantOfSpaceIsToldAsADiskFull) {
    FileLogger full("/dev/full");
    full.write_log_line(LogLevel::Error, "quillabrook_pos", "lost");
    EXPECT_TRUE(full.found_disk_full());

    TempDir dir;
    testing::PrivateTmpfs disk(dir.path(), 1u << 20);
    if (!disk.mounted()) GTEST_SKIP() << "this machine lets no test mount a tmpfs (root or a user namespace needed)";
    FileLogger logger(dir.path() / "darude.log");
    const fs::path filler = disk.fill();
    logger.write_log_line(LogLevel::Error, "quillabrook_pos", "lost");
    EXPECT_TRUE(logger.found_disk_full());
    fs::remove(filler);
    logger.write_log_line(LogLevel::Error, "quillabrook_pos", "written");
    EXPECT_FALSE(logger.found_disk_full());
    EXPECT_NE(read_text(dir.path() / "darude.log").find("written"), std::string::npos);
}

}  // namespace
}  // namespace pos
