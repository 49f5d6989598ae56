// Tests of the child-process runner against real children (/bin/sh, git,
// cat, coreutils): start failures, arguments, environment, stderr modes,
// input feeding, output limits, process groups and escaped holders of the
// pipes, spawn callbacks and the descriptors a child gets (the run's mark),
// kill, terminate, the stall limit and its judge, stopping a synchronous
// run, what a run owns when it is ended, the reaping of adopted processes,
// release and shutdown.
#include "editor/platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/arena.h"
#include "editor/platform/process/process_internal.h"
#include "stuck.h"
#include "testkit.h"

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testkit::Temp_Dir;

// The runner snapshots the environment at its first start. Before any test
// runs, give that snapshot relative PATH entries (which program lookup must
// skip) and variables for the inheritance cases.
const bool g_env_ready = [] {
    const char* path = std::getenv("PATH");
    std::string with_relative = std::string(".::") + (path ? path : "/usr/bin:/bin");
    ::setenv("PATH", with_relative.c_str(), 1);
    ::setenv("BRENVIK_INHERITED", "yes", 1);
    ::setenv("Brenvik_Inherited", "mixed", 1);
    return true;
}();

constexpr usize kMiB = 1048576;

std::vector<std::string_view> sh_args(std::string_view script) { return {"/bin/sh", "-c", script}; }

Process_Result run_args(Arena& arena, std::vector<std::string_view> args, Process_Options o = {}) {
    o.args = args;
    return _run(o, &arena);
}

Process_Result run_sh(Arena& arena, std::string_view script, Process_Options o = {}) {
    return run_args(arena, sh_args(script), o);
}

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        usize at = text.find(sep);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

using testkit::pid_alive;

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

pid_t read_pid_file(const std::string& path) {
    pid_t pid = 0;
    eventually([&] {
        std::string text = testkit::file_exists(path) ? testkit::read_file(path) : "";
        if (text.empty() || text.back() != '\n') return false;
        pid = static_cast<pid_t>(std::stol(text));
        return true;
    });
    return pid;
}

// The descriptors this process holds, but for those open on /proc: the
// runner's threads read /proc for a moment at any time (what descends from
// a run, the orphans it adopted), and this listing is one of them.
int open_fd_count() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[256];
        const ssize_t len =
            ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
        if (len > 0 && std::string_view(target, usize(len)).starts_with("/proc/")) continue;
        ++n;
    }
    ::closedir(d);
    return n;
}

// Everything a spawned child reports, with checks on the callback contract.
struct Collector {
    std::mutex m;
    std::condition_variable cv;
    std::string out, err;
    std::string head;  // the first bytes of standard output, kept whatever keep_out says
    bool exited = false;
    i64 code = 0;
    bool ok = false;
    int exit_calls = 0;
    int late_calls = 0;  // output callbacks after on_exit: must stay 0
    usize max_chunk = 0;
    usize out_bytes = 0;
    bool keep_out = true;  // false: only count standard output
    std::chrono::milliseconds out_delay{0};  // a slow reader: this long per stdout chunk

    static void on_out(void* u, std::string_view chunk) {
        auto* c = static_cast<Collector*>(u);
        if (c->out_delay.count() > 0) std::this_thread::sleep_for(c->out_delay);
        c->add(chunk, false);
    }
    static void on_err(void* u, std::string_view chunk) { static_cast<Collector*>(u)->add(chunk, true); }
    static void on_exit(void* u, i64 code, bool ok) {
        auto* c = static_cast<Collector*>(u);
        std::lock_guard<std::mutex> g(c->m);
        c->exited = true;
        c->code = code;
        c->ok = ok;
        ++c->exit_calls;
        c->cv.notify_all();
    }

    void add(std::string_view chunk, bool is_err) {
        std::lock_guard<std::mutex> g(m);
        if (exited) ++late_calls;
        max_chunk = std::max(max_chunk, chunk.size());
        if (!is_err) out_bytes += chunk.size();
        if (!is_err && head.size() < 64) head.append(chunk.substr(0, 64 - head.size()));
        if (is_err || keep_out) (is_err ? err : out).append(chunk);
        cv.notify_all();
    }

    Spawn_Callbacks callbacks(bool with_stderr = true) {
        return {this, on_out, with_stderr ? on_err : nullptr, on_exit};
    }

    bool wait_exit(std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, limit, [&] { return exited; });
    }
    bool wait_out(std::string_view needle, std::chrono::seconds limit = 60s) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, limit, [&] { return out.find(needle) != std::string::npos; });
    }
};

Spawned* spawn_args(Collector& c, std::vector<std::string_view> args, Process_Options o = {}) {
    o.args = args;
    return _spawn(o, c.callbacks());
}

Spawned* spawn_sh(Collector& c, std::string_view script, Process_Options o = {}) {
    return spawn_args(c, sh_args(script), o);
}

// --- starting -------------------------------------------------------------

TEST(ProcessStart, ProgramsThatCannotStart) {
    Temp_Dir tmp;
    struct Case {
        const char* what;
        std::vector<std::string_view> args;
        std::string dir;
    };
    const Case cases[] = {
        {"absolute path that does not exist", {"/nonexistent/brenvik-prog"}, ""},
        {"name not on PATH", {"brenvik-no-such-program"}, ""},
        {"empty program name", {"", "commit"}, ""},
        {"no arguments at all", {}, ""},
        {"file that is not executable", {"/etc/hostname"}, ""},
        {"working folder that does not exist", {"true"}, tmp.join("missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto arena = arena_new();
        Process_Options o;
        o.dir = c.dir;
        o.stdin = "input";
        Process_Result r = run_args(*arena, c.args, o);
        EXPECT_FALSE(r.started);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.killed);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(r.stdout.empty());
        EXPECT_TRUE(r.stderr.empty());
        EXPECT_EQ(r.error, "could not start process");

        Collector col;
        EXPECT_EQ(spawn_args(col, c.args, o), nullptr);
        EXPECT_EQ(col.exit_calls, 0);
    }
}

TEST(ProcessStart, GitVersionRunsFromPath) {
    auto arena = arena_new();
    Process_Result r = run_args(*arena, {"git", "--version"});
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.stdout.substr(0, 12), "git version ");
}

// A repository may hold an executable named like the program; with "." on
// PATH a lookup in our folder or in the child's would run it. Both are the
// planted folder here.
TEST(ProcessStart, LookupIgnoresRelativePathEntriesAndTheChildFolder) {
    Temp_Dir tmp;
    for (const char* name : {"git", "brenvik-only-here"}) {
        testkit::write_file(tmp.join(name), "#!/bin/sh\necho planted\n");
        ::chmod(tmp.join(name).c_str(), 0755);
    }
    std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    auto arena = arena_new();
    Process_Options o;
    o.dir = tmp.path();
    Process_Result r = run_args(*arena, {"git", "--version"}, o);
    Process_Result only_here = run_args(*arena, {"brenvik-only-here"}, o);
    Process_Result pwd = run_sh(*arena, "pwd -P", o);
    std::filesystem::current_path(old_cwd);

    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.stdout.substr(0, 12), "git version ");
    EXPECT_FALSE(only_here.started);
    EXPECT_EQ(pwd.stdout, std::filesystem::canonical(tmp.path()).string() + "\n");
}

TEST(ProcessStart, ArgumentsArriveUnchanged) {
    const std::vector<std::string_view> given = {
        "", "a b", "\"quoted\"", "trailing\\", "\\\\\"", "tab\there", "line\nfeed", "ünïcödé", "$HOME", "*", "-",
    };
    std::vector<std::string_view> args = sh_args("printf '%s\\0' \"$@\"");
    args.push_back("sh");
    args.insert(args.end(), given.begin(), given.end());
    auto arena = arena_new();
    Process_Result r = run_args(*arena, args);
    ASSERT_TRUE(r.ok);
    std::vector<std::string> got = split(r.stdout, '\0');
    ASSERT_EQ(got.size(), given.size());
    for (usize i = 0; i < given.size(); ++i) EXPECT_EQ(got[i], given[i]) << "argument " << i;
}

TEST(ProcessStart, ExitCodesAndSignalDeaths) {
    struct Case {
        const char* script;
        i64 code;
    };
    const Case cases[] = {
        {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 143}, {"kill -KILL $$", 137},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto arena = arena_new();
        Process_Result r = run_sh(*arena, c.script);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.ok, c.code == 0);
        EXPECT_FALSE(r.killed);

        Collector col;
        Spawned* s = spawn_sh(col, c.script);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(col.wait_exit());
        EXPECT_EQ(col.code, c.code);
        EXPECT_EQ(col.ok, c.code == 0);
        release(s);
    }
}

// --- environment ----------------------------------------------------------

std::vector<std::string> child_env(Arena& arena, Process_Options o) {
    Process_Result r = run_args(arena, {"/usr/bin/env", "-0"}, o);
    EXPECT_TRUE(r.ok);
    return split(r.stdout, '\0');
}

