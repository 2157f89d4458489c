// Installing a verified package into a real installation made by the install script, and a bad one leaving nothing.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "src/tests/update_fixture.h"
#include "src/updater.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;

// A real installation made by the install script, with a program to install and packages to install it from.
class Installing : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = testing::install_program(root(), POS_HARNESS_EXE, "0.1.2");
        // Stops here if the script left no program, since each test below starts from this
        // installation.
        ASSERT_TRUE(fs::is_regular_file(program_));
    }
    fs::path root() const { return dir_.path() / "install"; }
    std::string current() const { return fs::read_symlink(root() / "current").string(); }

    // A tar.gz made by Python's tarfile from (name, kind, content) members: "file", "exec", "dir" or "symlink".
    fs::path tar_of(const std::vector<std::array<std::string, 3>>& members) {
        // Numbered because a table of cases holds many packages at once; one name would leave
        // every row pointing at the last archive made.
        const fs::path package = dir_.path() / ("crafted-" + std::to_string(++crafted_) + ".tar.gz");
        // Python writes the members as given, which lets a case hold "../escaped", an absolute
        // name or the same name twice, things that make_package() cannot get from a real folder.
        // "exec" members carry mode 4755, set-id bit included, so that a test can see it dropped.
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
        // The unnamed stream closes at the end of this statement, so the script is complete on
        // disk before python3 reads it.
        std::ofstream(py) << script;
        // The JSON travels between single quotes on a shell command line: no member name or
        // content may hold a single quote.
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
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->root, root());
    EXPECT_EQ(found->program_name, "pos-harness");

    struct Bad { const char* why; fs::path program; const char* version; };
    // Each row breaks one condition. The second names the real program but claims 0.1.3 while its
    // folder is 0.1.2; the third has the right folder name but no `current` link beside it.
    const Bad bad[] = {
        {"run from the build folder", POS_HARNESS_EXE, "0.1.2"},
        {"folder of another version", program_, "0.1.3"},
        {"no current link", dir_.path() / "loose" / "0.1.2" / "pos-harness", "0.1.2"},
    };
    for (const auto& b : bad) {
        auto located = locate_installation(b.program, b.version);
        ASSERT_FALSE(located) << b.why;
        EXPECT_NE(located.error().message().find("non installé"), std::string::npos) << b.why;
        EXPECT_FALSE(names_a_folder(located.error().message())) << b.why << ": " << located.error().message();
    }
}

TEST_F(Installing, AGoodPackageGoesIntoItsOwnFolderAndTheLinkSwitches) {
    // Located once and used for both installs below, the second after `current` has moved on: it
    // is the root and the program's name that count, not the version it was found under.
    const Installation installation = *locate_installation(program_, "0.1.2");
    const fs::path package = testing::make_package(dir_.path() / "next", POS_HARNESS_NEXT_EXE, "pos-harness");
    auto installed = install_package(installation, POS_NEXT_VERSION, package);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(*installed, root() / POS_NEXT_VERSION / "pos-harness");
    EXPECT_EQ(current(), POS_NEXT_VERSION);
    EXPECT_TRUE(fs::is_regular_file(program_));  // the old version stays to fall back to
    // All three execute bits, so the till runs for every user of the machine, not just for the one
    // who installed it.
    EXPECT_EQ(testing::file_mode(*installed) & 0111, 0111u);
    EXPECT_EQ(testing::file_mode(root() / POS_NEXT_VERSION), 0755u);
    EXPECT_EQ(testing::leftovers_in(root()), std::vector<fs::path>{});

    // Installing the same version again replaces its folder whole.
    auto again = install_package(installation, POS_NEXT_VERSION, tar_of({{"pos-harness", "exec", "#!/bin/sh\n"}}));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(testing::read_text(*again), "#!/bin/sh\n");
    EXPECT_EQ(testing::file_mode(*again), 0755u);  // no set-id bit travels
}

TEST_F(Installing, APackageThatCannotBeUnpackedWholeLeavesNothing) {
    const Installation installation = *locate_installation(program_, "0.1.2");
    struct Bad { const char* why; fs::path package; const char* says; };
    // Rows with a bad member put a good pos-harness first, so the refusal comes after a valid
    // program has been met, and that program must not stay behind either. The "not an archive" row
    // uses the script that tar_of() wrote for the rows above it.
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
        // The same version every time, so something left by one case would be there for the next.
        auto installed = install_package(installation, "0.1.20", b.package);
        ASSERT_FALSE(installed) << b.why;
        EXPECT_NE(installed.error().message().find(b.says), std::string::npos)
            << b.why << ": " << installed.error().message();
        EXPECT_FALSE(names_a_folder(installed.error().message())) << b.why << ": " << installed.error().message();
        EXPECT_EQ(current(), "0.1.2") << b.why;
        EXPECT_EQ(testing::executables_outside(root(), root() / "0.1.2"), std::vector<fs::path>{}) << b.why;
        // From a folder inside the root, "../escaped" would land in the root, where the scan above
        // sees it; from the root itself it would land here.
        EXPECT_FALSE(fs::exists(dir_.path() / "escaped")) << b.why;
        EXPECT_EQ(testing::leftovers_in(root()), std::vector<fs::path>{}) << b.why;
    }
    // Reading a package for its digests keeps the same rule as installing it: an error that says
    // what failed without naming a folder.
    auto unread = digest_package(dir_.path() / "absent.tar.gz");
    ASSERT_FALSE(unread);
    EXPECT_NE(unread.error().message().find("paquet illisible"), std::string::npos) << unread.error().message();
    EXPECT_FALSE(names_a_folder(unread.error().message())) << unread.error().message();
}

}  // namespace
}  // namespace pos
