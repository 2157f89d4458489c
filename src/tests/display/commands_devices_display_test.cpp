// The customer display in the real shell, on an X server with two monitors: the window, its monitor and mode, and
// the payloads that reach it alone. Commands go through the real dispatcher; the pages report what they receive.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tests/test_util.h"
#include "src/commands.h"
#include "src/shell.h"
#include "src/startup.h"
#include "src/tests/page_fixture.h"

namespace pos {
namespace {

using json = nlohmann::json;

// Must equal the title the shell gives the customer window, dash included, because window_titled()
// finds the window by it.
constexpr const char* kTitle = "Quillabrook \u2014 Client";

// Both windows load this page; each tells the test that it loaded and every event it receives.
constexpr const char* kPageScript = R"JS(
const pos = window.webkit.messageHandlers.pos;
const where = location.hash === "#/customer-display" ? "customer" : "main";
window.__quillabrookEmit = (name, payload) => pos.postMessage({ cmd: "report", args: { where, name, payload } });
pos.postMessage({ cmd: "report", args: { where, name: "loaded", payload: location.hash } });
)JS";

// Runs the main loop until `done` holds or the limit passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before each turn and once more on return, so what the last turn
    // brought still counts. The turns do not block, and the pause comes only when nothing was
    // pending, which keeps the time limit effective on an idle loop.
    while (!done() && std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
    return done();
}

// The condition never holds, so the full time passes. This is for showing that something does not
// happen, where there is no event to wait for.
void pump_for(std::chrono::milliseconds time) { pump_until([] { return false; }, time); }

// Only mapped windows count, so a hidden one is not found; the result is null when none matches.
// The pointer is borrowed and is good only until the window is destroyed.
GtkWindow* window_titled(const char* title) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* i = all; i; i = i->next) {
        auto* w = GTK_WINDOW(i->data);
        if (g_strcmp0(gtk_window_get_title(w), title) == 0 && gtk_widget_get_mapped(GTK_WIDGET(w))) found = w;
    }
    // Frees the list only; the windows in it belong to GTK.
    g_list_free(all);
    return found;
}

// The extents are in root window coordinates and include any decoration, so they can be compared
// with monitor positions. The window must be realized, which mapped ones are.
GdkRectangle frame_of(GtkWindow* window) {
    GdkRectangle r{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &r);
    return r;
}

// Reads the state GDK last heard from the window system, so a change shows only after the main
// loop has run.
bool is_fullscreen(GtkWindow* window) {
    return gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window))) & GDK_WINDOW_STATE_FULLSCREEN;
}

// One message from a page: where is "main" or "customer", taken from the page's address, and name
// is "loaded" or the name of an event it received.
struct Report {
    std::string where;
    std::string name;
    json payload;
};

class CustomerDisplay : public ::testing::Test {
protected:
    // The folders and variables are set up before the test body creates the shell and the state,
    // so both start with the environment pointing into the temporary folder.
    CustomerDisplay() {
        for (const char* sub : {"local", "config", "runtime"}) std::filesystem::create_directories(dir / sub);
        ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    }

    // Calls a command as the page would; answers {"ok": …} or {"err": …}.
    json call(const std::string& name, const json& args = json::object()) {
        std::string answer;
        // Results and errors are already JSON and are wrapped as they stand, while a refusal is
        // plain text and has to be quoted by the library. The lambda writes to a local, so this
        // helper suits only commands that answer before dispatch_command returns.
        CommandReply reply([&](CommandReply::Kind kind, const std::string& text) {
            answer = kind == CommandReply::Kind::Result  ? "{\"ok\":" + text + "}"
                     : kind == CommandReply::Kind::Error ? "{\"err\":" + text + "}"
                                                         : json{{"err", text}}.dump();
        });
        // Calls are always made in the name of the main window, even those that concern the
        // customer display.
        CommandCall c{"main", name, args.dump()};
        EXPECT_TRUE(dispatch_command(*context, c, reply));
        return json::parse(answer);
    }

    size_t count(const std::string& where, const std::string& name) const {
        size_t n = 0;
        for (const auto& r : reports) n += r.where == where && r.name == name;
        return n;
    }

    // Members are destroyed in reverse order: first the context, then the state it points to, and
    // the folder after both.
    testing::TempDir dir;
    std::vector<Report> reports;
    std::unique_ptr<AppState> state;
    std::unique_ptr<CommandContext> context;
};

