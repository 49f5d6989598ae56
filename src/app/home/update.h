// The daily update check: at most once a day a read job runs curl against
// the one fixed update endpoint; a reply that names a newer version than the
// running one is kept for the settings view and announced once per version.
// Also the opening of web addresses (the download page) in the browser.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>

#include "core/types.h"

namespace brenvik {

struct App;
struct Job;

// The running version, and the one address the check asks. The user cannot
// change it; nothing but "version" and "url" of its reply is used.
inline constexpr std::string_view kRunningVersion = "0.9.1";
inline constexpr std::string_view kUpdateEndpoint = "https://updates.brenvik.app/latest.json";
inline constexpr i64 kUpdateInterval = 86400;  // seconds
inline constexpr i64 kUpdateReplyMax = 4096;   // bytes of curl's output

// The job's payload, in the job's arena.
struct Update_Info {
    std::string_view version;
    std::string_view url;
    bool ok = false;  // the reply passed every check
    std::string_view running_version;
};

// UI thread: the job is queued or running; the newer version last found and
// its address (empty until one is found), shown by the settings view.
extern bool update_running;
extern std::string update_version;
extern std::string update_url;

// Once per frame: queues the check when it is due (workspace loaded, check
// not switched off, none completed in the last day or the clock went back).
void update_check_maybe(App& app);
void _update_work(Job* job);
void _update_done(Job* job);

struct Version {
    bool ok = false;
    i64 major = 0, minor = 0, patch = 0;
};
// Three dot-separated numbers of 1 to 9 digits; whatever follows the first
// "-" is ignored, as is one final dot.
Version parse_version(std::string_view text);
// True when `a` is a newer version than `b` (both parsed).
bool version_newer(const Version& a, const Version& b);
// Reads a reply (relaxed JSON) into `info` (texts in `mem`): ok only when
// "version" parses and "url" is an https address without blank, tab, line
// break or double quote; otherwise `info` is left cleared.
void update_read_reply(std::string_view text, std::pmr::memory_resource* mem, Update_Info& info);

// Opens an https address in the browser (xdg-open, else gio open) as a
// detached child; anything else is refused. Failures are only logged.
void open_web_address(std::string_view url);

}  // namespace brenvik
