// The till's start: the data folder, the application log, the single instance, the configuration and the event loop.
#include "src/lib.h"

#include <cstdlib>
#include <system_error>

#include "build_config.h"
#include "core/src/winsys.h"
#include "src/commands.h"
#include "src/config.h"
#include "src/logging.h"
#include "src/shell.h"
#include "src/startup.h"

namespace pos {

namespace fs = std::filesystem;

namespace {
constexpr const char* kTarget = "quillabrook_pos";
constexpr size_t kConfigThreadStack = 8u << 20;

struct ConfigJob {
    AppConfig config;
    bool ok = false;
};
}  // namespace

Result<DataPaths> resolve_data_paths() {
    const auto base = winsys::local_app_data_dir();
    if (!base) return fail(CoreError::invalid_request("LOCALAPPDATA introuvable"));
    DataPaths paths;
    paths.root = *base / "Quillabrook";
    // Only this user may list the till's files; a folder left open by an older version is closed at start.
    if (auto made = winsys::create_private_dir(paths.root); !made) return fail(made.error());
    paths.keys_dir = paths.root / "keys";
    paths.backups_dir = paths.root / "backups";
    paths.db_path = paths.root / "pos.db";
    paths.training_db_path = paths.root / "training.db";
    paths.simulated_printer_path = paths.root / "printer-simulated.bin";
    return paths;
}

std::optional<fs::path> open_application_log() {
    auto paths = resolve_data_paths();
    if (!paths) return std::nullopt;
    const fs::path path = log_file_path(paths->root);
    if (winsys::create_private_dir(path.parent_path())) {
        install_logger(path);
        install_panic_hook();
    }
    return path;
}

int run_app(const LaunchOptions& options) {
    // Before any key is read: a crash must not write the keys into a core file.
    const Status no_core_dumps = winsys::forbid_core_dumps();
    winsys::ignore_broken_pipe();
    const std::string version = options.version.empty() ? build_config::app_version : options.version;
    // A second start hands over to the running till before it touches any file.
    auto instance = winsys::SingleInstance::claim(build_config::app_identifier);
    if (instance && instance->role() == winsys::SingleInstance::Role::HandedOver) return 0;

    const std::optional<fs::path> log_path = open_application_log();

    log_info(kTarget, "démarrage de la caisse {}", version);
    if (!no_core_dumps) log_warn(kTarget, "vidages mémoire non désactivés : {}", no_core_dumps.error().message());
    if (!instance) log_warn(kTarget, "instance unique indisponible : {}", instance.error().message());

    ConfigJob job;
    const bool started = winsys::run_on_thread_with_stack(
        kConfigThreadStack,
        [](void* p) {
            auto* j = static_cast<ConfigJob*>(p);
            j->config = build_app_config();
            j->ok = !j->config.assets.empty();
        },
        &job);
    if (!started || !job.ok) {
        report_start_failure(kTarget, "configuration de l'application impossible à construire");
        std::exit(101);
    }

    std::string shell_error;
    auto shell = Shell::create(job.config, shell_error);
    if (!shell) {
        report_start_failure(kTarget, shell_error);
        return EXIT_FAILURE;
    }
    if (instance && instance->role() == winsys::SingleInstance::Role::First)
        shell->keep_single_instance(std::move(*instance));
    SetUpTill till;  // outlives the context and the last tasks of its pools
    CommandContext context{*shell};
    shell->set_command_handler(
        [&context](CommandCall& call, CommandReply& reply) { return dispatch_command(context, call, reply); });
    return shell->run([&](Shell& s) {
        till = setup_app(s, version, log_path, options.server);
        context.state = till.state.get();
        if (options.on_ready) options.on_ready(s, context);
    });
}

}  // namespace pos
