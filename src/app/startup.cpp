// Start-up and shutdown, in order: standard descriptors, SIGPIPE, the
// environment snapshot, the configuration folder (the input method's
// compose cache in it), the log and its first line, the system theme's reading and the fonts' helper begun, the temporary files that killed
// writes left, the command-line paths, the window with its loop (quit
// signals held back until it can take them); then the quit callback,
// watchers, children, start-up's own finding of repositories and the job
// workers, the workspace writer's last writes and the last workspace save,
// and exit 0. Without a window the program fails: one Fatal log line, one
// line on the original standard error, exit 1.
#include "app/startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/ai/run.h"
#include "app/app.h"
#include "app/appearance.h"
#include "app/config.h"
#include "app/frame.h"
#include "app/repo/jobs.h"
#include "app/repo/watch.h"
#include "editor/core/elog/log.h"
#include "editor/core/elog/startup_trace.h"
#include "editor/platform/gfx/gfx.h"
#include "editor/platform/process/process.h"
#include "editor/platform/window/window.h"

namespace brenvik {
namespace {

constexpr const char* kVersion = "0.9.1";

// A closed standard descriptor would be handed out by the next open() and
// then receive output meant for stdout or stderr.
void _fill_std_fds() {
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) {
            int n = ::open("/dev/null", O_RDWR);
            if (n >= 0 && n != fd) {
                ::dup2(n, fd);
                ::close(n);
            }
        }
}

std::string _arch() {
    utsname u{};
    if (::uname(&u) != 0) return "unknown";
    if (std::strcmp(u.machine, "x86_64") == 0) return "amd64";
    return u.machine;
}

// One line on the standard error the program started with (the log has
// taken over descriptor 2 by now).
void _say(const std::string& line) {
    int fd = elog::saved_stderr() >= 0 ? elog::saved_stderr() : 2;
    std::string text = "brenvik: " + line + "\n";
    usize done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<usize>(n);
    }
}

void _open_log() {
    std::string dir = config_dir();
    if (dir.empty()) {
        _say("no configuration folder (set HOME or BRENVIK_CONFIG_DIR); running without a log or saved settings");
        return;
    }
    if (!config_dir_create(dir)) {
        _say(format("cannot create the configuration folder %q: %s; running without a log or saved settings", dir,
                    std::strerror(errno)));
        return;
    }
    window::keep_compose_cache(dir + "/compose-cache");  // before the log's thread
    elog::init(dir + "/brenvik.log");
}

// SIGINT and SIGTERM become a quit once the window layer has set up their
// handlers; one that arrives before (while git already runs for start-up)
// must not end the process on the spot and leave that git behind. They are
// held back until then: threads started meanwhile keep them blocked, so
// they reach the UI thread, and children start with no signal blocked.
sigset_t _quit_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
void _hold_quit_signals() {
    sigset_t set = _quit_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
void _release_quit_signals() {
    sigset_t set = _quit_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void _window_created(void* user, f32 scale) {
    _release_quit_signals();  // the window layer's handlers are in place
    app_window_created(user, scale);
}

// The arguments after the program's name that do not begin with "-", in
// order; an empty argument is an empty path.
std::vector<std::string> _collect_paths(int argc, char** argv) {
    std::vector<std::string> paths;
    paths.reserve(4);
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') paths.emplace_back(argv[i]);
    return paths;
}

}  // namespace

window::Window_Config app_window_config() {
    window::Window_Config config;
    config.title = "brenvik";
    config.width = 1440;
    config.height = 900;
    config.min_width = 800;  // below this the header and the tab bar overlap
    config.min_height = 500;
    config.callbacks.on_created = _window_created;
    config.callbacks.on_showing = app_window_showing;
    config.callbacks.on_init = app_init;
    config.callbacks.on_paint = _paint;
    config.callbacks.on_key = _key;
    config.callbacks.on_text = _text;
    config.callbacks.on_mouse = _mouse;
    config.callbacks.on_focus = _focus;
    config.callbacks.on_rest = [](void*) {
        gfx_rest();
        jobs_rest();
    };
    config.callbacks.on_theme = _on_system_theme;
    config.callbacks.on_quit = ai_cli_kill_all;
    return config;
}

int app_main(int argc, char** argv) {
    startup_trace::note("loader");  // exec to here: loading and relocating the libraries
    _fill_std_fds();
    ::signal(SIGPIPE, SIG_IGN);  // before any thread: a feeder writing to a dead child must not kill us
    _hold_quit_signals();        // before any thread too (the log's reader is one)
    process_init();              // the environment snapshot, never changed afterwards
    _open_log();
    logf(Log_Level::Info, "app", "brenvik %s on %v %v", kVersion, "Linux", _arch());
    window::theme_read_ahead();  // beside SDL's set-up, with its log going to ours
    app_start_fonts();           // beside everything else until the window shows
    startup_trace::note("log");
    // A write killed before its rename leaves its temporary file behind;
    // nothing else would ever remove it.
    ws_clear_leftovers(config_dir());
    start_paths = _collect_paths(argc, argv);
    app_start_helper();  // while the window opens
    startup_trace::note("config");

    window::Run_Result run = window::run(app_window_config());
    if (!run.ok) {
        app_stop_helper();
        logf(Log_Level::Fatal, "app", "cannot open a window: %s", run.error);
        _say("cannot open a window: " + run.error);
        elog::shutdown();
        return 1;
    }

    if (app_ready()) {
        App& app = *app_ptr;
        watch_shutdown(app);  // no watcher starts or runs from here on
        process_shutdown();   // children's groups end before the workers join
        app_end_prefetch();
        jobs_stop();
        // The writer finishes what it holds (the key bindings' file too),
        // then a save that failed gets its last try.
        ws_settle(app.ws);
        ws_commit(app.ws, /*force=*/true);
    }
    logf(Log_Level::Info, "app", "exit");
    elog::shutdown();  // what was written to standard error last still reaches the log
    return 0;
}

}  // namespace brenvik
