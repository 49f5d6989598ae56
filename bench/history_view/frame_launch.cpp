// The frame benchmark's launches of the program: each launch's start-up,
// phase by phase, as the program's log and the preloaded probe tell it.
#include "frame_launch.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace brenvik::frame_bench {

const char* phase_meaning(const std::string& thread, const std::string& name) {
    static const struct {
        const char *thread, *name, *meaning;
    } known[] = {
        {"ui", "loader", "exec to main: the libraries loaded and relocated"},
        {"ui", "log", "standard descriptors, environment, configuration folder, log, theme read begun"},
        {"ui", "config", "leftover files, paths, the start helper begun"},
        {"ui", "sdl", "SDL and X set-up (connections, keyboard, input method)"},
        {"ui", "window", "the window made"},
        {"ui", "theme", "the system theme known, the title bar's variant set"},
        {"ui", "scale", "the display scale and the first size"},
        {"ui", "surface", "its pixels made and being brought in, text input"},
        {"ui", "ready", "the start helper's fonts and glyphs, and the first pixels, waited for"},
        {"ui", "show", "the window mapped"},
        {"ui", "shown", "the theme watch"},
        {"ui", "init", "app_init: the start helper's work taken, tabs opened"},
        {"ui", "first-picture", "posted work, the first frame recorded, drawn and shown"},
        {"helper", "workspace", "job workers, UI context, workspace and repositories"},
        {"helper", "fonts", "fonts registered, window icons drawn"},
        {"helper", "glyphs", "the first frame's glyphs drawn at the window's scale"},
        {"helper", "theme-read", "the system theme read on the theme's own thread"},
    };
    for (const auto& k : known)
        if (thread == k.thread && name == k.name) return k.meaning;
    return "";
}

Launch_Figures print_launch(const bench::Startup_Run& run, const char* scale, f64 whole) {
    Launch_Figures out;
    using Sum = bench::Startup_Run::Sum;
    const Sum before = run.ui_between("", "show"), after = run.ui_between("show", "first-picture");
    const bench::Startup_Phase* picture = run.phase("ui", "first-picture");
    std::printf("  launch: the program exec'd at scale %s; UI thread CPU, wall and page faults from exec\n", scale);
    auto row = [](const bench::Startup_Phase& p) {
        std::printf("      %-14s %7.2f ms %7.2f ms %5lld  %s\n", p.name.c_str(), p.cpu, p.wall, (long long)p.faults,
                    phase_meaning(p.thread, p.name));
    };
    std::printf("    before the window shows %7.2f ms CPU, %7.2f ms wall, %lld page faults:\n", before.cpu, before.wall,
                (long long)before.faults);
    bool shown = false;
    for (const bench::Startup_Phase& p : run.phases) {
        if (p.thread != "ui") continue;
        if (shown && p.name != "show") continue;
        row(p);
        if (p.name == "sdl") {
            // The X library's calls on the UI thread inside SDL's set-up.
            const f64 from = p.end - p.wall;
            for (const char* call : {"XOpenDisplay", "XOpenIM"}) {
                f64 cpu = 0, wall = 0;
                i64 faults = 0;
                int n = 0;
                for (const bench::Probe_Call& c : run.calls)
                    if (c.ui && c.call == call && c.start >= from && c.end <= p.end)
                        cpu += c.cpu, wall += c.end - c.start, faults += c.faults, ++n;
                if (n == 0) continue;
                std::printf("        of which %-12s %5.2f ms %7.2f ms %5lld  %s\n", call, cpu, wall, (long long)faults,
                            std::strcmp(call, "XOpenIM") == 0 ? "the input method: the locale's Compose table read"
                            : n == 1                           ? "the display connection"
                                                               : "the display connections (SDL opens two)");
            }
        }
        if (p.name == "show") shown = true;
    }
    std::printf("    shown to the first picture %7.2f ms CPU, %7.2f ms wall, %lld page faults:\n", after.cpu, after.wall,
                (long long)after.faults);
    bool in = false;
    for (const bench::Startup_Phase& p : run.phases) {
        if (p.thread != "ui") continue;
        if (in) row(p);
        if (p.name == "show") in = true;
        if (p.name == "first-picture") break;
    }
    std::printf("    the start helper's thread beside them (its CPU, done after exec):");
    for (const bench::Startup_Phase& p : run.phases)
        if (p.thread == "helper") std::printf(" %s %.2f ms (%lld faults, at %.1f ms)", p.name.c_str(), p.cpu,
                                              (long long)p.faults, p.end);
    std::printf("\n");
    // The X library's calls on the UI thread from the window's mapping to
    // the first picture: where the wall time went that no CPU accounts for.
    const bench::Startup_Phase* show = run.phase("ui", "show");
    const f64 mapped_from = show ? show->end - show->wall : 0, picture_at = picture ? picture->end : 0;
    std::printf("    the X library's calls on the UI thread from mapping the window to the first picture:\n");
    for (const bench::Probe_Call& c : run.calls)
        if (c.ui && c.start >= mapped_from && c.end <= picture_at + 0.01)
            std::printf("        %-13s at %6.1f ms after exec: %6.2f ms wall, %5.2f ms CPU\n", c.call.c_str(), c.start,
                        c.end - c.start, c.cpu);
    out.before_show = before.cpu;
    out.to_picture = after.cpu;
    out.ratio = whole > 0 ? after.wall / whole : 0;
    out.picture_wall = picture ? picture->end : 0;
    out.show_wall = before.wall;
    out.to_picture_wall = after.wall;
    std::printf("    exec to the window shown %.1f ms, to the first picture %.1f ms (wall)\n", before.wall,
                out.picture_wall);
    if (whole > 0)
        std::printf("    bound: shown to the first picture <= %.0f x whole frame, in wall time (%.1f ms / %.2f ms = "
                    "%.2f): %s\n",
                    kFirstBound, after.wall, whole, out.ratio, out.ratio <= kFirstBound ? "PASS" : "FAIL");
    std::fflush(stdout);
    return out;
}

bool launch_once(const char* exe, const char* label, const std::string& display, const std::string& repo,
                 const char* scale, f64 whole, Launch_Figures& out) {
    const bench::Startup_Run launch = bench::launch_program_startup(exe, BRENVIK_STARTUP_PROBE, display, {repo},
                                                                    {std::string("BRENVIK_SCALE=") + scale});
    if (!launch.ok) {
        std::fprintf(stderr, "bench_history_frame: the scale %s launch of %s failed: %s\n", scale, exe,
                     launch.error.c_str());
        return false;
    }
    std::printf("  %s:\n", label);
    out = print_launch(launch, scale, whole);
    return true;
}

// The other launches keep settings in memory with no bus; one with this bus
// pays what a user's start pays for them.
Session_Bus start_session_bus() {
    Session_Bus bus;
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return bus;
    bool dconf = false;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/gio/modules", "/usr/lib/gio/modules", "/usr/lib64/gio/modules"})
        dconf = dconf || access((std::string(dir) + "/libdconfsettings.so").c_str(), R_OK) == 0;
    if (!dconf) return bus;
    const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    FILE* f = popen((as + "dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1").c_str(), "r");
    if (!f) return bus;
    char line[512];
    if (std::fgets(line, sizeof line, f)) bus.address = std::string(line, strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, f)) bus.pid = pid_t(std::atoi(line));
    pclose(f);
    if (bus.address.empty() || bus.pid <= 0) bus = {};
    return bus;
}

}  // namespace brenvik::frame_bench