TEST_F(CustomerDisplay, OpensOnTheChosenMonitorAndReceivesUpdatesAlone) {
    const testing::PageFixture page({{"/index.html", "<!doctype html><html><head><script type=\"module\" "
                                                     "src=\"/index.js\"></script></head><body></body></html>"},
                                     {"/index.js", kPageScript}});
    std::string error;
    auto shell = Shell::create(page.config(), error);
    ASSERT_TRUE(shell) << error;
    // Made without a state, which is filled in once run() has started. The handler below captures
    // the fixture, so it sees the state from then on.
    context = std::make_unique<CommandContext>(*shell);
    shell->set_command_handler([&](CommandCall& c, CommandReply& reply) {
        // "report" exists only in this test and is handled here; everything else goes to the real
        // dispatcher, whose result tells the shell whether the name was a command.
        if (c.name != "report") return dispatch_command(*context, c, reply);
        const json a = json::parse(c.args_json);
        EXPECT_EQ(a["where"], c.window_label);  // each page speaks from its own window
        reports.push_back({a["where"], a["name"], a["payload"]});
        reply.resolve("null");
        return true;
    });

    // Kept in a function of its own because a failed ASSERT returns from it alone: the idle
    // callback below then still reaches gtk_main_quit(), and the test ends instead of hanging.
    std::function<void()> steps = [&] {
        using namespace std::chrono_literals;
        ASSERT_TRUE(pump_until([&] { return count("main", "loaded") == 1; }, 30s));
        // The first monitor is 1920 wide, which puts the second one's left edge at x = 1920, the
        // value on_second() expects.
        EXPECT_EQ(call("monitors"), (json{{"ok", {"0: 1920\u00d71080", "1: 1280\u00d71024"}}}));

        // With monitors 0 and 1, index 2 is the first one out of range. It must be refused before
        // any window is made.
        EXPECT_EQ(call("customer_display_open", {{"screenIndex", 2}}),
                  (json{{"err", {{"code", "MONITOR_NOT_FOUND"}, {"detail", "MONITOR_NOT_FOUND"}}}}));
        EXPECT_FALSE(shell->has_window("customer"));

        EXPECT_EQ(call("customer_display_open", {{"screenIndex", 1}}), (json{{"ok", nullptr}}));
        ASSERT_TRUE(pump_until([&] { return count("customer", "loaded") == 1; }, 30s));
        GtkWindow* customer = nullptr;
        // The condition also stores the window it finds, so customer is set for the steps below
        // once this has passed.
        ASSERT_TRUE(pump_until([&] { return (customer = window_titled(kTitle)) && is_fullscreen(customer); }, 10s));
        const auto on_second = [](const GdkRectangle& r) {
            return r.x == 1920 && r.y == 0 && r.width == 1280 && r.height == 1024;
        };
        // Waited for apart from the fullscreen state, as the state and the final position may
        // arrive in separate events.
        ASSERT_TRUE(pump_until([&] { return on_second(frame_of(customer)); }, 10s))
            << frame_of(customer).x << "," << frame_of(customer).y << " " << frame_of(customer).width << "x"
            << frame_of(customer).height;
        // The last report is the "loaded" one, whose payload is the page's address fragment: the
        // window was opened directly on the customer route.
        EXPECT_EQ(reports.back().payload, "#/customer-display");

        const json payload = {{"lines", {{{"label", "Vis inox"}, {"qty", "6"}}}}, {"total", "1 250,00 DA"}, {"n", nullptr}};
        EXPECT_EQ(call("customer_display_update", {{"payload", payload}}), (json{{"ok", nullptr}}));
        ASSERT_TRUE(pump_until([&] { return count("customer", "customer-display") == 1; }, 10s));
        EXPECT_EQ(reports.back().payload, payload);

        // A second open only shows the window: it stays on its monitor.
        EXPECT_EQ(call("customer_display_open", {{"screenIndex", 0}}), (json{{"ok", nullptr}}));
        // A move or reload would come only after the answer, so it is given half a second to show
        // before the position and the load count are checked.
        pump_for(500ms);
        EXPECT_TRUE(on_second(frame_of(customer)));
        EXPECT_EQ(count("customer", "loaded"), 1u);

        // From here on the old pointer must not be used; later steps look the window up again by
        // its title.
        gtk_window_close(customer);
        ASSERT_TRUE(pump_until([&] { return !shell->has_window("customer"); }, 10s));
        EXPECT_EQ(call("customer_display_update", {{"payload", {{"total", "0,00 DA"}}}}), (json{{"ok", nullptr}}));
        EXPECT_EQ(call("customer_display_open", {{"screenIndex", 1}}), (json{{"ok", nullptr}}));
        // Reports are never cleared, so counts run on over the whole test: one load from the first
        // window and one from this one.
        ASSERT_TRUE(pump_until([&] { return count("customer", "loaded") == 1 + 1; }, 30s));
        pump_for(300ms);
        EXPECT_EQ(count("customer", "customer-display"), 1u);  // the update without a window went nowhere
        EXPECT_EQ(count("main", "customer-display"), 0u);

        // Updates sent while a new window's page still loads wait for it; the latest of them is what it shows.
        gtk_window_close(window_titled(kTitle));
        ASSERT_TRUE(pump_until([&] { return !shell->has_window("customer"); }, 10s));
        // call() does not turn the main loop, so both updates below are sent before the new page
        // has had a chance to load.
        EXPECT_EQ(call("customer_display_open", {{"screenIndex", 1}}), (json{{"ok", nullptr}}));
        EXPECT_EQ(call("customer_display_update", {{"payload", {{"kind", "cart"}}}}), (json{{"ok", nullptr}}));
        EXPECT_EQ(call("customer_display_update", {{"payload", {{"kind", "test"}}}}), (json{{"ok", nullptr}}));
        // One update reached the first window and one this one, which makes 2 although two more
        // were sent. The pause below gives a late "cart" the time to appear and break the count.
        ASSERT_TRUE(pump_until([&] { return count("customer", "customer-display") == 2; }, 30s));
        EXPECT_EQ(reports.back().payload, (json{{"kind", "test"}}));
        pump_for(300ms);
        EXPECT_EQ(count("customer", "customer-display"), 2u);
    };

    // The state is built inside run(), and the steps are put off to an idle callback so that they
    // start once the main loop is turning. They then turn it further themselves through
    // pump_until().
    shell->run([&](Shell&) {
        auto built = build_app_state("0.1.2", std::make_shared<UserKeyProtector>());
        ASSERT_TRUE(built) << built.error().message();
        state = std::move(*built);
        context->state = state.get();
        // A C callback cannot capture anything, so the function travels as the data pointer. It is
        // a local of the test and outlives the loop that calls it.
        g_idle_add(
            [](gpointer body) -> gboolean {
                (*static_cast<std::function<void()>*>(body))();
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            &steps);
    });
}

}  // namespace
}  // namespace pos