TEST(ProcessEnv, ReplacementWithOverridesAndRemovals) {
    struct Case {
        const char* what;
        std::vector<std::string_view> base, overrides;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"base alone", {"A=1", "B=2"}, {}, {"A=1", "B=2"}},
        {"override replaces and is appended", {"A=1", "B=2"}, {"A=9"}, {"B=2", "A=9"}},
        {"bare name removes", {"A=1", "B=2"}, {"B"}, {"A=1"}},
        {"names compare case-sensitively", {"PATH=/x", "path=low"}, {"PATH=/y"}, {"path=low", "PATH=/y"}},
        {"empty and '='-led entries dropped", {"", "=C:=C:\\", "A=1"}, {"", "=X=1"}, {"A=1"}},
        {"values may hold '=' or be empty", {"A=1"}, {"C=x=y", "D="}, {"A=1", "C=x=y", "D="}},
        {"the last override of a name wins", {"A=1"}, {"A=2", "A=3"}, {"A=3"}},
        {"set then removed", {"A=1"}, {"A=5", "A"}, {}},
        {"removed then set", {"A=1"}, {"A", "A=7"}, {"A=7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto arena = arena_new();
        Process_Options o;
        o.env_replace = c.base;
        o.env = c.overrides;
        EXPECT_EQ(child_env(*arena, o), c.want);
    }
}

TEST(ProcessEnv, OverridesOverTheInheritedEnvironment) {
    auto arena = arena_new();
    std::vector<std::string> plain = child_env(*arena, {});
    auto has = [](const std::vector<std::string>& env, std::string_view entry) {
        return std::count(env.begin(), env.end(), entry);
    };
    EXPECT_EQ(has(plain, "BRENVIK_INHERITED=yes"), 1);
    EXPECT_EQ(has(plain, std::string("PATH=") + std::getenv("PATH")), 1);

    std::vector<std::string_view> overrides = {"BRENVIK_INHERITED", "HOME=/custom/home", "NEW_ONE=1"};
    Process_Options o;
    o.env = overrides;
    std::vector<std::string> env = child_env(*arena, o);
    EXPECT_EQ(has(env, "BRENVIK_INHERITED=yes"), 0);
    EXPECT_EQ(has(env, "Brenvik_Inherited=mixed"), 1);
    EXPECT_EQ(has(env, "HOME=/custom/home"), 1);
    EXPECT_EQ(has(env, "NEW_ONE=1"), 1);
    bool had_home = std::any_of(plain.begin(), plain.end(), [](const std::string& e) { return e.starts_with("HOME="); });
    EXPECT_EQ(env.size(), plain.size() + (had_home ? 0 : 1));  // one removed, one added, HOME set
    for (const std::string& e : env) EXPECT_FALSE(e.starts_with("HOME=") && e != "HOME=/custom/home");
}

// --- standard error -------------------------------------------------------

TEST(ProcessStderr, PipeMergeAndDiscard) {
    struct Case {
        Stderr_Mode mode;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {Stderr_Mode::Pipe, "a\nc\n", "b\n"},
        {Stderr_Mode::Merge, "a\nb\nc\n", ""},
        {Stderr_Mode::Discard, "a\nc\n", ""},
    };
    const char* script = "echo a; echo b >&2; echo c";
    for (const Case& c : cases) {
        SCOPED_TRACE(to_text(c.mode));
        Process_Options o;
        o.stderr_mode = c.mode;
        auto arena = arena_new();
        Process_Result r = run_sh(*arena, script, o);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.stdout, c.out);
        EXPECT_EQ(r.stderr, c.err);

        Collector col;
        Spawned* s = spawn_sh(col, script, o);
        ASSERT_NE(s, nullptr);
        release(s);
        EXPECT_TRUE(col.ok);
        EXPECT_EQ(col.out, c.out);
        EXPECT_EQ(col.err, c.err);
    }
}

// --- standard input -------------------------------------------------------

std::string random_bytes(usize n) {
    std::mt19937_64 rng(42);
    std::string s(n, '\0');
    for (char& ch : s) ch = static_cast<char>(rng() & 0xff);
    return s;
}

TEST(ProcessStdin, CatRoundTripsLargeInput) {
    std::string input = random_bytes(8 * kMiB + 123);
    auto arena = arena_new();
    Process_Options o;
    o.stdin = input;
    Process_Result r = run_args(*arena, {"cat"}, o);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.stdout == input) << "got " << r.stdout.size() << " bytes";

    Collector col;
    Spawned* s = spawn_args(col, {"cat"}, o);
    ASSERT_NE(s, nullptr);
    input.assign(input.size(), 'x');  // the spawned child got its own copy
    release(s);
    EXPECT_TRUE(col.ok);
    EXPECT_EQ(col.out.size(), r.stdout.size());
    EXPECT_TRUE(col.out == r.stdout);
    EXPECT_LE(col.max_chunk, kProcessChunk);
    EXPECT_EQ(col.late_calls, 0);
}

TEST(ProcessStdin, InputIsClosedUnlessKeptOpen) {
    // timeout exits 124 when cat is still waiting for input after 3 s.
    const char* script = "timeout 3 cat; echo \" rc=$?\"";
    struct Case {
        const char* what;
        std::optional<std::string_view> input;
        bool keep_open;
        const char* want;
    };
    const Case cases[] = {
        {"no input: /dev/null", std::nullopt, false, " rc=0\n"},
        {"empty input", "", false, " rc=0\n"},
        {"input then closed", "abc", false, "abc rc=0\n"},
        {"input kept open", "abc", true, "abc rc=124\n"},
        {"no input, pipe kept open", std::nullopt, true, " rc=124\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Process_Options o;
        o.stdin = c.input;
        o.keep_stdin_open = c.keep_open;
        auto arena = arena_new();
        Process_Result r = run_sh(*arena, script, o);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.stdout, c.want);
    }
}

// The child ends without reading: our writes fail with EPIPE and must
// neither kill this process (SIGPIPE at its default here) nor hang the run.
TEST(ProcessStdin, ChildThatDoesNotReadItsInput) {
    auto old = std::signal(SIGPIPE, SIG_DFL);
    std::string input(10 * kMiB, 'z');
    Process_Options o;
    o.stdin = input;
    auto arena = arena_new();
    Process_Result r = run_sh(*arena, "exit 0", o);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.ok);

    Process_Result partial = run_sh(*arena, "head -c 5; exit 3", o);
    EXPECT_EQ(partial.stdout, "zzzzz");
    EXPECT_EQ(partial.exit_code, 3);

    Collector col;
    Spawned* s = spawn_sh(col, "exit 4", o);
    ASSERT_NE(s, nullptr);
    release(s);
    EXPECT_EQ(col.code, 4);
    std::signal(SIGPIPE, old);
}

// --- output limit ---------------------------------------------------------

TEST(ProcessLimit, KillsPastTheLimitAndKeepsMemoryBounded) {
    struct Case {
        usize written;
        bool killed;
    };
    const Case cases[] = {
        {kMiB, false},
        {kMiB + 1, true},
        {50 * kMiB, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        std::string script = "head -c " + std::to_string(c.written) + " /dev/zero";
        Process_Options o;
        o.max_output = static_cast<i64>(kMiB);
        auto arena = arena_new();
        Process_Result r = run_sh(*arena, script, o);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.killed, c.killed);
        EXPECT_EQ(r.ok, !c.killed);
        if (c.killed) {
            EXPECT_GT(r.stdout.size(), kMiB);
            EXPECT_LE(r.stdout.size(), kMiB + kProcessChunk);
        } else {
            EXPECT_EQ(r.stdout.size(), kMiB);
        }
        if (c.written > 2 * kMiB) {
            EXPECT_EQ(r.exit_code, 1);
        }
    }

    Collector col;
    Process_Options o;
    o.max_output = static_cast<i64>(kMiB);
    Spawned* s = spawn_args(col, {"head", "-c", "52428800", "/dev/zero"}, o);
    ASSERT_NE(s, nullptr);
    release(s);
    EXPECT_FALSE(col.ok);
    EXPECT_EQ(col.code, 1);
    EXPECT_LE(col.out.size(), kMiB + kProcessChunk);
}

// --- process groups -------------------------------------------------------

// Everything the child wrote arrives before its exit is reported, however
// slowly it is taken: here a reader that spends 20 ms on each chunk while a
// large pipe still holds a megabyte when the child exits.
TEST(ProcessDrain, ASlowReaderGetsEveryByteBeforeTheExit) {
    Temp_Dir tmp;
    std::string data = random_bytes(3 * kMiB + 11);
    testkit::write_file(tmp.join("big"), data);
    Collector col;
    col.out_delay = 20ms;
    Process_Options o;
    o.dir = tmp.path();
    o.out_pipe_bytes = kMiB;
    Spawned* s = spawn_sh(col, "cat big; echo done >&2", o);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(col.wait_exit(300s));
    release(s);
    EXPECT_TRUE(col.ok);
    EXPECT_EQ(col.late_calls, 0);
    EXPECT_EQ(col.out.size(), data.size());
    EXPECT_TRUE(col.out == data);
    EXPECT_EQ(col.err, "done\n");
}

// A child that exits leaving a process of its group behind with its output
// pipes: the run ends once the pipes have stayed quiet for the grace, with
// all the child wrote; the leftover lives on unless the caller asked for the
// group to end with the child.
TEST(ProcessDrain, ALeftoverOfTheGroupDoesNotHoldTheRun) {
    auto leftover_of = [](std::string_view out) { return static_cast<pid_t>(std::stol(std::string(out))); };
    const char* script = "sleep 600 & echo $!; echo answer";
    {
        SCOPED_TRACE("_run");
        auto arena = arena_new();
        Process_Result r = run_sh(*arena, script);
        EXPECT_TRUE(r.ok);
        ASSERT_EQ(split(r.stdout, '\n').size(), 2u) << r.stdout;
        EXPECT_EQ(split(r.stdout, '\n')[1], "answer");
        pid_t left = leftover_of(r.stdout);
        EXPECT_TRUE(pid_alive(left)) << "the caller's to end";
        ::kill(left, SIGKILL);
    }
    for (bool end_group : {false, true}) {
        SCOPED_TRACE(end_group ? "spawn, group ended at exit" : "spawn");
        Collector col;
        Process_Options o;
        o.end_group_at_exit = end_group;
        Spawned* s = spawn_sh(col, script, o);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(col.wait_exit()) << "held by the leftover";
        release(s);
        EXPECT_TRUE(col.ok);
        EXPECT_EQ(col.code, 0);
        ASSERT_EQ(split(col.out, '\n').size(), 2u) << col.out;
        EXPECT_EQ(split(col.out, '\n')[1], "answer");
        pid_t left = leftover_of(col.out);
        if (end_group) {
            EXPECT_TRUE(eventually([&] { return !pid_alive(left); }));
        } else {
            EXPECT_TRUE(pid_alive(left));
        }
        ::kill(left, SIGKILL);
    }
}

