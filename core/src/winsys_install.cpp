// The installed program: its own file, its start at log-on, and the steps of an update: the version link switched,
// a folder swapped into place, the process replaced by the new program.
#include "core/src/winsys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

namespace pos::winsys {

namespace fs = std::filesystem;

// Locates the running executable, writes or removes its autostart entry, and supplies the separate
// steps by which one installed version gives way to another. No state is kept between calls;
// running_program only feeds the Exec line that set_start_at_logon writes. Failures come back as
// CoreError values, and replace_process returns nothing but an error, because a successful exec
// never comes back.
Result<fs::path> running_program() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(CoreError::io(ec));
    return self;
}

Status set_start_at_logon(const std::string& app_id, const std::string& name, bool enabled) {
    const fs::path dir = config_home() / "autostart";
    const fs::path entry = dir / (app_id + ".desktop");
    std::error_code ec;
    if (!enabled) {
        // Removing an entry that does not exist sets no error, so switching off twice succeeds.
        fs::remove(entry, ec);
        if (ec) return fail(CoreError::io(ec));
        return {};
    }
    fs::create_directories(dir, ec);
    if (ec) return fail(CoreError::io(ec));
    const auto self = running_program();
    const std::string exe = self ? self->string() : std::string();
    std::ofstream out(entry, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=\"" << exe
        << "\"\nX-GNOME-Autostart-enabled=true\n";
    if (!out) return fail(CoreError::io("écriture de l'entrée de démarrage"));
    return {};
}

Status switch_link(const fs::path& link, const fs::path& target) {
    uint64_t nonce = 0;
    if (auto drawn = random_bytes(std::span(reinterpret_cast<uint8_t*>(&nonce), sizeof nonce)); !drawn) return drawn;
    // A name of its own, so that two switches at once never take each other's new link.
    const fs::path fresh = link.string() + fmt::format(".{:016x}.new", nonce);
    if (::symlink(target.c_str(), fresh.c_str()) != 0) return fail(CoreError::io_errno(errno));
    if (auto moved = replace_file(fresh, link); !moved) {
        ::unlink(fresh.c_str());
        return moved;
    }
    return {};
}

Status move_dir_into_place(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // rename() itself replaces an empty folder at the destination; these two codes mean it
        // holds files. The two names are then exchanged in one step, so `to` never goes missing,
        // and the former folder ends up under `from`.
        if (errno != EEXIST && errno != ENOTEMPTY) return fail(CoreError::io_errno(errno));
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
            return fail(CoreError::io_errno(errno));
    }
    return sync_dir(to.parent_path());
}

CoreError replace_process(const fs::path& program) {
    std::vector<std::string> args;
    {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        // Arguments are separated by NUL bytes, so spaces and empty arguments survive: "a\0\0b\0"
        // gives "a", "" and "b".
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(std::move(arg));
    }
    if (args.empty()) return CoreError::io("arguments du programme illisibles");
    args[0] = program.string();
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or grow before execv.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return CoreError::io_errno(errno);
}

}  // namespace pos::winsys
