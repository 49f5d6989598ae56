// The frame benchmark's launches of the program: each launch's start-up,
// phase by phase, as the program's log and the preloaded probe tell it.
#include "frame_launch.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace brenvik::frame_bench {

// Starts the program under the probe and turns what comes back into printed tables and a few
// figures. launch_once does one launch and hands a successful one to print_launch, which prints
// the phases and fills the Launch_Figures. start_session_bus and launch_with_desktop add a launch
// with the desktop's settings back end, set against the figures of an earlier launch.
// print_launch_summary then compares the medians and ranges of many launches with the previous
// version's. The phase names "show" and "first-picture" divide the timeline throughout, so
// renaming them in the log would break the sums and the tables.
const char* phase_meaning(const std::string& thread, const std::string& name) {
    static const struct {
        const char *thread, *name, *meaning;
    } known[] = {
        {"ui", "loader", "exec to main: the libraries loaded and relocated"},
        {"ui", "log", "standard descriptors, environment, configuration folder, log, theme read and fonts begun"},
        {"ui", "config", "leftover files, paths, the start helper begun"},
        {"ui", "sdl", "SDL and X set-up (connections, keyboard, input method)"},
        {"ui", "window", "the window made"},
        {"ui", "theme", "the system theme known, the title bar's variant set"},
        {"ui", "scale", "the display scale and the first size"},
        {"ui", "surface", "its pixels made and being brought in, text input"},
        {"ui", "ready", "the start helper's fonts and glyphs, and the first pixels, waited for"},
        {"ui", "watch", "the theme watch"},
        {"ui", "init", "app_init: the start helper's work taken, tabs opened"},
        {"ui", "drawn", "posted work, the first frame recorded and drawn, not yet on the screen"},
        {"ui", "show", "the window mapped"},
        {"ui", "first-picture", "the first picture put on the screen (with no drawn phase before the mapping: "
                                "posted work and the first frame too)"},
        // A version that maps the window before app_init.
        {"ui", "shown", "the theme watch"},
        {"helper", "workspace", "job workers, UI context, workspace and repositories"},
        {"helper", "fonts", "fonts registered, window icons drawn (a helper of their own)"},
        {"helper", "glyphs", "the first frame's glyphs drawn at the window's scale"},
        {"helper", "theme-read", "the system theme read on the theme's own thread"},
    };
    // Thread and name must both match. A phase missing from the table gets an empty text, so its
    // row still prints with its figures.
    for (const auto& k : known)
        if (thread == k.thread && name == k.name) return k.meaning;
    return "";
}

