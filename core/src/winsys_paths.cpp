// The user's folders for application data and configuration, as the environment names them.
#include "core/src/winsys.h"

#include <cstdlib>

namespace pos::winsys {

namespace fs = std::filesystem;

std::optional<fs::path> local_app_data_dir() {
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME"}) {
        const char* v = std::getenv(name);
        if (v && *v) return fs::path(v);
    }
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

fs::path config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".config";
}

}  // namespace pos::winsys
