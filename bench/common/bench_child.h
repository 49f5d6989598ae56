// Benchmarks that run the program in-process, in a real window, start
// themselves again as a child per measurement: each child is a fresh first
// launch (its own configuration folder, the suite's fonts, no desktop bus),
// and the driver reads what it prints.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/frame.h"
#include "app/startup.h"
#include "editor/platform/process/process.h"
#include "editor/platform/window/window.h"

extern char** environ;

namespace brenvik::bench {

// The child's side: opens `paths` as the program's start-up does, with the
// program's own input callbacks and the benchmark's init and paint, and runs
// the window until it quits.
inline window::Run_Result run_app_window(const std::vector<std::string>& paths, void (*on_init)(void*),
                                         void (*on_paint)(void*, void*, f32, f32)) {
    process_init();
    window::theme_read_ahead();
    start_paths = paths;
    window::Window_Config config = app_window_config();
    config.callbacks.on_init = on_init;
    config.callbacks.on_paint = on_paint;
    app_start_helper();  // as the program's start-up does
    return window::run(config);
}

// The environment of a fresh first launch on `display` with its
// configuration in `config_dir`: the caller's, less its desktop bus and the
// variables named in `unset`, with the suite's fonts and GSettings kept in
// memory, plus `extra_env` (which replaces any variable of the same name).
inline std::vector<std::string> child_env(const std::string& display, const std::string& config_dir,
                                          const std::vector<std::string>& extra_env,
                                          const std::vector<std::string>& unset = {}) {
    std::vector<std::string> set = {"DISPLAY=" + display, "BRENVIK_CONFIG_DIR=" + config_dir,
                                    "GSETTINGS_BACKEND=memory", "BRENVIK_FONT=DejaVu Sans",
                                    "BRENVIK_MONO_FONT=DejaVu Sans Mono"};
    // A variable of extra_env replaces one of the same name above.
    for (const std::string& e : extra_env) {
        const std::string name = e.substr(0, e.find('=') + 1);
        set.erase(std::remove_if(set.begin(), set.end(), [&](const std::string& s) { return s.rfind(name, 0) == 0; }),
                  set.end());
        set.push_back(e);
    }
    std::vector<std::string> dropped = unset;
    dropped.push_back("DBUS_SESSION_BUS_ADDRESS");
    for (const std::string& s : set) dropped.push_back(s.substr(0, s.find('=')));
    auto replaced = [&dropped](const char* var) {
        for (const std::string& name : dropped)
            if (std::strncmp(var, name.c_str(), name.size()) == 0 && var[name.size()] == '=') return true;
        return false;
    };
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) vars.emplace_back(*e);
    vars.insert(vars.end(), set.begin(), set.end());
    return vars;
}

// The driver's side: runs this executable (or `exe`, another build of the
// same benchmark, such as one made against the previous version) with
// `--child` and `args` on `display`, in the environment of child_env, and
// collects its standard output in `out`. False when it could not start or
// did not exit 0.
inline bool run_self_child(const std::string& display, const std::vector<std::string>& args,
                           const std::vector<std::string>& extra_env, std::string& out,
                           const std::vector<std::string>& unset = {}, const std::string& exe = "/proc/self/exe") {
    char dir_template[] = "/tmp/brenvik-bench-child-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return false;
    std::vector<std::string> vars = child_env(display, dir, extra_env, unset);
    std::vector<char*> envp, argv;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = {exe, "--child"};
    a.insert(a.end(), args.begin(), args.end());
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out.clear();
    char buf[4096];
    for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brenvik::bench
