/*
 * Starts the program as a child process with a prepared folder and environment, then follows it
 * through its log and exit status. The constructor writes the files, builds the environment and
 * arguments, and spawns. A pid_ above zero means there is a child still to reap, which the other
 * methods check before signalling or waiting.
 */
#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

extern char** environ;

namespace brenvik::testkit {

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    // Steps one character on, so overlapping matches count: aa occurs twice in aaa.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

Program::Program(const std::string& display, std::map<std::string, std::string> env, std::vector<std::string> args,
                 const std::string& workspace, bool unprivileged, const std::string& cwd,
                 const std::function<void(const std::string& config)>& prepare,
                 const std::vector<std::string>& wrapper) {
    if (!workspace.empty()) {
        ::mkdir(config().c_str(), 0700);
        write_file(config("workspace.json"), workspace);
    }
    if (prepare) {
        ::mkdir(config().c_str(), 0700);
        prepare(config());
    }
    // emplace keeps an entry the test passed in, so these are defaults, PATH included.
    env.emplace("BRENVIK_CONFIG_DIR", config());
    env.emplace("EDITOR_LOG", "debug");
    env.emplace("GSETTINGS_BACKEND", "memory");  // the desktop's own settings stay out
    // A session bus that is not there: with none named, the X set-up forks to
    // start one, and under the address sanitizer a fork while another thread
    // allocates can leave that child, and the program's start, hung.
    env.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brenvik-no-session-bus");
    // The daily update check finds no network, whatever the machine has: a
    // curl that fails as an offline one does.
    write_file(dir_.join("bin/curl"), "#!/bin/sh\nexit 6\n");
    ::chmod(dir_.join("bin/curl").c_str(), 0755);
    const char* path = std::getenv("PATH");
    env.emplace("PATH", dir_.join("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    if (!display.empty()) env.emplace("DISPLAY", display);
    // Compared as prefixes: a name ending in = matches that variable alone, while BRENVIK_ drops
    // every variable beginning with it. Without this, an empty display would still inherit
    // DISPLAY.
    static const char* dropped[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "BRENVIK_", "EDITOR_LOG=", "GTK_THEME=", "PATH=",
                                    "DBUS_SESSION_BUS_ADDRESS=", "GSETTINGS_BACKEND=", "XDG_CONFIG_HOME="};
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        bool drop = false;
        for (const char* d : dropped) drop = drop || std::strncmp(*e, d, std::strlen(d)) == 0;
        // A variable the test gives replaces the inherited one.
        const char* eq = std::strchr(*e, '=');
        drop = drop || (eq && env.count(std::string(*e, size_t(eq - *e))) > 0);
        if (!drop) vars.emplace_back(*e);
    }
    for (auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers reach into the strings of vars, which must not change until the spawn.
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string exe = BRENVIK_EXE;
    std::vector<std::string> argv_s = {exe};
    if (unprivileged && ::geteuid() == 0) {
        // Ownership changes after the files are written, so that the whole folder belongs to the
        // user the program will run as; lchown changes a link itself, not its target.
        constexpr uid_t kNobody = 65534;
        ::mkdir(config().c_str(), 0700);
        ::chown(dir_.path().c_str(), kNobody, kNobody);
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
            ::lchown(e.path().c_str(), kNobody, kNobody);
        exe = "/usr/bin/setpriv";
        argv_s = {exe, "--reuid=65534", "--regid=65534", "--clear-groups", "--", BRENVIK_EXE};
    }
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The wrapper goes before setpriv too, and its first entry must be a path, as posix_spawn does
    // not search PATH.
    if (!wrapper.empty()) {
        argv_s.insert(argv_s.begin(), wrapper.begin(), wrapper.end());
        exe = wrapper.front();
    }
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string err = stderr_path();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in the order added, so a relative log path is opened before the folder changes.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc == 0 && pid > 0) pid_ = pid;
    else ADD_FAILURE() << "cannot start " << exe;
}

Program::~Program() {
    // SIGKILL cannot be caught, so even a program that ignores SIGTERM ends here, and waitpid
    // leaves no zombie behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Program::terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

bool Program::wait_log(const std::string& part, int times) {
    return wait_for([&] { return count_of(log(), part) >= times; });
}

// Gives -1 without a child, or when wait_for gives up on one still running, which is then left for
// the destructor. Exiting with 3 gives 3; death by SIGTERM (15) gives 143.
int Program::wait_exit() {
    if (pid_ <= 0) return -1;
    int status = 0;
    bool ended = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    // Once reaped, the pid may be reused by the system, so the destructor must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Program::quit() {
    terminate();
    return wait_exit();
}

}  // namespace brenvik::testkit