// whole is the time of a whole frame in ms, the yardstick for the bound at the end; with 0 the
// ratio stays 0 and no verdict is printed.
Launch_Figures print_launch(const bench::Startup_Run& run, const char* scale, f64 whole) {
    Launch_Figures out;
    using Sum = bench::Startup_Run::Sum;
    const Sum before = run.ui_between("", "show"), after = run.ui_between("show", "first-picture");
    // Null when the run has no such phase, hence the tests before each use below.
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
        // The flag is set only after the row of "show" is printed, so that row closes this block
        // and later phases are left for the second one.
        if (shown && p.name != "show") continue;
        row(p);
        if (p.name == "sdl") {
            // The X library's calls on the UI thread inside SDL's set-up.
            const f64 from = p.end - p.wall;
            // A phase stores its end and its length, so its start is worked out: an end of 30 ms
            // and a wall time of 12 ms give 18. Only UI thread calls lying wholly inside that span
            // are added up, by name, and a call that never happened gets no row.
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
    // The flag is tested before it is set, so "show", already listed above, isn't printed again.
    // The row of "first-picture" is printed before the loop ends on it.
    bool in = false;
    for (const bench::Startup_Phase& p : run.phases) {
        if (p.thread != "ui") continue;
        if (in) row(p);
        if (p.name == "show") in = true;
        if (p.name == "first-picture") break;
    }
    std::printf("    the start helper's thread beside them (its CPU, done after exec):");
    // These phases run beside the UI thread's, so each gives the moment it ended instead of a wall
    // time to be added to the others.
    for (const bench::Startup_Phase& p : run.phases)
        if (p.thread == "helper") std::printf(" %s %.2f ms (%lld faults, at %.1f ms)", p.name.c_str(), p.cpu,
                                              (long long)p.faults, p.end);
    std::printf("\n");
    // The X library's calls on the UI thread from the window's mapping to
    // the first picture: where the wall time went that no CPU accounts for.
    const bench::Startup_Phase* show = run.phase("ui", "show");
    // The span starts where the mapping begins, not where it ends, so calls made during "show" are
    // listed too.
    const f64 mapped_from = show ? show->end - show->wall : 0, picture_at = picture ? picture->end : 0;
    std::printf("    the X library's calls on the UI thread from mapping the window to the first picture:\n");
    for (const bench::Probe_Call& c : run.calls)
        if (c.ui && c.start >= mapped_from && c.end <= picture_at + 0.01)
            std::printf("        %-13s at %6.1f ms after exec: %6.2f ms wall, %5.2f ms CPU\n", c.call.c_str(), c.start,
                        c.end - c.start, c.cpu);
    // Fields without "wall" in their name hold CPU time, apart from ratio, which is wall time over
    // the whole frame, and resident, which is in MB. picture_wall is the phase's end, counted from
    // exec, while to_picture_wall covers only the part after the window shows.
    out.before_show = before.cpu;
    out.to_picture = after.cpu;
    out.ratio = whole > 0 ? after.wall / whole : 0;
    out.picture_wall = picture ? picture->end : 0;
    out.show_wall = before.wall;
    out.to_picture_wall = after.wall;
    out.resident = run.resident_mb;
    std::printf("    exec to the window shown %.1f ms, to the first picture %.1f ms (wall); resident then %.1f MB\n",
                before.wall, out.picture_wall, out.resident);
    // With a whole frame of 4 ms and 10 ms from shown to the picture, the ratio is 2.50. The
    // verdict compares the unrounded ratio, so a printed value equal to the bound can still fail.
    if (whole > 0)
        std::printf("    bound: shown to the first picture <= %.0f x whole frame, in wall time (%.1f ms / %.2f ms = "
                    "%.2f): %s\n",
                    kFirstBound, after.wall, whole, out.ratio, out.ratio <= kFirstBound ? "PASS" : "FAIL");
    // Pushes the block out now, so that it keeps its place among messages written to stderr by a
    // later launch that fails.
    std::fflush(stdout);
    return out;
}

// On failure it returns false and leaves out as it was, so the caller must look at the result
// before using the figures. The label is printed only once the launch has succeeded, so a failed
// one leaves no empty heading.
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

// Fills the root window with black over a connection of its own. It returns false only when the
// display can't be opened.
bool draw_whole_screen(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, BlackPixel(d, screen));
    XFillRectangle(d, root, gc, 0, 0, unsigned(DisplayWidth(d, screen)), unsigned(DisplayHeight(d, screen)));
    XFreeGC(d, gc);
    // Xlib only queues the requests above; XSync sends them and waits for the server's answer.
    // Without it the function could return, or a caller's clock stop, before the fill was done.
    XSync(d, False);  // the server has written every pixel
    XCloseDisplay(d);
    return true;
}

// The other launches keep settings in memory with no bus; one with this bus
// pays what a user's start pays for them.
Session_Bus start_session_bus() {
    Session_Bus bus;
    // Each early return hands back a bus with no address, which is how a caller learns that there
    // is none.
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return bus;
    bool dconf = false;
    // One folder holding a readable module is enough. It is looked for first because
    // launch_with_desktop asks for the dconf back end by name, and its figures would mean nothing
    // without it.
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/gio/modules", "/usr/lib/gio/modules", "/usr/lib64/gio/modules"})
        dconf = dconf || access((std::string(dir) + "/libdconfsettings.so").c_str(), R_OK) == 0;
    if (!dconf) return bus;
    // Under root the daemon runs as user and group 65534 with no extra groups; otherwise it runs
    // as the caller.
    const std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // With --fork the command returns once the daemon is in the background, so pclose doesn't wait
    // for the daemon's whole life. The daemon outlives this function, and bus.pid is the handle
    // for ending it.
    FILE* f = popen((as + "dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1").c_str(), "r");
    if (!f) return bus;
    char line[512];
    // The address comes on the first line and the pid on the second, so the two reads can't be
    // swapped. The newline is cut off because the address goes into an environment variable as it
    // stands.
    if (std::fgets(line, sizeof line, f)) bus.address = std::string(line, strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, f)) bus.pid = pid_t(std::atoi(line));
    pclose(f);
    // Both or nothing: if either line is missing or unusable, the bus is reset to empty.
    if (bus.address.empty() || bus.pid <= 0) bus = {};
    return bus;
}