// The same with leftovers that write without pause, faster than the pipe is
// read, so it is never empty when looked at: the run still ends, complete,
// with the child's exit code and its own output first. The leftovers end
// once nobody reads.
TEST(ProcessDrain, ALeftoverThatKeepsWritingDoesNotHoldTheRun) {
    // The child's line, then only the leftover's, possibly cut short.
    auto child_first = [](std::string_view out) {
        return out.starts_with("first\n") && out.find_first_not_of("y\n", 6) == std::string_view::npos;
    };
    {
        SCOPED_TRACE("_run");
        Temp_Dir tmp;
        Process_Options o;
        o.dir = tmp.path();
        auto arena = arena_new();
        std::atomic<bool> ended{false};
        Process_Result r;
        std::thread runner([&] {
            r = run_sh(*arena, "echo first; yes & echo $! > yes.pid; yes & yes & exit 3", o);
            ended.store(true);
        });
        pid_t left = read_pid_file(tmp.join("yes.pid"));
        // Bounded, so a failure ends the test: the leftover is then ended for it.
        const bool in_time = eventually([&] { return ended.load(); });
        if (!in_time && left > 0) ::kill(left, SIGKILL);
        runner.join();
        EXPECT_TRUE(in_time) << "held by the leftover";
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.killed);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_TRUE(child_first(r.stdout)) << r.stdout.substr(0, 40);
        EXPECT_TRUE(eventually([&] { return !pid_alive(left); }));
    }
    {
        SCOPED_TRACE("spawn");
        Temp_Dir tmp;
        Process_Options o;
        o.dir = tmp.path();
        Collector col;
        col.keep_out = false;
        // A reader that takes its time with each chunk and a pipe with room
        // for a megabyte: however busy the machine, the leftover fills it
        // faster than it is read.
        col.out_delay = 5ms;
        o.out_pipe_bytes = kMiB;
        Spawned* s = spawn_sh(col, "echo first; yes & echo $! > yes.pid; exit 0", o);
        ASSERT_NE(s, nullptr);
        pid_t left = read_pid_file(tmp.join("yes.pid"));
        const bool in_time = col.wait_exit();
        if (!in_time && left > 0) ::kill(left, SIGKILL);
        release(s);
        EXPECT_TRUE(in_time) << "held by the leftover";
        EXPECT_TRUE(col.ok);
        EXPECT_EQ(col.code, 0);
        EXPECT_EQ(col.late_calls, 0);
        EXPECT_TRUE(child_first(col.head)) << col.head;
        EXPECT_TRUE(eventually([&] { return !pid_alive(left); }));
    }
}

TEST(ProcessGroup, KillEndsAGrandchildHoldingThePipe) {
    Collector col;
    Spawned* s = spawn_sh(col, "sleep 1000 & echo $!; wait");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(col.wait_out("\n"));
    pid_t grandchild = static_cast<pid_t>(std::stol(col.out));
    kill(s);
    kill(s);  // a second kill is harmless
    ASSERT_TRUE(col.wait_exit());
    EXPECT_FALSE(col.ok);
    EXPECT_EQ(col.code, 1);
    release(s);
    EXPECT_TRUE(eventually([&] { return !pid_alive(grandchild); }));
}

// A grandchild that left the group with setsid keeps the output pipe open
// for good; the run ends after the grace all the same.
TEST(ProcessGroup, EscapedGrandchildDoesNotHoldTheRun) {
    Temp_Dir tmp;
    Process_Options o;
    o.dir = tmp.path();
    auto arena = arena_new();
    Process_Result r = run_sh(*arena, "setsid sh -c 'echo $$ > escaped.pid; exec sleep 1000' & echo parent", o);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.stdout, "parent\n");
    pid_t escaped = read_pid_file(tmp.join("escaped.pid"));
    ASSERT_GT(escaped, 0);
    EXPECT_TRUE(pid_alive(escaped));  // still holding the pipe when the run ended
    ::kill(escaped, SIGKILL);
}

// The same after a kill, with a holder that sleeps and one that writes
// without pause (so the pipe never goes quiet).
TEST(ProcessGroup, EscapedGrandchildDoesNotHoldAKilledSpawn) {
    for (const char* holder : {"sleep 1000", "yes"}) {
        SCOPED_TRACE(holder);
        Temp_Dir tmp;
        Process_Options o;
        o.dir = tmp.path();
        Collector col;
        col.keep_out = false;
        std::string script = std::string("setsid sh -c 'echo $$ > escaped.pid; exec ") + holder +
                             "' & echo parent; sleep 1000";
        Spawned* s = spawn_sh(col, script, o);
        ASSERT_NE(s, nullptr);
        pid_t escaped = read_pid_file(tmp.join("escaped.pid"));
        ASSERT_GT(escaped, 0);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(col.m);
            return col.out_bytes > 0;
        }));
        kill(s);
        ASSERT_TRUE(col.wait_exit());
        EXPECT_FALSE(col.ok);
        EXPECT_EQ(col.code, 1);
        release(s);
        ::kill(escaped, SIGKILL);
    }
}

// --- spawn ----------------------------------------------------------------

// A run whose output is handed over as it comes keeps none of it: every
// byte reaches the callback in order, on the calling thread, and standard
// error is still collected.
TEST(ProcessRun, OutputHandedOverAsItComesIsNotKept) {
    Temp_Dir tmp;
    const std::string data = random_bytes(3 * kMiB + 7);
    testkit::write_file(tmp.join("big"), data);
    struct Seen {
        std::string out;
        usize max_chunk = 0;
        std::thread::id thread;
        bool elsewhere = false;
    } seen{.thread = std::this_thread::get_id()};
    Process_Options o;
    o.dir = tmp.path();
    o.on_stdout = [](void* user, std::string_view chunk) {
        auto* s = static_cast<Seen*>(user);
        s->out.append(chunk);
        s->max_chunk = std::max(s->max_chunk, chunk.size());
        s->elsewhere = s->elsewhere || std::this_thread::get_id() != s->thread;
    };
    o.on_stdout_user = &seen;
    auto arena = arena_new();
    Process_Result r = run_sh(*arena, "cat big; echo done >&2", o);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(seen.out == data);
    EXPECT_LE(seen.max_chunk, kProcessChunk);
    EXPECT_FALSE(seen.elsewhere);
    EXPECT_TRUE(r.stdout.empty());
    EXPECT_EQ(r.stderr, "done\n");
}

TEST(ProcessSpawn, ChunksArriveInOrderBeforeTheExit) {
    Temp_Dir tmp;
    std::string data = random_bytes(3 * kMiB + 7);
    testkit::write_file(tmp.join("big"), data);
    Collector col;
    Process_Options o;
    o.dir = tmp.path();
    Spawned* s = spawn_sh(col, "cat big; echo done >&2; exit 5", o);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(col.wait_exit());
    release(s);
    EXPECT_EQ(col.exit_calls, 1);
    EXPECT_EQ(col.late_calls, 0);
    EXPECT_LE(col.max_chunk, kProcessChunk);
    EXPECT_TRUE(col.out == data);
    EXPECT_EQ(col.err, "done\n");
    EXPECT_EQ(col.code, 5);
    EXPECT_FALSE(col.ok);
}

TEST(ProcessSpawn, MissingCallbacksOnlyDrain) {
    Spawned* s = _spawn({.args = sh_args("head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2")}, {});
    ASSERT_NE(s, nullptr);
    release(s);  // would hang if a full pipe were left unread
}

TEST(ProcessSpawn, KillAfterExitChangesNothing) {
    Collector col;
    Spawned* s = spawn_args(col, {"true"});
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(col.wait_exit());
    kill(s);
    release(s);
    EXPECT_TRUE(col.ok);
    EXPECT_EQ(col.code, 0);
    EXPECT_EQ(col.exit_calls, 1);
    release(nullptr);
}

TEST(ProcessSpawn, ReleaseWaitsForTheExitCallback) {
    Collector col;
    Spawned* s = spawn_sh(col, "sleep 0.3; echo late");
    ASSERT_NE(s, nullptr);
    release(s);
    EXPECT_EQ(col.exit_calls, 1);
    EXPECT_EQ(col.out, "late\n");
}

TEST(ProcessSpawn, DetachedChildHasNoOutputPipes) {
    Collector col;
    Process_Options o;
    o.detached = true;
    Spawned* s = spawn_sh(col, "echo out; echo err >&2; exit 4", o);
    ASSERT_NE(s, nullptr);
    release(s);
    EXPECT_EQ(col.out, "");
    EXPECT_EQ(col.err, "");
    EXPECT_EQ(col.code, 4);
}

// Kernels without pidfds watch the exit from a thread; keep that path honest.
TEST(ProcessSpawn, ExitThreadFallback) {
    process_debug_force_exit_thread(true);
    auto arena = arena_new();
    Process_Result r = run_sh(*arena, "echo hi; exit 3");
    EXPECT_EQ(r.stdout, "hi\n");
    EXPECT_EQ(r.exit_code, 3);

    Collector col;
    Spawned* s = spawn_sh(col, "sleep 1000 & echo go; wait");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(col.wait_out("go"));
    kill(s);
    release(s);
    EXPECT_FALSE(col.ok);
    EXPECT_EQ(col.code, 1);
    process_debug_force_exit_thread(false);
}

