#pragma once
// Set-up: turns a freshly started program into a working till before any command is served, or stops it with the
// fatal start-up report.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/db.h"
#include "core/src/error.h"
#include "src/shell.h"
#include "src/state.h"
#include "src/sync_worker.h"

namespace pos {

// Steps 1 to 12 of set-up: data folder, database (converted, opened or created), migrations, daily backup,
// reference repair, device key, application state.
Result<std::unique_ptr<AppState>> build_app_state(const std::string& version,
                                                  std::shared_ptr<const KeyProtector> protector);

// A till after set-up: its state and the sync thread working on it, which stops before the state goes.
struct SetUpTill {
    std::unique_ptr<AppState> state;
    std::unique_ptr<SyncWorker> sync;
};

// Runs set-up, ending with the start of the sync thread; on failure it hides the main window, logs, shows the
// report and ends the process with code 1. `server` is where the till finds the back office.
SetUpTill setup_app(AppHandle& app, const std::string& version, const std::optional<std::filesystem::path>& log_path,
                    ServerSettings server = {});

// The message box text for a failure, chosen by its code (and a full disk, which the error or the application
// log's last write tells), with the log-path line when the path is known.
FatalReport startup_failure_report(const CoreError& error, const std::optional<std::filesystem::path>& log_path,
                                   bool log_found_disk_full = false);

// A start that cannot go on says why in the log and on standard error, where a technician who started the till
// from a terminal reads it.
void report_start_failure(std::string_view target, std::string_view reason);

// Turns JSON columns of reference tables stored as bare text into JSON strings; answers the rows changed.
Result<int64_t> repair_reference_json(LocalStore& store);

std::string os_description();

}  // namespace pos
