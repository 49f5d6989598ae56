// Cloning: the git child started from the UI thread, its reader threads
// filling the bounded log and posting progress, and the exit message that
// releases the child and adds the repository or reports the failure.
// Addresses and git's output may carry a password: both are masked wherever
// they are shown or logged.
#include "app/home/clone.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "app/home/home_screen.h"
#include "app/repo/jobs.h"
#include "app/repo/remote.h"
#include "app/toast.h"
#include "core/format.h"
#include "core/url.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/platform/process/process.h"
#include "editor/platform/window/window.h"
#include "git/cmd.h"
#include "git/parse_misc.h"
#include "git/transfer.h"

namespace brenvik {
namespace {

// Posted from the child's threads; allocated there, freed by the receiver.
struct Clone_Msg {
    i64 serial = 0;
    char phase[kClonePhaseMax] = {};
    i64 phase_len = 0;
    i64 percent = -1;
    bool exited = false;
    bool ok = false;
    bool stalled = false;
};

// The settings job's payload, in its arena.
struct Clone_Settings {
    i64 serial = 0;
    bool known = false;         // the configuration could be read
    std::string_view settings;  // git's listing of the stall settings
};

namespace fs = std::filesystem;

void _post(Clone_Msg* m) { (void)job_post(_clone_post, m); }

// Notes, before the child runs, what a cancelled clone may remove: the first
// missing folder on the way to the destination (git makes it and what lies
// below), or the contents of an existing destination that is empty now (git
// refuses any other). The path is kept whole and as given, so it names what
// git names.
void _note_dest(Clone_State& clone, std::string_view dest) {
    while (dest.size() > 1 && dest.ends_with('/')) dest.remove_suffix(1);
    clone.target.assign(dest);
    clone.made.clear();
    clone.dest_was_empty = false;
    std::error_code ec;
    const fs::path target(clone.target);
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
        clone.dest_was_empty = fs::is_directory(fs::symlink_status(target, ec)) && fs::is_empty(target, ec) && !ec;
        return;
    }
    fs::path missing = target;
    for (fs::path up = target.parent_path(); !up.empty() && up != missing; up = up.parent_path()) {
        if (fs::symlink_status(up, ec).type() != fs::file_type::not_found) break;
        missing = up;
    }
    clone.made = missing.string();
}

// Waiter thread, after the cancelled child has ended: nothing of it stays.
// Links are removed, never followed.
void _remove_leftovers(const Clone_State& clone) {
    std::error_code ec;
    const fs::path target(clone.target);
    if (!clone.made.empty()) {
        const fs::path made(clone.made);
        fs::remove_all(target, ec);
        // The folders made on the way to it go too, but only while empty.
        for (fs::path p = target; p != made;) {
            p = p.parent_path();
            if (p.empty() || !fs::remove(p, ec)) break;
        }
        return;
    }
    if (!clone.dest_was_empty || !fs::is_directory(fs::symlink_status(target, ec))) return;
    for (const fs::directory_entry& e : fs::directory_iterator(target, ec)) fs::remove_all(e.path(), ec);
}

void _finish(Clone_State& clone, bool ok, bool stalled) {
    release(clone.spawned);
    {
        std::lock_guard<std::mutex> guard(clone.lock);
        clone.spawned = nullptr;
    }
    clone.running = false;
    std::string dest(clone.dest_text());
    if (!ok && stalled && !clone.cancelled.load()) {
        logf(Log_Level::Info, "clone", "%s", mask_url_secrets(format("clone into %q stalled", dest)));
        toast_error(remote_stall_text("Clone stopped", clone.stall_seconds));
        return;
    }
    if (!ok && clone.cancelled.load()) {
        logf(Log_Level::Info, "clone", "%s", mask_url_secrets(format("clone into %q cancelled", dest)));
        toast(Toast_Kind::Info, "Clone cancelled", 4);
        return;
    }
    if (ok) {
        logf(Log_Level::Info, "clone", "%s", mask_url_secrets(format("cloned into %q", dest)));
        toast(Toast_Kind::Success, "Cloned", 4);
        add_repository(dest, clone.project, false);
        return;
    }
    std::string line;
    {
        std::lock_guard<std::mutex> guard(clone.lock);
        // Masked whole before the line is chosen: a password holding a
        // line break spans lines of git's message.
        const std::string masked = mask_url_secrets(clone.log);
        line = clone_error_line(masked);
    }
    toast_error(line);
}

// Starts the child with the silence limit `stall_seconds` (0: none).
void _launch(Clone_State& clone, i64 stall_seconds) {
    // No repository yet, so no command prefix: the write environment keeps
    // git from prompting (no terminal, no editor, no pager).
    const std::string_view args[] = {"git", "clone", "--progress", "--", clone.url, clone.dest_arg};
    Process_Options po = git_transfer_options(args, stall_seconds);
    Spawn_Callbacks cb;
    cb.user = &clone;
    cb.on_stdout = _clone_out;
    cb.on_stderr = _clone_out;
    cb.on_exit = _clone_exit;
    Spawned* child = nullptr;
    {
        std::lock_guard<std::mutex> guard(clone.lock);
        child = _spawn(po, cb);
        clone.spawned = child;
    }
    if (!child) {
        clone.running = false;
        toast_error("could not start git");
        return;
    }
    clone.stall_seconds = stall_seconds;
    // A folder name may hold an address too: the whole line is masked.
    logf(Log_Level::Info, "clone", "%s", mask_url_secrets(format("cloning %s into %q", clone.url, clone.dest_arg)));
}

}  // namespace

std::string_view clone_error_line(std::string_view log) {
    std::string_view found;
    std::string_view rest = log;
    while (!rest.empty()) {
        usize end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (line.starts_with("fatal:") || line.starts_with("error:")) found = line;
    }
    return found.empty() ? std::string_view("clone failed") : found;
}

