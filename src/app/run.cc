#include "run.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/build_info.h"
#include "commands/command_table.h"
#include "config/folders.h"
#include "embedded_files.h"
#include "main_thread.h"
#include "platform/desktop_entry.h"
#include "platform/host.h"
#include "platform/single_instance.h"
#include "shell.h"
#include "sync_hookup.h"
#include "test_traffic.h"

namespace zvn {
namespace {

constexpr std::string_view ConfigFile = "app-config/zelvane.conf.json";

int fail_start(std::string_view error) {
    std::fputs(fmt::format("Zelvane Desktop failed to start: {}\n", error).c_str(), stderr);
    log_start_failure(error);
    return 101;
}

// Threads of the program hold on to the shell until the process ends, so the process ends
// without running destructors under them.
[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

struct ContextJob {
    std::expected<AppContext, std::string> context = std::unexpected(std::string{"not built"});
    PageAssets assets;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    for (auto const& file : embedded_files()) {
        if (file.path == ConfigFile) {
            job->context = parse_app_context(
                std::string_view{reinterpret_cast<char const*>(file.bytes.data()), file.bytes.size()});
            // The version and the update key are build inputs (CMake cache variables), so that
            // a build is given a key without editing the configuration file.
            if (job->context) {
                job->context->version = std::string{program_version()};
                job->context->updater_pubkey = std::string{update_public_key()};
            }
        } else if (file.path.starts_with("ui/")) {
            job->assets.add("/" + std::string{file.path.substr(3)}, file.bytes, file.brotli);
        }
    }
    return nullptr;
}

// The context is built on a thread with a large stack, apart from the main thread.
std::expected<ContextJob, std::string> generate_context() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
    pthread_t thread;
    int const rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(fmt::format("Could not start the context thread (os error {})", rc));
    pthread_join(thread, nullptr);
    if (!job.context) return std::unexpected(job.context.error());
    return job;
}

std::filesystem::path program_path(char const* argv0) {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::absolute(argv0, ec) : path;
}

// Links reach us through the desktop entry, and menus and docks show its icon; a failure only
// means they do not, so it is dropped.
void register_with_desktop(std::filesystem::path const& program, PageAssets const& assets) {
    auto data = local_app_data_dir();
    if (!data) return;
    if (auto const icon = assets.find("/zelvane-icon.png")) {
        (void)install_app_icon({reinterpret_cast<unsigned char const*>(icon->data()), icon->size()}, *data / "icons");
    }
    auto config_home = config_home_dir();
    if (!config_home) return;
    (void)register_link_handler(program, *data / "applications", *config_home / "mimeapps.list");
}

std::string working_dir() {
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto dir = locate_instance_dir();
    if (!dir) return fail_start(dir.error());
    auto claim = claim_single_instance(dir->path, LaunchRequest{args, working_dir()});
    if (!claim) return fail_start(claim.error());
    if (std::holds_alternative<HandedOver>(*claim)) return 0;

    auto job = generate_context();
    if (!job) return fail_start(job.error());
    auto const program = program_path(argv[0]);
    register_with_desktop(program, job->assets);

    // The application id names the program and its windows' class, which docks and window
    // switchers match against the desktop entry's StartupWMClass.
    std::string const app_id{AppId};
    g_set_prgname(app_id.c_str());
    if (!gtk_init_check(&argc, &argv)) return fail_start("cannot open the display");
    gdk_set_program_class(app_id.c_str());  // after the start-up, which sets its own from the name
    mark_main_thread();

    // Lives until the process ends (see end_process).
    auto* shell = new Shell{};
    shell->context = std::move(*job->context);
    shell->assets = std::move(job->assets);
    shell->args = std::move(args);
    shell->program = program;
    shell->instance_dir = dir->path;
    shell->instance_dir_fallback = dir->fallback;
    shell->store = make_libsecret_credential_store();
    shell->credentials = std::make_unique<DeviceCredentials>(*shell->store);
    shell->handle = make_gtk_app_handle(*shell);

    auto deliver = [shell](std::uint64_t id, CommandAnswer answer) {
        auto item = reply_item(id, answer);
        record_page_item(item);
        if (shell->page_queue.push(std::move(item))) {
            post_to_main([shell] { shell->window->deliver(shell->page_queue.take()); });
        }
    };
    CommandContext* command_context = new CommandContext{*shell->handle, *shell->credentials};
    shell->commands = std::make_unique<CommandFrame>(command_table(*command_context), deliver);
    shell->window = std::make_unique<MainWindow>(
        shell->context, shell->assets,
        [shell](std::uint64_t id, std::string command, std::string args_json) {
            record_page_call(id, command, args_json);
            shell->commands->dispatch(id, command, std::move(args_json));
        },
        [] { poll_changes(true); });

    auto* listener = new InstanceListener(std::move(std::get<InstanceListener>(*claim)));
    listener->serve([shell](LaunchRequest request) {
        post_to_main([shell, request = std::move(request)] {
            on_second_instance(*shell, request.args, request.working_dir);
        });
    });

    if (auto ok = setup_app(*shell); !ok) end_process(fail_start(ok.error()));
    gtk_main();
    mark_main_loop_ended();
    end_process(shell->exit_code);
}

}  // namespace zvn