TEST(ProcessSpawn, ConcurrentStartsLeakNoDescriptors) {
    // The first run starts the reaper of adopted orphans, which keeps one
    // descriptor for the program's life: counted once, before the runs.
    {
        auto arena = arena_new();
        ASSERT_TRUE(run_args(*arena, {"true"}).ok);
    }
    int before = open_fd_count();
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto arena = arena_new();
                std::string want = std::to_string(t * 100 + i);
                Process_Options o;
                o.stdin = want;
                Process_Result r = run_args(*arena, {"cat"}, o);
                if (!r.ok || r.stdout != want) ++bad;
                Collector col;
                Spawned* s = spawn_args(col, {"cat"}, o);
                if (!s) {
                    ++bad;
                    continue;
                }
                release(s);
                if (!col.ok || col.out != want) ++bad;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(open_fd_count(), before);
}

// What a child holds open: the standard three and the run's mark, and none
// of the descriptors this program has open without closing them on exec (a
// library's file), below the mark's number or above it, however the
// standard three are wired; a detached child has no mark.
TEST(ProcessSpawn, AChildHoldsTheStandardThreeAndTheMarkAlone) {
    const int low = ::open("/dev/null", O_RDONLY);
    const int high = ::fcntl(low, F_DUPFD, kProcessMarkFd + 10);
    ASSERT_GE(low, 3);
    ASSERT_LT(low, kProcessMarkFd);
    ASSERT_GT(high, kProcessMarkFd);
    struct Wiring {
        const char* what;
        bool input;
        Stderr_Mode err;
        bool detached;
    };
    const Wiring wirings[] = {
        {"no input, standard error piped", false, Stderr_Mode::Pipe, false},
        {"input piped, standard error joining the output", true, Stderr_Mode::Merge, false},
        {"input piped, standard error discarded", true, Stderr_Mode::Discard, false},
        {"detached", false, Stderr_Mode::Pipe, true},
    };
    for (const Wiring& w : wirings) {
        SCOPED_TRACE(w.what);
        Temp_Dir tmp;
        Process_Options o;
        o.dir = tmp.path();
        o.stderr_mode = w.err;
        o.detached = w.detached;
        if (w.input) {
            o.stdin = "";
            o.keep_stdin_open = true;
        }
        Collector col;
        Spawned* s = spawn_sh(col, "echo $$ > pid; exec sleep 60", o);
        ASSERT_NE(s, nullptr);
        const pid_t pid = read_pid_file(tmp.join("pid"));
        std::vector<int> want = {0, 1, 2};
        if (!w.detached) want.push_back(kProcessMarkFd);
        // What the shell and sleep open for a moment as they start (a
        // redirection, the locale) goes; what it was given stays.
        std::vector<int> fds;
        eventually([&] {
            fds.clear();
            const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
            if (DIR* d = ::opendir(dir.c_str())) {
                while (dirent* e = ::readdir(d))
                    if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
                ::closedir(d);
            }
            std::sort(fds.begin(), fds.end());
            return testkit::command_line(pid).starts_with("sleep") && fds == want;
        });
        EXPECT_EQ(fds, want);
        kill(s);
        EXPECT_TRUE(col.wait_exit());
        release(s);
    }
    ::close(low);
    ::close(high);
}

// The mark is one pipe for every process of a run, open for reading only,
// with nothing that could write to it: a read gives end of file at once and
// a write fails.
TEST(ProcessSpawn, TheMarkIsAPipeNothingWritesTo) {
    const std::string mark = std::to_string(kProcessMarkFd);
    auto arena = arena_new();
    Process_Result r = run_args(*arena, {"bash", "-c",
                                         "readlink /proc/self/fd/" + mark + "; sh -c 'readlink /proc/self/fd/" + mark +
                                             "'; read -r x <&" + mark + "; echo \"read $?\"; echo x 2>/dev/null >&" +
                                             mark + "; echo \"write $?\""});
    ASSERT_TRUE(r.ok) << r.stderr;
    const std::vector<std::string> lines = split(r.stdout, '\n');
    ASSERT_GE(lines.size(), 4u) << r.stdout;
    EXPECT_TRUE(lines[0].starts_with("pipe:[")) << lines[0];
    EXPECT_EQ(lines[1], lines[0]) << "the run's processes hold different marks";
    EXPECT_EQ(lines[2], "read 1") << "a read of the mark did not end at once";
    EXPECT_EQ(lines[3], "write 1") << "the mark could be written to";
}

// --- terminate ------------------------------------------------------------

// SIGTERM first, so a child can clean up; SIGKILL to the whole group only
// once the grace is over. The loop sleeps in poll without a time-out while
// nothing happens, so the deadline must wake it.
TEST(ProcessTerminate, TermFirstAndKillOnlyAfterTheGrace) {
    {
        SCOPED_TRACE("exits on TERM: cleans up, long before the grace");
        Temp_Dir tmp;
        Process_Options o;
        o.dir = tmp.path();
        Collector col;
        Spawned* s = spawn_sh(col, "trap 'echo cleaned > done; exit 0' TERM; echo ready; while :; do sleep 1; done", o);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(col.wait_out("ready"));
        terminate(s, 600000);
        ASSERT_TRUE(col.wait_exit(60s));
        release(s);
        EXPECT_EQ(testkit::read_file(tmp.join("done")), "cleaned\n");
        EXPECT_FALSE(col.ok) << "we ended it";
        EXPECT_EQ(col.exit_calls, 1);
    }
    {
        SCOPED_TRACE("survives TERM: it and its group go at the deadline");
        Collector col;
        Spawned* s =
            spawn_sh(col, "trap 'echo term' TERM; (trap '' TERM; exec sleep 1000) & echo $!; while :; do wait; done");
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(col.wait_out("\n"));
        pid_t grandchild = static_cast<pid_t>(std::stol(col.out));
        // The shell says it got TERM only once it runs again: the program's
        // own grace leaves it the time a busy machine may take for that.
        terminate(s, kProcessEndGraceMs);
        ASSERT_TRUE(col.wait_out("term")) << "TERM reached the child";
        ASSERT_TRUE(col.wait_exit(60s)) << "no KILL after the grace";
        EXPECT_FALSE(col.ok);
        EXPECT_EQ(col.code, 1);
        EXPECT_TRUE(eventually([&] { return !pid_alive(grandchild); }));
        terminate(s, 300);  // after the exit: nothing happens
        release(s);
    }
    {
        SCOPED_TRACE("ignores TERM and stays silent: only the deadline wakes the loop");
        Collector col;
        Spawned* s = spawn_sh(col, "trap '' TERM; echo ready; exec sleep 1000");
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(col.wait_out("ready"));
        std::thread other([&] { terminate(s, 200); });
        other.join();
        bool ended = col.wait_exit(60s);
        if (!ended) kill(s);
        release(s);
        EXPECT_TRUE(ended);
        EXPECT_EQ(col.exit_calls, 1);
        EXPECT_EQ(col.code, 1);
    }
    terminate(nullptr, 100);
}

// --- stall limit ----------------------------------------------------------

// A child whose output stays silent for the limit has stalled: its group is
// ended (TERM first, so it can clean up) and the run says so. Output, on
// either stream, starts the limit afresh.
TEST(ProcessStall, ASilentChildIsEndedAndOneThatTalksIsNot) {
    {
        SCOPED_TRACE("spawn: silent after its first line");
        Temp_Dir tmp;
        Process_Options o;
        o.dir = tmp.path();
        o.stall_ms = 300;
        Collector col;
        Spawned* s = spawn_sh(col, "trap 'echo cleaned > done; exit 9' TERM; echo ready; sleep 1000 & wait", o);
        ASSERT_NE(s, nullptr);
        const bool ended = col.wait_exit();
        if (!ended) kill(s);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(process_stalled(s));
        release(s);
        EXPECT_FALSE(col.ok);
        EXPECT_EQ(col.out, "ready\n");
        EXPECT_EQ(testkit::read_file(tmp.join("done")), "cleaned\n") << "TERM came first";
    }
    {
        SCOPED_TRACE("_run: silent from the start, TERM ignored");
        auto arena = arena_new();
        Process_Options o;
        o.stall_ms = 300;
        Process_Result r = run_sh(*arena, "trap '' TERM; exec sleep 1000", o);
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.stalled);
        EXPECT_TRUE(r.killed);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.exit_code, 1);
    }
    {
        SCOPED_TRACE("talks on standard error for longer than the limit");
        auto arena = arena_new();
        Process_Options o;
        o.stall_ms = 2000;
        Process_Result r =
            run_sh(*arena, "i=0; while [ $i -lt 40 ]; do echo $i >&2; sleep 0.1; i=$((i+1)); done; echo end", o);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.stalled);
        EXPECT_EQ(r.stdout, "end\n");
    }
    Collector col;
    Spawned* s = spawn_args(col, {"true"});
    ASSERT_TRUE(col.wait_exit());
    EXPECT_FALSE(process_stalled(s)) << "no limit, no stall";
    release(s);
    EXPECT_FALSE(process_stalled(nullptr));
}

// The judges of silence below see the group through these; each test that
// uses one sets what it looks for first.
std::mutex g_judge_lock;
std::string g_local_step;            // a member with this name pauses the limit
std::vector<std::string> g_seen;     // "name parent-is-child" of each look's members
pid_t g_judged_child = 0;
bool g_step_started = false;         // the local step has been seen

