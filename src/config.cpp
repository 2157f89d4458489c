// The static configuration: the embedded front end's files and their types, the security policy and the window.
#include "src/config.h"

#include <brotli/decode.h>

#include <fmt/format.h>

#include "build_config.h"

namespace pos {

namespace {
const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view path) {
    for (const auto& asset : table)
        if (asset.path == path) return &asset;
    return nullptr;
}

std::optional<std::string> decompress(std::span<const unsigned char> packed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    const uint8_t* next_in = packed.data();
    size_t avail_in = packed.size();
    BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t chunk[65536];
        uint8_t* next_out = chunk;
        size_t avail_out = sizeof chunk;
        rc = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (rc != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::string content_type_of(std::string_view path) {
    const auto dot = path.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "woff2") return "font/woff2";
    if (ext == "woff") return "font/woff";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "json") return "application/json";
    return "application/octet-stream";
}
}  // namespace

std::optional<ServedAsset> lookup_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    const std::string p(path);
    const EmbeddedAsset* hit = find(table, p);
    if (!hit) hit = find(table, p + ".html");
    if (!hit) hit = find(table, p + "/index.html");
    if (!hit) hit = find(table, "/index.html");
    if (!hit) return std::nullopt;
    auto body = decompress(hit->brotli);
    if (!body) return std::nullopt;
    return ServedAsset{std::string(hit->path), content_type_of(hit->path), std::move(*body)};
}

std::string content_security_policy() {
    // Nothing is injected into the page by the shell, so the policy carries no script hashes.
    return fmt::format(
        "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
        "connect-src ipc: {}",
        kCommandChannelOrigin);
}

AppConfig build_app_config() {
    AppConfig config;
    config.main_window = WindowConfig{
        .label = "main",
        .title = build_config::product_name,
        .width = 1366,
        .height = 768,
        .min_width = 1024,
        .min_height = 700,
        .fullscreen = true,
    };
    config.content_security_policy = content_security_policy();
    config.package_name = "quillabrook-pos";
    config.package_description = "Caisse enregistreuse Quillabrook Zozeze";
    config.assets = embedded_assets();
    return config;
}

}  // namespace pos
