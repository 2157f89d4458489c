// The static configuration: the embedded files as the custom scheme finds them, and the window and its policy.
#include "src/config.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace pos {
namespace {

std::vector<unsigned char> pack(std::string_view text) {
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 64;
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

struct Fixture {
    std::vector<std::vector<unsigned char>> bodies;
    std::vector<EmbeddedAsset> table;
    explicit Fixture(std::vector<std::pair<std::string_view, std::string_view>> files) {
        bodies.reserve(files.size());
        for (auto& [path, text] : files) {
            bodies.push_back(pack(text));
            table.push_back({path, bodies.back()});
        }
    }
};

TEST(AssetLookup, FindsExactThenHtmlThenIndexThenFallsBackToThePage) {
    Fixture f({{"/index.html", "<page>"},
               {"/about.html", "<about>"},
               {"/docs/index.html", "<docs>"},
               {"/assets/app.js", "js"},
               {"/assets/f.woff2", "font"}});
    struct Case { const char* path; const char* served; const char* type; };
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/about", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/assets/app.js", "/assets/app.js", "text/javascript"},
        {"/assets/f.woff2", "/assets/f.woff2", "font/woff2"},
        {"/assets/missing-chunk.js", "/index.html", "text/html"},
        {"/customer-display", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto hit = lookup_asset(f.table, c.path);
        ASSERT_TRUE(hit) << c.path;
        EXPECT_EQ(hit->path, c.served) << c.path;
        EXPECT_EQ(hit->content_type, c.type) << c.path;
    }
    EXPECT_EQ(lookup_asset(f.table, "/about")->body, "<about>");
}

TEST(AssetLookup, NoPageMeansNotFound) {
    Fixture f({{"/app.js", "js"}, {"/b.css", "css"}});
    EXPECT_FALSE(lookup_asset(f.table, "/nothing"));
    EXPECT_TRUE(lookup_asset(f.table, "/app.js"));
}

TEST(AssetLookup, EmbeddedFrontEndHasItsPageScriptStylesheetAndFonts) {
    const auto table = embedded_assets();
    int scripts = 0, styles = 0, fonts = 0;
    for (const auto& a : table) {
        scripts += a.path.ends_with(".js");
        styles += a.path.ends_with(".css");
        fonts += a.path.ends_with(".woff2") || a.path.ends_with(".woff");
    }
    EXPECT_GE(scripts, 1);
    EXPECT_EQ(styles, 1);
    EXPECT_EQ(fonts, 18);
    auto page = lookup_asset(table, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->path, "/index.html");
    EXPECT_NE(page->body.find("lang=\"fr\""), std::string::npos);
    EXPECT_NE(page->body.find("<title>Quillabrook Zozeze</title>"), std::string::npos);
    EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);  // no inline script
}

TEST(AppConfigTest, WindowAndPolicy) {
    const AppConfig config = build_app_config();
    EXPECT_EQ(config.main_window.label, "main");
    EXPECT_EQ(config.main_window.title, "Quillabrook Zozeze");
    EXPECT_EQ(config.main_window.width, 1366);
    EXPECT_EQ(config.main_window.height, 768);
    EXPECT_EQ(config.main_window.min_width, 1024);
    EXPECT_EQ(config.main_window.min_height, 700);
    EXPECT_TRUE(config.main_window.fullscreen);
    EXPECT_EQ(config.content_security_policy,
              "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' "
              "data:; connect-src ipc: http://ipc.localhost");
    EXPECT_EQ(config.content_security_policy.size(), 142u);
}

}  // namespace
}  // namespace pos