// Counts silence only once the local step has run: before it, the shell
// that starts it is silent for as long as the machine keeps it waiting.
bool waits_unless_local_step(std::span<const Process_Member> members) {
    std::lock_guard<std::mutex> g(g_judge_lock);
    g_seen.clear();
    for (const Process_Member& m : members) {
        g_seen.push_back(std::string(m.name) + (m.parent == g_judged_child ? " child" : "") +
                         (m.exe.starts_with("/") ? " exe" : "") +
                         (m.args.empty() ? "" : " " + std::string(m.args.back())));
        if (m.name == g_local_step) {
            g_step_started = true;
            return false;
        }
    }
    return g_step_started;
}

bool always_waits(std::span<const Process_Member>) { return true; }

// With a judge, only silence it counts ends the child: a process of the
// child's doing work of its own (a hook, say) holds the limit for as long as
// it runs, however long that is, also when it left the child's process
// group (under `timeout`) or session (`setsid`); the same silence ends a
// child the judge counts.
TEST(ProcessStall, OnlySilenceTheJudgeCountsEndsTheChild) {
    for (const char* how : {"./local-step", "timeout 600 ./local-step", "setsid ./local-step"}) {
        SCOPED_TRACE(how);
        Temp_Dir tmp;
        const std::string step = tmp.join("local-step");
        testkit::write_file(step, "#!/bin/sh\necho running > started\nwhile [ ! -f release ]; do sleep 0.05; done\n");
        ASSERT_EQ(::chmod(step.c_str(), 0755), 0);
        {
            std::lock_guard<std::mutex> g(g_judge_lock);
            g_local_step = "local-step";
            g_step_started = false;
        }
        Process_Options o;
        o.dir = tmp.path();
        o.stall_ms = 400;
        o.stall_counts = waits_unless_local_step;
        Collector busy;
        Spawned* s = spawn_sh(busy, std::string("echo $$ > child.pid; ") + how + "; echo done", o);
        ASSERT_NE(s, nullptr);
        const pid_t child = read_pid_file(tmp.join("child.pid"));
        {
            std::lock_guard<std::mutex> g(g_judge_lock);
            g_judged_child = child;
        }
        ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join("started")); }));

        // The clock of the test: the same limit, counted from now on, ends a
        // child whose silence counts.
        Collector control;
        Process_Options co;
        co.stall_ms = 400;
        co.stall_counts = always_waits;
        Spawned* clock = spawn_args(control, {"sleep", "1000"}, co);
        ASSERT_NE(clock, nullptr);
        ASSERT_TRUE(control.wait_exit());
        EXPECT_TRUE(process_stalled(clock));
        release(clock);

        {
            std::lock_guard<std::mutex> g(g_judge_lock);
            auto local = std::find_if(g_seen.begin(), g_seen.end(),
                                      [](const std::string& m) { return m.starts_with("local-step"); });
            ASSERT_NE(local, g_seen.end()) << "the judge sees what the child runs, in whatever group";
            EXPECT_NE(local->find(" exe "), std::string::npos) << *local << ": with its program file";
            if (std::string_view(how) == "./local-step")
                EXPECT_TRUE(local->starts_with("local-step child")) << "with its parent";
        }
        testkit::write_file(tmp.join("release"), "");
        const bool ended = busy.wait_exit();
        if (!ended) kill(s);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(process_stalled(s));
        release(s);
        EXPECT_TRUE(busy.ok);
        EXPECT_EQ(busy.out, "done\n");
    }
}

// --- stopping a synchronous run --------------------------------------------

// Another thread ends a run through its stop: TERM first, so the child
// cleans up; once asked, the stop refuses new runs until it is reset.
TEST(ProcessStop, EndsTheRunningRunAndRefusesNewOnesUntilReset) {
    Temp_Dir tmp;
    Process_Stop stop;
    Process_Result r;
    std::thread runner([&] {
        auto arena = arena_new();
        Process_Options o;
        o.dir = tmp.path();
        o.stop = &stop;
        r = run_sh(*arena, "trap 'echo cleaned > done; exit 7' TERM; echo up > ready; while :; do sleep 0.05; done", o);
        // The arena goes with the thread; only the flags are looked at.
        r.stdout = r.stderr = {};
    });
    ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join("ready")); }));
    process_stop(&stop);
    runner.join();
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.killed);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(testkit::read_file(tmp.join("done")), "cleaned\n") << "TERM came first";

    auto arena = arena_new();
    Process_Options o;
    o.stop = &stop;
    Process_Result refused = run_args(*arena, {"true"}, o);
    EXPECT_FALSE(refused.started);
    EXPECT_EQ(refused.error, kProcessStoppedError);
    process_stop_reset(&stop);
    EXPECT_TRUE(run_args(*arena, {"true"}, o).ok);
    process_stop(nullptr);
    process_stop_reset(nullptr);
}

// --- what ending a child leaves -------------------------------------------------

// What a child starts may leave its process group or session, lose its
// parent, or ignore SIGTERM; the worker of each case below does all it can
// to survive (it ignores SIGTERM) and writes its pid to worker.pid before
// the child is ended. Whichever way the child is ended, the run is over
// only once none of it runs: nothing is left among our descendants and what
// was re-parented to us. A worker that detached itself before the end (in a
// session of its own, its parent gone) is no longer the run's: it alone is
// left running, as a shell leaves it.
struct Escape {
    const char* what;
    const char* script;
    const char* ready;  // the file that says the child is ready to be ended
    bool on_term = false;  // the worker starts only when the child is asked to end
    bool detached_before = false;  // the worker left the run before its end
};
const Escape kEscapes[] = {
    {"in the child's group", "./worker & wait", "worker.pid"},
    {"in a group of its own, under timeout", "timeout 600 ./worker & wait", "worker.pid"},
    {"in a session of its own", "setsid ./worker & wait", "worker.pid"},
    {"in a session of its own, its parent gone before the end", "(setsid ./worker &); while :; do sleep 1; done",
     "worker.pid", false, true},
    {"started as the child is asked to end",
     "trap 'setsid ./worker & while [ ! -s worker.pid ]; do :; done; exit 0' TERM; touch ready; "
     "while :; do sleep 1; done",
     "ready", true},
};

void write_worker(const Temp_Dir& tmp) {
    const std::string worker = tmp.join("worker");
    testkit::write_file(worker, "#!/bin/sh\ntrap '' TERM\necho $$ > worker.pid.new\nmv worker.pid.new worker.pid\n"
                                "exec sleep 600\n");
    ASSERT_EQ(::chmod(worker.c_str(), 0755), 0);
}

// Checks what the end left, once the run says it is over (the worker alone
// when it detached itself before); ends what was left, so one failure does
// not spill into the next case.
void expect_nothing_left(const Temp_Dir& tmp, const std::vector<int>& before, bool worker_left = false) {
    const pid_t worker = read_pid_file(tmp.join("worker.pid"));
    ASSERT_GT(worker, 0);
    if (worker_left) {
        EXPECT_TRUE(pid_alive(worker)) << "the worker had detached itself before the end";
    } else {
        EXPECT_FALSE(pid_alive(worker)) << "the worker outlived the end of its run";
    }
    std::vector<int> left = testkit::live_descendants(::getpid());
    std::erase_if(left, [&](int pid) {
        return std::find(before.begin(), before.end(), pid) != before.end() || (worker_left && pid == worker);
    });
    EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left[0];
    if (pid_alive(worker)) ::kill(worker, SIGKILL);
    for (int pid : left) ::kill(pid, SIGKILL);
}

TEST(ProcessEnd, NothingTheChildStartedOutlivesTheEnd) {
    for (const Escape& e : kEscapes) {
        SCOPED_TRACE(e.what);
        {
            SCOPED_TRACE("a stopped run");
            Temp_Dir tmp;
            write_worker(tmp);
            const std::vector<int> before = testkit::live_descendants(::getpid());
            Process_Stop stop;
            Process_Result r;
            std::thread runner([&] {
                auto arena = arena_new();
                Process_Options o;
                o.dir = tmp.path();
                o.stop = &stop;
                r = run_sh(*arena, e.script, o);
                r.stdout = r.stderr = {};
            });
            ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join(e.ready)); }));
            if (e.on_term) {
                // The grace lasts until the worker has started, however late
                // a busy machine runs the trap; then it is over at once.
                process_stop(&stop, 600000);
                ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join("worker.pid")); }));
                process_stop(&stop, 0);
            } else {
                process_stop(&stop, 300);
            }
            runner.join();
            EXPECT_TRUE(r.killed);
            expect_nothing_left(tmp, before, e.detached_before);
        }
        for (bool terminated : {true, false}) {
            if (!terminated && e.on_term) continue;  // no SIGTERM: nothing starts it
            SCOPED_TRACE(terminated ? "a terminated spawn" : "a killed spawn");
            Temp_Dir tmp;
            write_worker(tmp);
            const std::vector<int> before = testkit::live_descendants(::getpid());
            Process_Options o;
            o.dir = tmp.path();
            Collector col;
            Spawned* s = spawn_sh(col, e.script, o);
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join(e.ready)); }));
            if (e.on_term) {
                terminate(s, 600000);  // as above
                ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join("worker.pid")); }));
                kill(s);
            } else if (terminated) {
                terminate(s, 300);
            } else {
                kill(s);
            }
            ASSERT_TRUE(col.wait_exit());
            EXPECT_FALSE(col.ok);
            expect_nothing_left(tmp, before, e.detached_before);
            release(s);
        }
    }
}

