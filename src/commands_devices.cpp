// The device commands: raster printing and the drawer, printer discovery, the customer display and the monitors.
#include <fmt/format.h>

#include "core/src/diagnostics.h"
#include "core/src/encoding.h"
#include "core/src/escpos.h"
#include "core/src/json.h"
#include "src/commands.h"
#include "src/state.h"

namespace pos {

namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kCustomerWindow = "customer";
constexpr const char* kCustomerTitle = "Quillabrook \u2014 Client";
constexpr const char* kCustomerRoute = "#/customer-display";
constexpr const char* kCustomerEvent = "customer-display";

CmdResult<void> send_to_printer(AppState& state, const PrinterTarget& target, std::span<const uint8_t> bytes) {
    const PrinterTarget resolved = resolve_simulated_target(state.paths.simulated_printer_path, target);
    if (auto sent = print_bytes(resolved, bytes); !sent) return std::unexpected(log_hardware_failure(state, sent.error()));
    return {};
}

CmdError hardware_refusal(std::string detail) { return CmdError{"HARDWARE_ERROR", std::move(detail)}; }

// The registry has already checked the shape: one of the four kinds with its members.
PrinterTarget target_from(const Json& j) {
    const std::string kind = j.at("kind").get<std::string>();
    if (kind == "spooler") return SpoolerTarget{j.at("name").get<std::string>()};
    if (kind == "tcp") return TcpTarget{j.at("host").get<std::string>(), j.at("port").get<uint16_t>()};
    if (kind == "com") return ComTarget{j.at("port").get<std::string>()};
    return SimulatedTarget{j.at("path").get<std::string>()};
}

RasterJob raster_job_from(const Json& j) {
    return RasterJob{j.at("width").get<uint32_t>(), j.at("height").get<uint32_t>(), j.at("bits_b64").get<std::string>(),
                     optional_from_json<bool>(j.at("open_drawer"))};
}

}  // namespace

CmdError log_hardware_failure(AppState& state, CoreError error) {
    // The technical log lives in the live database, also in training; a failed insert changes nothing here.
    if (auto live = lock_local_db(state)) (void)insert_tech_log(**live, "warn", "printer", error.code(), error.message());
    return command_error_from_core(std::move(error));
}

CmdResult<void> print_raster(AppState& state, const PrinterTarget& target, const RasterJob& job) {
    auto image = base64_decode(job.bits_b64);
    if (!image) return std::unexpected(hardware_refusal(image.error().text));
    if (auto sized = check_raster(job.width, job.height, image->size()); !sized) return command_failure(sized.error());
    const std::optional<bool> pulse = is_training_active(state) ? std::nullopt : job.open_drawer;
    return send_to_printer(state, target, build_raster_bytes(job.width, job.height, *image, pulse));
}

CmdResult<void> open_drawer(AppState& state, const PrinterTarget& target, bool pin5) {
    if (is_training_active(state)) return std::unexpected(CmdError{"TRAINING_DRAWER_DISABLED", std::nullopt});
    return send_to_printer(state, target, build_drawer_kick(pin5));
}

CmdResult<Discovery> discover_printers(bool scan_network) {
    auto found = run_printer_discovery(scan_network);
    if (!found) return std::unexpected(hardware_refusal(found.error().text));
    return std::move(*found);
}

CmdResult<void> customer_display_open(AppHandle& app, uint32_t screen_index) {
    if (app.has_window(kCustomerWindow)) {
        app.show_window(kCustomerWindow);
        return {};
    }
    if (screen_index >= app.monitors().size()) return std::unexpected(CmdError{"MONITOR_NOT_FOUND", "MONITOR_NOT_FOUND"});
    auto opened = app.open_window(kCustomerWindow, kCustomerTitle, static_cast<int>(screen_index), kCustomerRoute);
    if (!opened) return std::unexpected(hardware_refusal(opened.error()));
    return {};
}

CmdResult<void> customer_display_update(AppHandle& app, const Json& payload) {
    // Without a customer window the sale screen's updates simply go nowhere.
    if (app.has_window(kCustomerWindow)) app.emit_to(kCustomerWindow, kCustomerEvent, payload.dump());
    return {};
}

CmdResult<ojson> print_raster_command(CommandContext& context, Json& args) {
    return null_answer(print_raster(*context.state, target_from(args.at("target")), raster_job_from(args.at("job"))));
}

CmdResult<ojson> open_drawer_command(CommandContext& context, Json& args) {
    return null_answer(open_drawer(*context.state, target_from(args.at("target")), args.at("pin5").get<bool>()));
}

CmdResult<ojson> discover_printers_command(CommandContext&, Json& args) {
    return json_answer(discover_printers(args.at("scan_network").get<bool>()), [](const Discovery& found) {
        ojson out;
        out["windows_printers"] = found.windows_printers;
        out["com_ports"] = found.com_ports;
        out["network_printers"] = found.network_printers;
        return out;
    });
}

CmdResult<ojson> customer_display_open_command(CommandContext& context, Json& args) {
    return null_answer(customer_display_open(context.app, args.at("screen_index").get<uint32_t>()));
}

CmdResult<ojson> customer_display_update_command(CommandContext& context, Json& args) {
    return null_answer(customer_display_update(context.app, args.at("payload")));
}

CmdResult<ojson> monitors_command(CommandContext& context, Json&) { return ojson(context.app.monitors()); }

}  // namespace pos
