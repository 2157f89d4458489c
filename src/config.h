#pragma once
// The till's static configuration: its window, the security policy of its web content and the embedded front end.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pos {

struct EmbeddedAsset {
    std::string_view path;                  // URL path, beginning with "/"
    std::span<const unsigned char> brotli;  // one brotli stream
};

// The front end's build output, compressed and linked in at build time.
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
    std::string path;  // the table key that answered
    std::string content_type;
    std::string body;
};

// Finds p, then p + ".html", then p + "/index.html", and finally falls back to the page itself.
std::optional<ServedAsset> lookup_asset(std::span<const EmbeddedAsset> table, std::string_view path);

struct WindowConfig {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool fullscreen = false;
};

// The local origin of the shell's command channel, named in the policy's connect-src.
inline constexpr std::string_view kCommandChannelOrigin = "http://ipc.localhost";
// The scheme the web view loads the front end from.
inline constexpr std::string_view kAssetScheme = "quillabrook";

struct AppConfig {
    WindowConfig main_window;
    std::string content_security_policy;
    std::string package_name;
    std::string package_description;
    std::span<const EmbeddedAsset> assets;
};

std::string content_security_policy();
AppConfig build_app_config();

}  // namespace pos