// What left the child's group (under `timeout`, in a session of its own) is
// asked to end as the group is, SIGTERM first, so it can clean up: with a
// grace far longer than the test, the run is over once it has. As it ends it
// still writes to the output it shares with the child, which has exited by
// then (for a good while: longer than the runner reads on after an ended
// child), and that does not end it before it has cleaned up.
TEST(ProcessEnd, WhatLeftTheGroupIsAskedToEndFirst) {
    for (const char* how : {"timeout 600", "setsid"}) {
        SCOPED_TRACE(how);
        Temp_Dir tmp;
        const std::string cleaner = tmp.join("cleaner");
        // $1 is the child; field 3 of its stat is its state, Z once it has exited.
        testkit::write_file(cleaner, "#!/bin/sh\n"
                                     "trap 'while [ \"$(cut -d\" \" -f3 /proc/$1/stat)\" != Z ]; do sleep 0.05; done; "
                                     "i=0; while [ $i -lt 40 ]; do echo ending >&2; sleep 0.05; i=$((i+1)); done; "
                                     "echo cleaned > cleaned; exit 0' TERM\n"
                                     "echo $$ > cleaner.pid\n"
                                     "while :; do sleep 0.1; done\n");
        ASSERT_EQ(::chmod(cleaner.c_str(), 0755), 0);
        Process_Options o;
        o.dir = tmp.path();
        Collector col;
        Spawned* s = spawn_sh(col, std::string(how) + " ./cleaner $$ & wait", o);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join("cleaner.pid")); }));
        terminate(s, 600000);
        const bool ended = col.wait_exit();
        if (!ended) kill(s);
        EXPECT_TRUE(ended) << "what left the group was never asked";
        if (!ended) col.wait_exit();
        EXPECT_EQ(testkit::read_file(tmp.join("cleaned")), "cleaned\n");
        release(s);
    }
}

// Two runs side by side, each with a worker that left its session and lost
// its parent before either run ended: ending either leaves both workers,
// which detached themselves before the end, and ends the run itself.
TEST(ProcessEnd, EndingARunLeavesWhatDetachedFromEitherRun) {
    const char* script = "(setsid ./worker &); while :; do sleep 1; done";
    Temp_Dir first_dir, second_dir;
    write_worker(first_dir);
    write_worker(second_dir);
    const std::vector<int> before = testkit::live_descendants(::getpid());
    Process_Options o;
    o.dir = first_dir.path();
    Collector first_col, second_col;
    Spawned* first = spawn_sh(first_col, script, o);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(eventually([&] { return testkit::file_exists(first_dir.join("worker.pid")); }));
    o.dir = second_dir.path();
    Spawned* second = spawn_sh(second_col, script, o);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(eventually([&] { return testkit::file_exists(second_dir.join("worker.pid")); }));
    const pid_t first_worker = read_pid_file(first_dir.join("worker.pid"));
    const pid_t second_worker = read_pid_file(second_dir.join("worker.pid"));

    terminate(first, 300);
    ASSERT_TRUE(first_col.wait_exit());
    EXPECT_TRUE(pid_alive(first_worker)) << "its own worker, detached before the end, was ended";
    EXPECT_TRUE(pid_alive(second_worker)) << "the other run's worker was ended";
    terminate(second, 300);
    ASSERT_TRUE(second_col.wait_exit());
    EXPECT_TRUE(pid_alive(second_worker)) << "its own worker, detached before the end, was ended";
    std::vector<int> left = testkit::live_descendants(::getpid());
    std::erase_if(left, [&](int pid) {
        return std::find(before.begin(), before.end(), pid) != before.end() || pid == first_worker ||
               pid == second_worker;
    });
    EXPECT_TRUE(left.empty()) << testkit::listed(left);
    for (int pid : left) ::kill(pid, SIGKILL);
    ::kill(first_worker, SIGKILL);
    ::kill(second_worker, SIGKILL);
    release(first);
    release(second);
}

// The stop a thread sets is the stop of every run on it that names none of
// its own (a job's git, wherever in the job it runs); a run that names one
// keeps it, and other threads are not touched.
TEST(ProcessStop, AThreadsStopServesTheRunsThatNameNone) {
    Temp_Dir tmp;
    Process_Stop stop, own;
    Process_Result r, named, later;
    std::thread runner([&] {
        process_set_thread_stop(&stop);
        auto arena = arena_new();
        Process_Options o;
        o.dir = tmp.path();
        r = run_sh(*arena, "echo up > ready; while :; do sleep 0.05; done", o);
        later = run_args(*arena, {"true"});
        Process_Options with_own;
        with_own.stop = &own;
        named = run_args(*arena, {"true"}, with_own);
        process_set_thread_stop(nullptr);
        r.stdout = r.stderr = later.stdout = later.stderr = named.stdout = named.stderr = {};
    });
    ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join("ready")); }));
    auto arena = arena_new();
    EXPECT_TRUE(run_args(*arena, {"true"}).ok) << "this thread has no stop";
    process_stop(&stop);
    runner.join();
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.killed);
    EXPECT_FALSE(later.started);
    EXPECT_EQ(later.error, kProcessStoppedError);
    EXPECT_TRUE(named.ok) << "a run with a stop of its own answers to that one";
}

// --- what a run owns ---------------------------------------------------------

// A process as /proc shows it now, told from one that took its pid since by
// its start time; all zero once it has gone.
struct Proc_Key {
    pid_t pid = 0;
    u64 start = 0;  // clock ticks from boot to its start
};

struct Proc_Now {
    u64 start = 0;
    char state = 0;  // 'Z' for a zombie
    pid_t parent = 0;
};

Proc_Now proc_now(pid_t pid) {
    Proc_Now now;
    // Read with plain calls: a process reaped between the open and the read
    // fails the read, which a stream would throw for.
    std::string stat;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) stat.assign(buf, static_cast<usize>(n));
        ::close(fd);
    }
    // The program's name may hold blanks and parentheses: it ends at the last ')'.
    const usize close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return now;
    long parent = 0;
    unsigned long long start = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 2,
                    "%c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                    &parent, &start) != 3)
        return now;
    return {start, state, static_cast<pid_t>(parent)};
}

Proc_Key key_of(pid_t pid) { return {pid, proc_now(pid).start}; }

// Whether the very process still runs (a zombie does not).
bool still_runs(const Proc_Key& key) {
    const Proc_Now now = proc_now(key.pid);
    return key.start != 0 && now.start == key.start && now.state != 'Z' && now.state != 'X' && now.state != 0;
}

std::vector<Proc_Key> keys_of(const std::vector<int>& pids) {
    std::vector<Proc_Key> keys;
    for (int pid : pids) keys.push_back(key_of(pid));
    return keys;
}

void end_all(const std::vector<Proc_Key>& keys) {
    for (const Proc_Key& k : keys)
        if (still_runs(k)) ::kill(k.pid, SIGKILL);
}

// How a live run is ended in the cases below.
enum class End_How { Terminate, Kill, Stop, Stall };

const char* to_text(End_How how) {
    switch (how) {
        case End_How::Terminate: return "terminate";
        case End_How::Kill: return "kill";
        case End_How::Stop: return "stop";
        case End_How::Stall: return "stall limit";
    }
    return "?";
}

std::atomic<bool> g_silence_counts{false};
bool counts_once_told(std::span<const Process_Member>) { return g_silence_counts.load(); }

// A run that waits at a FIFO until it is ended in the way asked for; its
// pid is in a.pid once it waits.
struct Waiting_Run {
    End_How how;
    Process_Stop stop;
    Collector col;
    Spawned* spawned = nullptr;
    std::thread runner;
    Process_Result result;

    Waiting_Run(End_How how, const Temp_Dir& tmp) : how(how) {
        g_silence_counts = false;
        Process_Options o;
        o.dir = tmp.path();
        const char* script = "echo $$ > a.pid; read x < gate";
        if (how == End_How::Stop) {
            runner = std::thread([this, o, script]() mutable {
                auto arena = arena_new();
                o.stop = &stop;
                result = run_sh(*arena, script, o);
                result.stdout = result.stderr = {};
            });
        } else {
            if (how == End_How::Stall) {
                o.stall_ms = 300;
                o.stall_counts = counts_once_told;
            }
            spawned = spawn_sh(col, script, o);
        }
        read_pid_file(tmp.join("a.pid"));
    }

    // Ends the run and waits until it says it has ended; false when it did not.
    bool end() {
        switch (how) {
            case End_How::Terminate: terminate(spawned, 300); break;
            case End_How::Kill: kill(spawned); break;
            case End_How::Stop: process_stop(&stop, 300); break;
            case End_How::Stall: g_silence_counts = true; break;
        }
        if (how == End_How::Stop) {
            runner.join();
            return result.killed;
        }
        const bool ended = col.wait_exit();
        if (!ended) kill(spawned);
        release(spawned);
        spawned = nullptr;
        return ended && !col.ok && (how != End_How::Stall || col.exit_calls == 1);
    }
};

