// The update check: due at most once a day (the time of the last completed
// check is saved in the workspace), curl on a read worker with a small output
// limit, a reply trusted only after strict checks of both its texts, and one
// announcement per newer version. The browser opener for the download page
// lives here too: https addresses only, passed as one argument, never
// through a shell.
#include "app/home/update.h"

#include <chrono>
#include <tuple>

#include "app/app.h"
#include "app/json.h"
#include "app/repo/jobs.h"
#include "app/toast.h"
#include "core/format.h"
#include "editor/core/elog/log.h"
#include "editor/platform/process/process.h"

namespace brenvik {

bool update_running = false;
std::string update_version;
std::string update_url;

namespace {

i64 _now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// 1 to 9 decimal digits.
bool _version_part(std::string_view s, i64& out) {
    if (s.empty() || s.size() > 9) return false;
    i64 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool _url_ok(std::string_view url) {
    return url.starts_with("https://") && url.find_first_of(" \t\r\n\"") == std::string_view::npos;
}

// The browser child: released on the UI thread once its waiter has posted.
struct Browser_Run {
    Spawned* child = nullptr;
};

void _browser_release(void* data) {
    Browser_Run* run = static_cast<Browser_Run*>(data);
    release(run->child);
    delete run;
}

void _browser_exit(void* user, i64 exit_code, bool ok) {
    if (!ok) logf(Log_Level::Warn, "update", "the browser could not be opened (exit %d)", exit_code);
    (void)job_post(_browser_release, user);
}

}  // namespace

Version parse_version(std::string_view text) {
    std::string_view s = text.substr(0, text.find('-'));
    i64 parts[3] = {};
    int n = 0;
    while (true) {
        if (n == 3) return {};  // a fourth component
        usize dot = s.find('.');
        if (!_version_part(s.substr(0, dot), parts[n])) return {};
        ++n;
        if (dot == std::string_view::npos) {
            s = {};
            break;
        }
        s.remove_prefix(dot + 1);
        if (n == 3 && s.empty()) break;  // "1.2.3." reads as 1.2.3
    }
    if (n != 3) return {};
    return Version{true, parts[0], parts[1], parts[2]};
}

bool version_newer(const Version& a, const Version& b) {
    return std::tie(a.major, a.minor, a.patch) > std::tie(b.major, b.minor, b.patch);
}

void update_read_reply(std::string_view text, std::pmr::memory_resource* mem, Update_Info& info) {
    std::string_view running = info.running_version;
    info = Update_Info{};
    info.running_version = running;
    Json reply = json_parse(text);
    if (reply.is_discarded() || !reply.is_object()) return;
    std::string_view version, url;
    if (!json_get(reply, "version", version) || !json_get(reply, "url", url)) return;
    if (!parse_version(version).ok || !_url_ok(url)) return;
    info.version = arena_copy(mem, version);
    info.url = arena_copy(mem, url);
    info.ok = true;
}

void update_check_maybe(App& app) {
    const Workspace& ws = app.ws;
    if (update_running || !ws.loaded || ws.data.update_check_off) return;
    i64 d = _now_seconds() - ws.data.last_update_check;
    if (d >= 0 && d < kUpdateInterval) return;
    Job* job = job_new(nullptr, 0, _update_work, _update_done);
    if (!job) return;
    job->owner = 0;  // its completion runs whatever tab is current, or none
    auto* info = new (job_mem(job)->allocate(sizeof(Update_Info), alignof(Update_Info))) Update_Info;
    info->running_version = arena_copy(job_mem(job), kRunningVersion);
    job->payload = info;
    update_running = true;
    job_push(Job_Queue_Kind::Read, job);
}

void _update_work(Job* job) {
    Update_Info& info = *static_cast<Update_Info*>(job->payload);
    const std::string_view args[] = {"curl", "-fsS", "--max-time", "10", kUpdateEndpoint};
    Process_Options po;
    po.args = args;
    po.stderr_mode = Stderr_Mode::Discard;
    po.max_output = kUpdateReplyMax;
    Process_Result r = _run(po, job->temp ? job->temp : job_mem(job));
    if (!r.ok || r.killed) return;
    update_read_reply(r.stdout, job_mem(job), info);
}

void _update_done(Job* job) {
    update_running = false;
    App* app = app_ptr;
    if (!app) return;
    app->ws.data.last_update_check = _now_seconds();
    app->ws.dirty = true;
    const Update_Info& info = *static_cast<Update_Info*>(job->payload);
    if (!info.ok) {
        logf(Log_Level::Info, "update", "no update information from %s", kUpdateEndpoint);
        return;
    }
    Version found = parse_version(info.version), running = parse_version(info.running_version);
    if (!found.ok || !running.ok || !version_newer(found, running)) return;
    update_version.assign(info.version);
    update_url.assign(info.url);
    if (app->ws.data.update_notified == info.version) return;
    ws_set_update_notified(app->ws, info.version);
    logf(Log_Level::Info, "update", "brenvik %s is available at %s", info.version, info.url);
    toast(Toast_Kind::Info, format("brenvik %s is available. See Settings › Updates", info.version), 10);
}

void open_web_address(std::string_view url) {
    if (!url.starts_with("https://")) {
        logf(Log_Level::Warn, "update", "not opening %q: only https addresses are opened", url);
        return;
    }
    // The browser may share this child's session: it is detached, so quitting
    // leaves it alone, and it is never killed.
    const std::string_view xdg[] = {"xdg-open", url};
    const std::string_view gio[] = {"gio", "open", url};
    Process_Options po;
    po.detached = true;
    po.stderr_mode = Stderr_Mode::Discard;
    Browser_Run* run = new Browser_Run;
    Spawn_Callbacks cb;
    cb.user = run;
    cb.on_exit = _browser_exit;
    po.args = xdg;
    Spawned* child = _spawn(po, cb);
    if (!child) {
        po.args = gio;
        child = _spawn(po, cb);
    }
    if (!child) {
        delete run;
        logf(Log_Level::Warn, "update", "the browser could not be opened");
        return;
    }
    run->child = child;
}

}  // namespace brenvik
