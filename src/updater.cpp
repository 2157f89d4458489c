// The two update commands around the facility: the signed request, the cash-session rule and the restart.
#include "src/updater.h"

#include <fmt/format.h>

#include "core/src/diagnostics.h"
#include "core/src/winsys.h"
#include "src/logging.h"
#include "src/shell.h"
#include "src/state.h"

namespace pos {

namespace {
constexpr std::string_view kTarget = "quillabrook_pos::updater";

// Identity, clock offset and time under one short hold of the live database.
struct SigningMoment {
    Identity identity;
    std::optional<int64_t> offset_ms;
    int64_t now_ms = 0;
};

Result<SigningMoment> read_signing_moment(AppState& state) {
    auto live = lock_local_db(state);
    if (!live) return fail(live.error());
    auto identity = require_identity(**live);
    if (!identity) return fail(identity.error());
    // Unlike the sync exchange, an offset that cannot be read is an error here.
    auto offset = get_state<int64_t>(**live, "server_time_offset_ms");
    if (!offset) return fail(offset.error());
    return SigningMoment{std::move(*identity), *offset, (**live).clock().now_ms()};
}
}  // namespace

CmdError update_command_error(std::string_view code, const CoreError& error) {
    return CmdError{std::string(code), redact_text(error.message())};
}

CmdError update_config_error(const CoreError& url_error) { return update_command_error("UPDATE_CONFIG", url_error); }

CmdResult<UpdateFacility> fetch_update_signed(AppState& state) {
    auto key = device_signing_key(state);
    if (!key) return command_failure(key.error());
    auto moment = read_signing_moment(state);
    if (!moment) return command_failure(moment.error());

    const std::string timestamp = request_timestamp(moment->now_ms, moment->offset_ms);
    const std::string path = fmt::format("/v1/devices/updates?target={}&current={}", percent_encode(UPDATE_TARGET),
                                         percent_encode(state.app_version));
    auto signature = sign_request(**key, "GET", path, "", timestamp);
    if (!signature) return command_failure(signature.error());

    const std::string url = state.server.base_url + path;
    if (auto problem = https_url_problem(url)) return std::unexpected(update_config_error(CoreError::invalid_request(*problem)));
    HeaderList headers = {
        {"x-register-id", moment->identity.register_id},
        {"x-tenant-id", moment->identity.tenant_id},
        {"x-timestamp", timestamp},
        {"x-signature", std::move(*signature)},
        {"x-app-version", state.app_version},
    };
    auto facility = UpdateFacility::configure(url, std::move(headers), state.server.update_pubkey, state.server.transport);
    if (!facility) return std::unexpected(update_command_error("UPDATE_CONFIG", facility.error()));
    return std::move(*facility);
}

CmdResult<bool> has_open_cash_session(AppState& state) {
    auto live = lock_local_db(state);
    if (!live) return command_failure(live.error());
    auto count = (**live).prepare(
        "SELECT COUNT(*) FROM sales_cash_sessions s WHERE NOT EXISTS (SELECT 1 FROM sales_cash_session_closes c "
        "WHERE c.tenant_id = s.tenant_id AND c.cash_session_id = s.id)");
    if (!count) return command_failure(count.error());
    auto row = count->step();
    if (!row) return command_failure(row.error());
    return *row && count->column_int64(0) > 0;
}

CmdResult<std::optional<UpdateInfo>> run_check_update(AppState& state) {
    auto facility = fetch_update_signed(state);
    if (!facility) return std::unexpected(std::move(facility).error());
    auto offer = facility->check(state.app_version);
    if (!offer) return std::unexpected(update_command_error("UPDATE_CHECK_FAILED", offer.error()));
    if (!*offer) return std::nullopt;
    auto open = has_open_cash_session(state);
    if (!open) return std::unexpected(std::move(open).error());
    return UpdateInfo{(*offer)->version, (*offer)->notes, !*open};
}

CmdResult<void> run_install_update(AppState& state, AppHandle& app) {
    auto open = has_open_cash_session(state);
    if (!open) return std::unexpected(std::move(open).error());
    if (*open) return std::unexpected(CmdError{"UPDATE_SESSION_OPEN", std::nullopt});

    {
        auto live = lock_local_db(state);
        if (!live) return command_failure(live.error());
        auto pending = count_pending_ops(**live);
        if (!pending) return command_failure(pending.error());
        // The push goes on without us; what it does not send, the new version's sync thread will.
        if (*pending > 0) notify_sync_worker(*state.sync.sync_trigger);
    }

    auto facility = fetch_update_signed(state);
    if (!facility) return std::unexpected(std::move(facility).error());
    auto offer = facility->check(state.app_version);
    if (!offer) return std::unexpected(update_command_error("UPDATE_CHECK_FAILED", offer.error()));
    if (!*offer) return {};

    const auto installed = [&]() -> Result<std::filesystem::path> {
        auto program = winsys::running_program();
        if (!program) return fail(program.error());
        auto installation = locate_installation(*program, state.app_version);
        if (!installation) return fail(installation.error());
        return facility->download_and_install(**offer, *installation);
    }();
    if (!installed) {
        log_warn(kTarget, "mise à jour {} refusée : {}", (*offer)->version, installed.error().message());
        return std::unexpected(update_command_error("UPDATE_SIGNATURE_OR_INSTALL_FAILED", installed.error()));
    }
    log_info(kTarget, "mise à jour {} installée, redémarrage", (*offer)->version);
    app.restart(*installed);
    return {};
}

}  // namespace pos