void clone_start(App& app, std::string_view url_in, std::string_view dest_in, i64 project) {
    Clone_State& clone = app.home.clone;
    if (clone.running) return;
    std::string dest = _expand_home(trim(dest_in));
    std::string_view url = trim(url_in);
    clone.dest = dest;
    clone.project = project;
    clone.phase_len = 0;
    clone.percent = -1;
    {
        // No child runs: nobody else holds the log now.
        std::lock_guard<std::mutex> guard(clone.lock);
        if (clone.log.capacity() < 1024) clone.log.reserve(1024);
        clone.log.clear();
    }
    ++clone.serial;
    clone.cancelled.store(false);
    _note_dest(clone, dest);
    clone.url.assign(url);
    clone.dest_arg = dest;
    clone.stall_seconds = 0;
    clone.running = true;

    Job* job = job_new(nullptr, 0, _clone_settings_work, _clone_settings_done);
    if (!job) {
        // Without the check the user's settings cannot be known; they may
        // allow any stall.
        _launch(clone, 0);
        return;
    }
    job->owner = 0;  // the clone belongs to no tab
    auto* c = new (job_mem(job)->allocate(sizeof(Clone_Settings), alignof(Clone_Settings))) Clone_Settings{};
    c->serial = clone.serial;
    job->payload = c;
    job_push(Job_Queue_Kind::Read, job);
}

void clone_cancel(Clone_State& clone) {
    if (!clone.running) return;
    clone.cancelled.store(true);
    if (clone.spawned) {
        // TERM first, as every transfer ends: git cleans up, and the exit
        // callback removes what is left of the new repository.
        terminate(clone.spawned);
        return;
    }
    // Not started yet: the pending check finds nothing left to start.
    clone.running = false;
    logf(Log_Level::Info, "clone", "%s", mask_url_secrets(format("clone into %q cancelled", clone.dest_text())));
    toast(Toast_Kind::Info, "Clone cancelled", 4);
}

void _clone_settings_work(Job* job) {
    auto* c = static_cast<Clone_Settings*>(job->payload);
    // No repository yet: the user's and the system's settings, read from a
    // folder that is no repository's.
    Process_Options po;
    std::array<std::string_view, 1 + std::size(kStallSettingsArgs)> args{"git"};
    std::copy(std::begin(kStallSettingsArgs), std::end(kStallSettingsArgs), args.begin() + 1);
    po.args = args;
    po.dir = "/";
    po.env = git_env(Mode::Read);
    Process_Result run = _run(po, job_mem(job));
    c->known = run.ok || (run.started && !run.killed && run.exit_code == 1);  // 1: no such setting
    if (run.ok) c->settings = run.stdout;
}

void _clone_settings_done(Job* job) {
    App* app = app_ptr;
    auto* c = static_cast<Clone_Settings*>(job->payload);
    if (!app) return;
    Clone_State& clone = app->home.clone;
    // Cancelled or ended meanwhile: the request is gone.
    if (!clone.running || clone.spawned || clone.serial != c->serial) return;
    // Settings that cannot be read are taken to allow any stall.
    _launch(clone, c->known ? remote_stall_seconds(c->settings, remote_default_stall_seconds()) : 0);
}

void clone_stop(Clone_State& clone) {
    if (!clone.running) return;
    clone_cancel(clone);
    if (!clone.spawned) return;
    release(clone.spawned);  // waits for the readers and the exit callback
    {
        std::lock_guard<std::mutex> guard(clone.lock);
        clone.spawned = nullptr;
    }
    clone.running = false;
}

void _clone_out(void* user, std::string_view chunk) {
    Clone_State& clone = *static_cast<Clone_State*>(user);
    {
        std::lock_guard<std::mutex> guard(clone.lock);
        remote_log_append(clone.log, chunk);
    }
    Progress_Parse p = parse_progress(chunk);
    if (!p.found) return;
    Clone_Msg* m = new Clone_Msg;
    m->serial = clone.serial;  // written before the child started
    std::string_view phase = utf8_cut(p.progress.phase, kClonePhaseMax);
    std::memcpy(m->phase, phase.data(), phase.size());
    m->phase_len = i64(phase.size());
    m->percent = p.progress.percent;
    _post(m);
}

// The waiter calls this after both readers have ended, and posted messages
// run in order, so the exit is handled after every progress message.
void _clone_exit(void* user, i64 exit_code, bool ok) {
    (void)exit_code;
    Clone_State& clone = *static_cast<Clone_State*>(user);
    bool stalled = false;
    if (!ok) {
        // The UI thread stored the child under the lock before any of its
        // callbacks could take it.
        std::lock_guard<std::mutex> guard(clone.lock);
        stalled = process_stalled(clone.spawned);
    }
    // Off the UI thread: a clone stopped while checking out may have
    // written many files. The exit message then comes after the removal.
    if (!ok && (clone.cancelled.load() || stalled)) _remove_leftovers(clone);
    Clone_Msg* m = new Clone_Msg;
    m->serial = clone.serial;
    m->exited = true;
    m->ok = ok;
    m->stalled = stalled;
    _post(m);
}

void _clone_post(void* data) {
    Clone_Msg* m = static_cast<Clone_Msg*>(data);
    App* app = app_ptr;
    if (app && app->home.clone.running && app->home.clone.serial == m->serial) {
        Clone_State& clone = app->home.clone;
        if (m->exited) {
            _finish(clone, m->ok, m->stalled);
        } else {
            clone.phase_len = m->phase_len;
            std::memcpy(clone.phase, m->phase, usize(m->phase_len));
            clone.percent = m->percent;
        }
        window::request_redraw();
    }
    delete m;
}

}  // namespace brenvik