// bus must hold an address, and l should come from a launch at the same scale without the bus,
// since it is printed as the "in memory" side. A failure is only reported, and nothing is returned
// for the summary.
void launch_with_desktop(const Session_Bus& bus, const std::string& display, const std::string& repo,
                         const char* scale, const Launch_Figures& l) {
    const bench::Startup_Run desktop =
        bench::launch_program_startup(BRENVIK_EXE, BRENVIK_STARTUP_PROBE, display, {repo},
                                      {std::string("BRENVIK_SCALE=") + scale, "GSETTINGS_BACKEND=dconf",
                                       "DBUS_SESSION_BUS_ADDRESS=" + bus.address});
    if (!desktop.ok) {
        std::printf("  launch with the desktop's settings back end failed: %s\n", desktop.error.c_str());
        return;
    }
    using Sum = bench::Startup_Run::Sum;
    const Sum before = desktop.ui_between("", "show"), after = desktop.ui_between("show", "first-picture");
    const bench::Startup_Phase* read = desktop.phase("helper", "theme-read");
    std::printf("  launch with the desktop's settings back end (dconf, a session bus): exec to the "
                "window shown %.2f ms CPU, %.1f ms wall (settings in memory: %.2f ms, %.1f ms); shown "
                "to the first picture %.2f ms CPU, %.1f ms wall (in memory: %.2f ms, %.1f ms); the "
                "theme read %.2f ms CPU on its thread\n",
                before.cpu, before.wall, l.before_show, l.show_wall, after.cpu, after.wall, l.to_picture,
                l.to_picture_wall, read ? read->cpu : 0.0);
}

void print_launch_summary(const std::vector<std::string>& histories, const Launch_Spreads& ours,
                          const Launch_Spreads& previous) {
    const char* scales[] = {"1", "2"};
    for (usize h = 0; h < histories.size(); ++h) {
        for (usize k = 0; k < 2; ++k) {
            // The second index is the scale's place in scales, so k = 0 is scale 1 and k = 1 is
            // scale 2. Both arrays need an entry for each history, even one without runs.
            const auto &a = ours[h][k], &b = previous[h][k];
            // Slot 0 stands for the whole group: when it is empty, the history and scale are
            // passed over, and the same test on b leaves out the previous version.
            if (a[0].v.empty()) continue;
            std::printf("  %s, scale %s, launches (wall, median (range)):\n", histories[h].c_str(), scales[k]);
            const char* what[] = {"exec to the first picture ", "shown to the first picture", "exec to the window shown ",
                                  "resident at the picture   "};
            // The texts in what follow the slot order, so the launches must be stored in that
            // order too; the last slot is memory, hence the other unit.
            for (usize r = 0; r < 4; ++r) {
                const char* unit = r == 3 ? "MB" : "ms";
                std::printf("    %s %6.1f %s (%.1f-%.1f)", what[r], a[r].med(), unit, a[r].lo(), a[r].hi());
                if (!b[0].v.empty())
                    std::printf(", the previous version %6.1f %s (%.1f-%.1f)", b[r].med(), unit, b[r].lo(), b[r].hi());
                std::printf("\n");
            }
            // Stricter than comparing medians. Launches of 90, 95 and 99 ms have a median of 95:
            // against a previous fastest of 96 that is "yes", against 94 it is "NO", however slow
            // the previous version's other launches were.
            if (!b[0].v.empty())
                std::printf("    exec to the first picture clearly below the previous version (this median under "
                            "its fastest): %s\n",
                            a[0].med() < b[0].lo() ? "yes" : "NO");
        }
    }
}

}  // namespace brenvik::frame_bench