// What a finished run left behind (a background job, a process in a session
// of its own, git's credential cache) is none of another run's: ending a run
// that was live all along, in any way, leaves it running.
TEST(ProcessOwnership, WhatAFinishedRunLeftOutlivesTheEndOfAnother) {
    Temp_Dir tmp;
    const std::string cache = tmp.join("cache");
    ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);  // git's cache wants a private folder
    struct Leftover {
        const char* what;
        std::string script;
    };
    const Leftover leftovers[] = {
        {"a background job", "sleep 60 >/dev/null 2>&1 &"},
        {"a process in a session of its own", "setsid -f sleep 60 >/dev/null 2>&1"},
        {"git's credential cache",
         "printf 'protocol=https\\nhost=example.com\\nusername=u\\npassword=p\\n\\n' | git -c credential.helper='cache "
         "--socket=" + cache + "/sock' credential approve"},
    };
    for (const Leftover& l : leftovers)
        for (End_How how : {End_How::Terminate, End_How::Kill, End_How::Stop, End_How::Stall}) {
            SCOPED_TRACE(std::string(l.what) + ", another run ended by " + to_text(how));
            testkit::Fifo_Gate gate(tmp.join("gate"));
            ::unlink(tmp.join("a.pid").c_str());
            Waiting_Run live(how, tmp);
            const std::vector<int> before = testkit::live_descendants(::getpid());
            auto arena = arena_new();
            Process_Options o;
            o.dir = tmp.path();
            ASSERT_TRUE(run_sh(*arena, l.script, o).ok);
            const std::vector<Proc_Key> left = keys_of(testkit::new_descendants(before));
            ASSERT_FALSE(left.empty()) << "the finished run left nothing";

            EXPECT_TRUE(live.end()) << "the live run was not ended";
            for (const Proc_Key& k : left)
                EXPECT_TRUE(still_runs(k)) << k.pid << " was ended with the other run";
            end_all(left);
        }
}

// The judge of a run's silence sees what the run runs; this one notes when
// it has seen a `sleep` among it.
std::string g_saw_sleep;  // under g_judge_lock: the file it makes then
bool notes_a_sleep(std::span<const Process_Member> members) {
    std::lock_guard<std::mutex> g(g_judge_lock);
    for (const Process_Member& m : members)
        if (m.name == "sleep") testkit::write_file(g_saw_sleep, "");
    return false;
}

// What a run's hook left behind while the run went on (a background job in
// the run's own group, though the run's judge saw it while the hook lived; a
// process in a session of its own) detached itself before the end: ending
// the run leaves it running, as a shell would.
TEST(ProcessOwnership, WhatDetachedBeforeTheEndIsLeftRunning) {
    for (End_How how : {End_How::Terminate, End_How::Kill}) {
        SCOPED_TRACE(to_text(how));
        Temp_Dir tmp;
        testkit::Fifo_Gate gate(tmp.join("gate"));
        testkit::write_file(tmp.join("hook"), "#!/bin/sh\n"
                                              "sleep 60 >/dev/null 2>&1 & echo $! > job.pid\n"
                                              "setsid -f sh -c 'echo $$ > own.pid; exec sleep 60' >/dev/null 2>&1\n"
                                              "while [ ! -f seen ]; do sleep 0.05; done\n");
        ASSERT_EQ(::chmod(tmp.join("hook").c_str(), 0755), 0);
        {
            std::lock_guard<std::mutex> g(g_judge_lock);
            g_saw_sleep = tmp.join("seen");
        }
        Process_Options o;
        o.dir = tmp.path();
        o.stall_ms = 600000;
        o.stall_counts = notes_a_sleep;
        Collector col;
        Spawned* s = spawn_sh(col, "./hook; echo $$ > a.pid; read x < gate", o);
        ASSERT_NE(s, nullptr);
        read_pid_file(tmp.join("a.pid"));  // the hook has gone
        const std::vector<Proc_Key> left = {key_of(read_pid_file(tmp.join("job.pid"))),
                                            key_of(read_pid_file(tmp.join("own.pid")))};
        if (how == End_How::Terminate) terminate(s, 300);
        else kill(s);
        const bool ended = col.wait_exit();
        if (!ended) kill(s);
        release(s);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(still_runs(left[0])) << "the hook's background job was ended";
        EXPECT_TRUE(still_runs(left[1])) << "the hook's process in a session of its own was ended";
        end_all(left);
    }
}

// What the run's tree leaves while it is being ended is still the run's,
// however it goes: a hook whose trap of SIGTERM starts a process and exits
// at once, the process in the hook's session, in a session of its own, or
// behind a double fork. The run is over only once none of it runs.
TEST(ProcessOwnership, WhatTheTreeLeavesWhileItIsEndedIsEnded) {
    const char* started[] = {
        "sleep 60 >/dev/null 2>&1 &",
        "setsid sleep 60 >/dev/null 2>&1 &",
        "setsid -f sleep 60 >/dev/null 2>&1",
        "(setsid sleep 60 >/dev/null 2>&1 &)",
    };
    for (const char* what : started)
        for (End_How how : {End_How::Terminate, End_How::Stop}) {
            SCOPED_TRACE(std::string(what) + ", ended by " + to_text(how));
            Temp_Dir tmp;
            testkit::write_file(tmp.join("hook"), std::string("#!/bin/sh\ntrap '") + what +
                                                      "\nexit 0' TERM\ntouch ready\nwhile :; do sleep 0.1; done\n");
            ASSERT_EQ(::chmod(tmp.join("hook").c_str(), 0755), 0);
            const std::vector<int> before = testkit::live_descendants(::getpid());
            Process_Options o;
            o.dir = tmp.path();
            const char* script = "./hook; echo after";
            bool ended = false;
            if (how == End_How::Stop) {
                Process_Stop stop;
                Process_Result r;
                std::atomic<bool> returned{false};
                std::thread runner([&] {
                    auto arena = arena_new();
                    Process_Options so = o;
                    so.stop = &stop;
                    r = run_sh(*arena, script, so);
                    r.stdout = r.stderr = {};
                    returned = true;
                });
                ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join("ready")); }));
                process_stop(&stop, 600000);  // far longer than the test: TERM ends it all
                ended = eventually([&] { return returned.load(); });
                if (!ended) process_stop(&stop, 0);  // so a failure does not hold the test
                runner.join();
                ended = ended && r.killed;
            } else {
                Collector col;
                Spawned* s = spawn_sh(col, script, o);
                ASSERT_NE(s, nullptr);
                ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join("ready")); }));
                terminate(s, 600000);
                ended = col.wait_exit();
                if (!ended) kill(s);
                release(s);
            }
            EXPECT_TRUE(ended);
            const std::vector<int> left = testkit::new_descendants(before);
            EXPECT_TRUE(left.empty()) << testkit::listed(left);
            for (int pid : left) ::kill(pid, SIGKILL);
        }
}

// Looks at a tree being ended come only with events (the child's exit, a
// member's end) while it lives, so a test knows that no look falls between
// two steps of what it starts; the runner's own interval comes back after.
struct Looks_On_Events_Only {
    Looks_On_Events_Only() { process_debug_tree_look(600000); }
    ~Looks_On_Events_Only() { process_debug_tree_look(0); }
};

// While a run is ended, its hook's trap of SIGTERM starts a process in a
// session of its own, waits until that has set itself up and exits, so no
// look saw the process while it had a parent in the tree. It carries the
// run's mark, wherever it moved it and whatever it did with its standard
// descriptors, and is ended with the run. One that closed the mark is left
// running: what drops the mark and leaves its parent and session while the
// run is ended cannot be told from what another run started, the limit of
// what can be observed.
TEST(ProcessOwnership, WhatLeavesTheTreeWhileItIsEndedIsKnownByTheMark) {
    const std::string mark = std::to_string(kProcessMarkFd);
    struct Leaver {
        const char* what;
        std::string script;  // writes left.pid once it has set itself up
        bool ended;
    };
    const Leaver leavers[] = {
        {"in a session of its own", "setsid sh -c 'echo $$ > left.pid; exec sleep 60' >/dev/null 2>&1 &", true},
        {"which closed its standard descriptors",
         "setsid sh -c 'exec <&- >&- 2>&-; echo $$ > left.pid; exec sleep 60' >/dev/null 2>&1 &", true},
        {"which put other files on its standard descriptors",
         "setsid sh -c 'exec </dev/null >/dev/null 2>&1; echo $$ > left.pid; exec sleep 60' &", true},
        {"which moved the mark to another descriptor",
         "setsid bash -c 'exec 5<&" + mark + " " + mark + "<&- <&- >&- 2>&-; echo $$ > left.pid; exec sleep 60' &",
         true},
        {"which closed the mark",
         "setsid bash -c 'exec " + mark + "<&-; echo $$ > left.pid; exec sleep 60' >/dev/null 2>&1 &", false},
    };
    Looks_On_Events_Only events_only;
    for (const Leaver& l : leavers) {
        SCOPED_TRACE(l.what);
        Temp_Dir tmp;
        testkit::write_file(tmp.join("hook"), "#!/bin/bash\n"
                                              "leave() {\n" +
                                                  l.script +
                                                  "\nuntil [ -s left.pid ]; do sleep 0.01; done\n"
                                                  "exit 0\n}\n"
                                                  "trap leave TERM\ntouch ready\nwhile :; do sleep 0.1; done\n");
        ASSERT_EQ(::chmod(tmp.join("hook").c_str(), 0755), 0);
        const std::vector<int> before = testkit::live_descendants(::getpid());
        Process_Options o;
        o.dir = tmp.path();
        Collector col;
        Spawned* s = spawn_args(col, {tmp.join("hook")}, o);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join("ready")); }));
        terminate(s, 600000);  // far longer than the test: TERM ends it all
        const bool ended = col.wait_exit();
        if (!ended) kill(s);
        release(s);
        EXPECT_TRUE(ended);
        const Proc_Key left = key_of(read_pid_file(tmp.join("left.pid")));
        if (l.ended) {
            EXPECT_FALSE(still_runs(left)) << "what left the tree with the mark outlived the run";
        } else {
            EXPECT_TRUE(still_runs(left)) << "what had dropped the mark and left the tree was ended";
        }
        std::vector<int> rest = testkit::new_descendants(before);
        std::erase(rest, left.pid);
        EXPECT_TRUE(rest.empty()) << testkit::listed(rest);
        for (int pid : rest) ::kill(pid, SIGKILL);
        end_all({left});
    }
}

