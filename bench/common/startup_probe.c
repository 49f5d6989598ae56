/* Preloaded into the program by the start-up benchmark: times the X
 * library's calls that SDL makes inside its own set-up, which the program
 * cannot note from outside (opening the display connections, and opening the
 * input method, which reads the locale's Compose table), and those by which
 * a window comes to show its first picture: mapping it, waiting for the
 * server's events (SDL waits for the window to be mapped), putting the
 * pixels and the round trips that wait for the server. Each call writes
 * one line to the file named by BRENVIK_BENCH_PROBE_OUT:
 *   "<call> <thread> <CPU ms> <start ms> <end ms> <page faults>"
 * (the thread's CPU clock and page faults over the call; CLOCK_MONOTONIC at
 * its start and end). The preload is taken out of the environment at once,
 * so that the program's children (git) run as they would without it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static int g_out = -1;

__attribute__((constructor)) static void probe_init(void) {
    const char* path = getenv("BRENVIK_BENCH_PROBE_OUT");
    if (path) g_out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    unsetenv("LD_PRELOAD");
    unsetenv("BRENVIK_BENCH_PROBE_OUT");
}

static double ms(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static long faults(void) {
    struct rusage u;
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

struct mark {
    double cpu, mono;
    long faults;
};

static struct mark begin(void) {
    struct mark m = {ms(CLOCK_THREAD_CPUTIME_ID), ms(CLOCK_MONOTONIC), faults()};
    return m;
}

static void end(const char* call, struct mark m) {
    if (g_out < 0) return;
    char line[160];
    int n = snprintf(line, sizeof line, "%s %d %.3f %.3f %.3f %ld\n", call, (int)gettid(),
                     ms(CLOCK_THREAD_CPUTIME_ID) - m.cpu, m.mono, ms(CLOCK_MONOTONIC), faults() - m.faults);
    if (n > 0 && write(g_out, line, (size_t)n) < 0) return;
}

typedef struct _XDisplay Display;
typedef struct _XIM* XIM;
typedef struct _XrmHashBucketRec* XrmDatabase;

Display* XOpenDisplay(const char* name) {
    static Display* (*real)(const char*);
    if (!real) real = (Display * (*)(const char*)) dlsym(RTLD_NEXT, "XOpenDisplay");
    struct mark m = begin();
    Display* d = real(name);
    end("XOpenDisplay", m);
    return d;
}

XIM XOpenIM(Display* d, XrmDatabase db, char* res_name, char* res_class) {
    static XIM (*real)(Display*, XrmDatabase, char*, char*);
    if (!real) real = (XIM(*)(Display*, XrmDatabase, char*, char*))dlsym(RTLD_NEXT, "XOpenIM");
    struct mark m = begin();
    XIM im = real(d, db, res_name, res_class);
    end("XOpenIM", m);
    return im;
}

/* The first picture's way to the screen. Only the calls before the program
 * is ended are written, a few per frame. */
typedef unsigned long XID;
typedef int Bool;
typedef union _XEvent XEvent;
typedef struct _XImage XImage;
typedef struct _XGC* GC;

int XMapRaised(Display* d, XID w) {
    static int (*real)(Display*, XID);
    if (!real) real = (int (*)(Display*, XID))dlsym(RTLD_NEXT, "XMapRaised");
    struct mark m = begin();
    int r = real(d, w);
    end("XMapRaised", m);
    return r;
}

int XIfEvent(Display* d, XEvent* e, Bool (*pred)(Display*, XEvent*, char*), char* arg) {
    static int (*real)(Display*, XEvent*, Bool (*)(Display*, XEvent*, char*), char*);
    if (!real) real = (int (*)(Display*, XEvent*, Bool (*)(Display*, XEvent*, char*), char*))dlsym(RTLD_NEXT, "XIfEvent");
    struct mark m = begin();
    int r = real(d, e, pred, arg);
    end("XIfEvent", m);
    return r;
}

int XSync(Display* d, Bool discard) {
    static int (*real)(Display*, Bool);
    if (!real) real = (int (*)(Display*, Bool))dlsym(RTLD_NEXT, "XSync");
    struct mark m = begin();
    int r = real(d, discard);
    end("XSync", m);
    return r;
}

Bool XShmPutImage(Display* d, XID w, GC gc, XImage* image, int sx, int sy, int dx, int dy, unsigned width,
                  unsigned height, Bool send_event) {
    static Bool (*real)(Display*, XID, GC, XImage*, int, int, int, int, unsigned, unsigned, Bool);
    if (!real)
        real = (Bool(*)(Display*, XID, GC, XImage*, int, int, int, int, unsigned, unsigned, Bool))dlsym(RTLD_NEXT,
                                                                                                    "XShmPutImage");
    struct mark m = begin();
    Bool r = real(d, w, gc, image, sx, sy, dx, dy, width, height, send_event);
    end("XShmPutImage", m);
    return r;
}

int XPutImage(Display* d, XID w, GC gc, XImage* image, int sx, int sy, int dx, int dy, unsigned width,
              unsigned height) {
    static int (*real)(Display*, XID, GC, XImage*, int, int, int, int, unsigned, unsigned);
    if (!real) real = (int (*)(Display*, XID, GC, XImage*, int, int, int, int, unsigned, unsigned))dlsym(RTLD_NEXT,
                                                                                                    "XPutImage");
    struct mark m = begin();
    int r = real(d, w, gc, image, sx, sy, dx, dy, width, height);
    end("XPutImage", m);
    return r;
}
