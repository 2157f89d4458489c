#pragma once
// What the update tests make at test time: minisign keys and signatures made by Debian's `minisign`, packages
// made with `tar`, and installations made by scripts/install.sh.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/encoding.h"
#include "core/tests/test_util.h"

namespace pos::testing {

namespace fs = std::filesystem;

// Runs a shell command line; answers its standard output.
inline std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        EXPECT_EQ(::pclose(p), 0) << command;
    }
    return out;
}

struct UpdateKeys {
    fs::path public_file;
    fs::path secret_file;
    std::string setting;  // what the build takes: base64 of the public key file
};

// A key pair without a password, in `dir`.
inline UpdateKeys make_update_keys(const fs::path& dir) {
    fs::create_directories(dir);
    UpdateKeys keys{dir / "update.pub", dir / "update.key", ""};
    shell_output("minisign -G -W -f -p " + keys.public_file.string() + " -s " + keys.secret_file.string() +
                 " >/dev/null 2>&1");
    const std::string file = read_text(keys.public_file);
    keys.setting = base64_encode(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    return keys;
}

inline std::string sha256_of(const fs::path& file) { return shell_output("sha256sum " + file.string()).substr(0, 64); }

// The comment the publisher signs: the version and the package's SHA-256.
inline std::string signed_comment(const std::string& version, const fs::path& package) {
    return "version:" + version + " sha256:" + sha256_of(package);
}

// Signs with minisign's default (pre-hashed) signature; answers the signature file.
inline fs::path sign_package(const UpdateKeys& keys, const fs::path& package, const std::string& comment,
                             const std::string& extra_options = "") {
    const fs::path signature = package.string() + ".minisig";
    shell_output("minisign -S " + extra_options + " -s " + keys.secret_file.string() + " -m " + package.string() +
                 " -x " + signature.string() + " -t '" + comment + "' </dev/null >/dev/null 2>&1");
    return signature;
}

// A package holding `program` under `name` (without its debugging data, to keep it small).
inline fs::path make_package(const fs::path& dir, const fs::path& program, const std::string& name) {
    const fs::path stage = dir / "stage";
    fs::create_directories(stage);
    shell_output("strip -o " + (stage / name).string() + " " + program.string());
    const fs::path package = dir / "package.tar.gz";
    shell_output("tar -czf " + package.string() + " -C " + stage.string() + " .");
    return package;
}

// Installs `program` as version `version` under `prefix` with the project's script; answers the installed file.
inline fs::path install_program(const fs::path& prefix, const fs::path& program, const std::string& version) {
    shell_output("bash " + std::string(POS_SOURCE_DIR) + "/scripts/install.sh --prefix " + prefix.string() +
                 " --program " + program.string() + " --version " + version + " >/dev/null");
    return prefix / version / program.filename();
}

// Every file under `root` that someone may execute, outside the folder `except`.
inline std::vector<fs::path> executables_outside(const fs::path& root, const fs::path& except) {
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == except) {
            it.disable_recursion_pending();
            continue;
        }
        const auto status = it->symlink_status();
        if (fs::is_regular_file(status) &&
            (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
                fs::perms::none)
            found.push_back(it->path());
    }
    return found;
}

// What an installation attempt left in the installation's folder (its working folders begin with a dot).
inline std::vector<fs::path> leftovers_in(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().starts_with(".")) found.push_back(entry.path());
    return found;
}

}  // namespace pos::testing