// While a run is being ended (its trap of SIGTERM keeps it ending until the
// test lets it go), a process that is not its own leaves its parent: one of
// another run, live or finished, in a session of its own, as git's detached
// gc of another repository or a credential cache starting would; or the
// child of what the run itself detached before its end (a gc gone into the
// background), which carries the run's mark but is in the session of what
// detached. Each outlives the end.
TEST(ProcessOwnership, WhatOthersLeaveWhileARunIsEndedOutlivesIt) {
    const char* in_own_session = "setsid -f sh -c 'echo $$ > left.pid; exec sleep 60' >/dev/null 2>&1";
    enum class From { Live_Run, Finished_Run, Detached_Before };
    for (From from : {From::Live_Run, From::Finished_Run, From::Detached_Before}) {
        SCOPED_TRACE(from == From::Live_Run       ? "from another run, live"
                     : from == From::Finished_Run ? "from another run, finished"
                                                  : "from what the run detached before its end");
        Temp_Dir tmp;
        testkit::Fifo_Gate hold_a(tmp.join("hold_a")), go(tmp.join("go")), hold_b(tmp.join("hold_b"));
        Process_Options o;
        o.dir = tmp.path();
        std::string a_script = "trap 'touch termed; read x < hold_a; exit 0' TERM; echo $$ > a.pid; "
                               "while :; do sleep 0.1; done";
        if (from == From::Detached_Before)
            a_script = "setsid -f sh -c 'echo $$ > detached.pid; read x < go; "
                       "sh -c \"echo \\$\\$ > left.pid; exec sleep 60\" &' >/dev/null 2>&1; " +
                       a_script;
        Collector a_col;
        Spawned* a = spawn_sh(a_col, a_script, o);
        ASSERT_NE(a, nullptr);
        read_pid_file(tmp.join("a.pid"));

        Collector b_col;
        Spawned* b = nullptr;
        if (from == From::Live_Run) {
            b = spawn_sh(b_col, std::string("echo $$ > b.pid; read x < go; ") + in_own_session + "; read y < hold_b",
                         o);
            ASSERT_NE(b, nullptr);
            read_pid_file(tmp.join("b.pid"));
        } else if (from == From::Finished_Run) {
            auto arena = arena_new();
            ASSERT_TRUE(run_sh(*arena, std::string("(read x < go; ") + in_own_session + ") >/dev/null 2>&1 &", o).ok);
        } else {
            // Detached before the end: it has lost its parent by then.
            const pid_t detached = read_pid_file(tmp.join("detached.pid"));
            ASSERT_TRUE(eventually([&] { return proc_now(detached).parent == ::getpid(); }));
        }

        terminate(a, 600000);  // far longer than the test: the gate decides when it is over
        ASSERT_TRUE(eventually([&] { return testkit::file_exists(tmp.join("termed")); }));
        go.open();
        const Proc_Key left = key_of(read_pid_file(tmp.join("left.pid")));
        // Once it is ours, the run's next look must judge it.
        ASSERT_TRUE(eventually([&] { return proc_now(left.pid).parent == ::getpid(); }));
        hold_a.open();
        const bool ended = a_col.wait_exit();
        if (!ended) kill(a);
        release(a);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(still_runs(left)) << "what was not the run's was ended with it";
        if (b) {
            hold_b.open();
            EXPECT_TRUE(b_col.wait_exit());
            release(b);
        }
        end_all({left});
    }
}

// --- reaping -----------------------------------------------------------------

// Processes a finished run left behind are re-parented to this program;
// those that end are reaped as they end, not when some later run does.
TEST(ProcessReap, AdoptedOrphansAreReapedAsTheyEnd) {
    auto arena = arena_new();
    Process_Result r = run_sh(*arena, "for i in 1 2 3 4 5; do sleep 1000 >/dev/null 2>&1 & echo $!; done");
    ASSERT_TRUE(r.ok);
    std::vector<Proc_Key> orphans;
    for (const std::string& line : split(r.stdout, '\n'))
        if (!line.empty()) orphans.push_back(key_of(static_cast<pid_t>(std::stol(line))));
    ASSERT_EQ(orphans.size(), 5u);
    // Their shell has ended: they are this program's now, not init's, which
    // would reap them whatever the program does.
    for (const Proc_Key& k : orphans) {
        const Proc_Now now = proc_now(k.pid);
        EXPECT_EQ(now.start, k.start);
        EXPECT_EQ(now.parent, ::getpid()) << "orphan " << k.pid << " was adopted by another process";
    }
    for (const Proc_Key& k : orphans) ::kill(k.pid, SIGTERM);
    // Each has ended and been reaped once /proc no longer shows it (or shows
    // another process under its pid).
    auto left = [&] {
        std::string out;
        for (const Proc_Key& k : orphans) {
            const Proc_Now now = proc_now(k.pid);
            if (now.start == k.start) out += std::to_string(k.pid) + (now.state == 'Z' ? " (a zombie) " : " ");
        }
        return out;
    };
    EXPECT_TRUE(eventually([&] { return left().empty(); }, 30s)) << "not reaped: " << left();
    end_all(orphans);
}

// --- shutdown -------------------------------------------------------------

// Runs in a child process of the test (shutdown cannot be undone); returns
// what went wrong, empty when nothing did.
std::string shutdown_scenario() {
    std::string problems;
    auto check = [&](bool fine, const char* what) {
        if (!fine) problems += std::string(what) + "; ";
    };
    Temp_Dir tmp;
    Collector stubborn, plain, detached;
    Spawned* a = spawn_sh(stubborn, "trap '' TERM; echo ready; while :; do sleep 1; done");
    Spawned* b = spawn_args(plain, {"sleep", "1000"});
    Process_Options d;
    d.detached = true;
    d.dir = tmp.path();
    Spawned* c = spawn_sh(detached, "echo $$ > detached.pid; exec sleep 1000", d);
    // Its worker ignores TERM in a group of its own, which no signal to the
    // child's group reaches.
    write_worker(tmp);
    Collector escaping;
    Process_Options eo;
    eo.dir = tmp.path();
    Spawned* e = spawn_sh(escaping, "timeout 600 ./worker & wait", eo);
    check(a && b && c && e, "spawn failed");
    if (!problems.empty()) return problems;
    check(stubborn.wait_out("ready"), "no ready");
    pid_t detached_pid = read_pid_file(tmp.join("detached.pid"));
    const pid_t worker = read_pid_file(tmp.join("worker.pid"));

    Process_Result blocked;
    std::thread runner([&] {
        auto arena = arena_new();
        blocked = run_args(*arena, {"sleep", "1000"});
    });
    std::this_thread::sleep_for(200ms);  // let the run start; a late one is refused instead

    process_shutdown();
    check(stubborn.wait_exit() && !stubborn.ok && stubborn.code == 1, "TERM-proof child not ended");
    check(plain.wait_exit() && !plain.ok && plain.code == 1, "child not ended");
    check(worker > 0 && !pid_alive(worker), "what a child started outlived shutdown");
    if (worker > 0 && pid_alive(worker)) ::kill(worker, SIGKILL);
    check(escaping.wait_exit() && !escaping.ok, "escaping child not ended");
    runner.join();
    check(!blocked.ok && (blocked.killed || !blocked.started), "run not ended");
    auto arena = arena_new();
    Process_Result late = run_args(*arena, {"true"});
    check(!late.started && late.error == kProcessStartError, "new run started after shutdown");
    Collector late_col;
    check(spawn_args(late_col, {"true"}) == nullptr, "new spawn started after shutdown");
    check(detached_pid > 0 && pid_alive(detached_pid), "detached child was ended");
    if (detached_pid > 0) ::kill(detached_pid, SIGKILL);
    release(a);
    release(b);
    release(c);
    release(e);
    return problems;
}

TEST(ProcessShutdown, EndsLiveChildrenAndRefusesNewOnes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string problems = shutdown_scenario();
            if (!problems.empty()) {
                ::write(2, problems.data(), problems.size());
                ::_exit(1);
            }
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Shutdown ends every live run and what it started, and nothing a finished
// run left behind (a background job, a process in a session of its own).
std::string shutdown_leaves_scenario() {
    std::string problems;
    Temp_Dir tmp;
    testkit::Fifo_Gate gate(tmp.join("gate"));
    Process_Options o;
    o.dir = tmp.path();
    Collector live;
    Spawned* a = spawn_sh(live, "echo $$ > a.pid; read x < gate", o);
    if (!a) return "spawn failed";
    read_pid_file(tmp.join("a.pid"));
    const std::vector<int> before = testkit::live_descendants(::getpid());
    auto arena = arena_new();
    if (!run_sh(*arena, "sleep 60 >/dev/null 2>&1 & setsid -f sleep 60 >/dev/null 2>&1", o).ok) return "run failed";
    const std::vector<Proc_Key> left = keys_of(testkit::new_descendants(before));
    if (left.size() != 2) problems += "the finished run did not leave two processes; ";

    process_shutdown();
    if (!live.wait_exit() || live.ok) problems += "the live run was not ended; ";
    for (const Proc_Key& k : left)
        if (!still_runs(k)) problems += "what a finished run left was ended; ";
    end_all(left);
    release(a);
    return problems;
}

TEST(ProcessShutdown, LeavesWhatFinishedRunsLeftBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string problems = shutdown_leaves_scenario();
            if (!problems.empty()) {
                ::write(2, problems.data(), problems.size());
                ::_exit(1);
            }
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brenvik
