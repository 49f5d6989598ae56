// Log implementation. The level and descriptor tests happen outside the lock;
// building, writing and rotating happen under one mutex so lines never
// interleave. A line is assembled in a 1280-byte stack buffer and written
// with one write(2).
//
// Standard error is a pipe whose reader thread writes every line it brings
// through the log under the tag "stderr". Nothing done under the log lock
// writes to standard error, and the reader never does (without a log it
// passes lines to the saved original), so a full pipe can never wait on the
// reader while the reader waits on the lock.
#include "editor/core/elog/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define BRENVIK_SANITIZER_REPORTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRENVIK_SANITIZER_REPORTS 1
#endif
#endif
#ifdef BRENVIK_SANITIZER_REPORTS
#include <sanitizer/common_interface_defs.h>
#endif

#include "core/utf8.h"

namespace brenvik {
namespace {

struct Log_State {
    std::mutex lock;
    std::atomic<int> fd{-1};
    std::atomic<bool> initialised{false};
    std::atomic<u8> min_level{static_cast<u8>(Log_Level::Info)};
    std::string path;
    u64 size = 0;
    char pid_text[9] = {};
    usize pid_len = 0;
    int saved_stderr = -1;
    // Standard error's pipe (read end), the pipe that tells its reader to
    // finish, and the reader; -1 and not joinable while standard error goes
    // straight into the file instead.
    int err_read = -1;
    int err_wake[2] = {-1, -1};
    std::thread err_reader;
};

Log_State& _log() {
    static Log_State* state = new Log_State();  // never destroyed: threads may log during exit
    return *state;
}

const char* _label(Log_Level level) {
    switch (level) {
        case Log_Level::Trace: return "TRACE";
        case Log_Level::Debug: return "DEBUG";
        case Log_Level::Info: return "INFO ";
        case Log_Level::Warn: return "WARN ";
        case Log_Level::Error: return "ERROR";
        case Log_Level::Fatal: return "FATAL";
    }
    return "INFO ";
}

// Zero-padded decimal; a value of 0 is padded like any other.
char* _put_uint(char* pos, char* end, i64 value, int width) {
    char digits[24];
    int n = 0;
    u64 v = value > 0 ? static_cast<u64>(value) : 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < width && pos < end; ++i) *pos++ = '0';
    while (n > 0 && pos < end) *pos++ = digits[--n];
    return pos;
}

char* _put_text(char* pos, char* end, std::string_view text) {
    usize room = static_cast<usize>(end - pos);
    usize n = text.size() < room ? text.size() : room;
    std::memcpy(pos, text.data(), n);
    return pos + n;
}

// The message of a line: it often quotes outside text (git's output, paths),
// so line breaks, NUL and tabs become blanks, and every other control
// character and every byte of no well-formed UTF-8 character becomes U+FFFD.
// A character that does not fit is left out whole.
char* _put_message(char* pos, char* end, std::string_view text) {
    for (usize i = 0, len = 0; i < text.size(); i += len) {
        std::string_view piece = utf8_shown_char(text, i, &len, Shown_Breaks::Blanks);
        if (static_cast<usize>(end - pos) < piece.size()) break;
        std::memcpy(pos, piece.data(), piece.size());
        pos += piece.size();
    }
    return pos;
}

int _open_file(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// Builds and writes one line; called under the lock.
void _write_line(Log_State& s, Log_Level level, std::string_view tag, std::string_view message) {
    int fd = s.fd.load(std::memory_order_acquire);
    if (fd < 0) return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm utc{};
    time_t secs = ts.tv_sec;
    gmtime_r(&secs, &utc);

    char line[kLogLineMax + 1];
    char* end = line + kLogLineMax;
    char* p = line;
    p = _put_uint(p, end, utc.tm_year + 1900, 4);
    p = _put_text(p, end, "-");
    p = _put_uint(p, end, utc.tm_mon + 1, 2);
    p = _put_text(p, end, "-");
    p = _put_uint(p, end, utc.tm_mday, 2);
    p = _put_text(p, end, "T");
    p = _put_uint(p, end, utc.tm_hour, 2);
    p = _put_text(p, end, ":");
    p = _put_uint(p, end, utc.tm_min, 2);
    p = _put_text(p, end, ":");
    p = _put_uint(p, end, utc.tm_sec, 2);
    p = _put_text(p, end, ".");
    p = _put_uint(p, end, ts.tv_nsec / 1000000, 3);
    p = _put_text(p, end, "Z ");
    p = _put_text(p, end, _label(level));
    p = _put_text(p, end, " ");
    if (s.pid_len > 0) {
        p = _put_text(p, end, "[");
        p = _put_text(p, end, std::string_view(s.pid_text, s.pid_len));
        p = _put_text(p, end, "] ");
    }
    p = _put_text(p, end, tag);
    p = _put_text(p, end, ": ");
    p = _put_message(p, end, message);
    *p++ = '\n';
    usize len = static_cast<usize>(p - line);
    usize done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, line + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<usize>(n);
    }
    s.size += len;  // a failed write still counts towards rotation
}

void _rotate(Log_State& s) {
    std::string p1 = s.path + ".1", p2 = s.path + ".2", p3 = s.path + ".3";
    ::unlink(p3.c_str());
    ::rename(p2.c_str(), p3.c_str());
    ::rename(p1.c_str(), p2.c_str());
    int old = s.fd.exchange(-1, std::memory_order_acq_rel);
    if (old >= 0) ::close(old);
    ::rename(s.path.c_str(), p1.c_str());
    s.size = 0;
    int fd = _open_file(s.path);
    if (fd < 0) return;  // logging ends for this run
    struct stat st{};
    if (fstat(fd, &st) == 0) s.size = static_cast<u64>(st.st_size);
    if (s.err_read < 0) ::dup2(fd, 2);  // the pipe's reader needs no new descriptor
    s.fd.store(fd, std::memory_order_release);
    _write_line(s, Log_Level::Info, "core/log", "log rotated");
}

// The pipe's room, and the most a finishing reader takes from it: all that
// was written before, but a child still writing to the inherited descriptor
// cannot hold up the shutdown.
constexpr int kStderrPipeRoom = 1 << 20;
constexpr usize kStderrDrainMax = 4 * kStderrPipeRoom;
// A longer line is passed on in pieces of this size, each of which fits in
// a log line after its time, level, process and tag.
constexpr usize kStderrPiece = 1024;

// One line that arrived on standard error.
void _stderr_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    Log_State& s = _log();
    if (s.fd.load(std::memory_order_acquire) >= 0) {
        log_write(Log_Level::Warn, "stderr", line);
        return;
    }
    // No log (a rotation could not reopen it): the original standard error
    // gets the line as it was written.
    if (s.saved_stderr < 0) return;
    std::string raw(line);
    raw.push_back('\n');
    for (usize done = 0; done < raw.size();) {
        ssize_t n = ::write(s.saved_stderr, raw.data() + done, raw.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<usize>(n);
    }
}

// Reads standard error's pipe until every writer is gone or it is told to
// finish; then it takes what is already there and stops.
void _stderr_reader(int fd, int wake) {
    std::string line;
    line.reserve(kStderrPiece);
    char buf[4096];
    bool finishing = false;
    usize drained = 0;
    for (;;) {
        if (!finishing) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents != 0) {
                finishing = true;
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // every writer gone, or (finishing) nothing more
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                _stderr_line(line);
                line.clear();
            } else {
                line.push_back(buf[i]);
                if (line.size() >= kStderrPiece) {
                    _stderr_line(line);
                    line.clear();
                }
            }
        }
        if (finishing && (drained += static_cast<usize>(n)) >= kStderrDrainMax) break;
    }
    _stderr_line(line);
}

// Points standard error at a pipe read by its own thread; false when that
// cannot be set up (standard error then goes straight into the file).
bool _capture_stderr(Log_State& s) {
    int p[2], w[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    if (::pipe2(w, O_CLOEXEC) != 0) {
        ::close(p[0]);
        ::close(p[1]);
        return false;
    }
    ::fcntl(p[1], F_SETPIPE_SZ, kStderrPipeRoom);  // room for a burst; the default is enough too
    try {
        s.err_reader = std::thread(_stderr_reader, p[0], w[0]);
    } catch (const std::system_error&) {
        for (int fd : {p[0], p[1], w[0], w[1]}) ::close(fd);
        return false;
    }
    ::dup2(p[1], 2);  // not close-on-exec: children write into the log too
    ::close(p[1]);
    s.err_read = p[0];
    s.err_wake[0] = w[0];
    s.err_wake[1] = w[1];
    return true;
}

// Gives standard error back and lets the reader take what is left and end.
void _release_stderr(Log_State& s) {
    if (s.saved_stderr >= 0) ::dup2(s.saved_stderr, 2);
#ifdef BRENVIK_SANITIZER_REPORTS
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(2)));
#endif
    if (s.err_reader.joinable()) {
        char one = 1;
        while (::write(s.err_wake[1], &one, 1) < 0 && errno == EINTR) {
        }
        s.err_reader.join();
    }
    for (int* fd : {&s.err_read, &s.err_wake[0], &s.err_wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

Log_Level _level_from_env() {
    const char* v = std::getenv("EDITOR_LOG");
    if (!v || !*v) return Log_Level::Info;
    std::string w(v);
    for (char& c : w)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (w == "trace") return Log_Level::Trace;
    if (w == "debug") return Log_Level::Debug;
    if (w == "info") return Log_Level::Info;
    if (w == "warn" || w == "warning") return Log_Level::Warn;
    if (w == "err" || w == "error") return Log_Level::Error;
    if (w == "fatal") return Log_Level::Fatal;
    return Log_Level::Info;
}

}  // namespace

namespace elog {

void init(std::string_view path) {
    Log_State& s = _log();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.initialised.load()) return;
    s.min_level.store(static_cast<u8>(_level_from_env()));
    std::string p(path.empty() ? default_path() : std::string(path));
    if (p.empty()) return;
    int fd = _open_file(p);
    if (fd < 0) return;
    s.path = std::move(p);
    struct stat st{};
    if (fstat(fd, &st) == 0) s.size = static_cast<u64>(st.st_size);
    if (s.saved_stderr < 0) s.saved_stderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (!_capture_stderr(s)) ::dup2(fd, 2);
#ifdef BRENVIK_SANITIZER_REPORTS
    // A sanitizer's report ends the process before the reader could pass it
    // on: it goes to the original standard error instead.
    if (s.saved_stderr >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(s.saved_stderr)));
#endif
    s.fd.store(fd, std::memory_order_release);
    s.initialised.store(true);
    int n = std::snprintf(s.pid_text, sizeof s.pid_text, "%d", static_cast<int>(::getpid()));
    s.pid_len = n < 0 ? 0 : (static_cast<usize>(n) > 8 ? 8 : static_cast<usize>(n));
    if (Log_Level::Info >= static_cast<Log_Level>(s.min_level.load()))
        _write_line(s, Log_Level::Info, "core/log", "logger initialised");
}

std::string default_path() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.editor.log";
}

int saved_stderr() { return _log().saved_stderr; }

bool is_open() { return _log().fd.load(std::memory_order_acquire) >= 0; }

Log_Level min_level() { return static_cast<Log_Level>(_log().min_level.load(std::memory_order_relaxed)); }

void set_min_level(Log_Level level) { _log().min_level.store(static_cast<u8>(level)); }

void shutdown() {
    Log_State& s = _log();
    // Outside the lock: the reader writes its last lines through the log.
    _release_stderr(s);
    std::lock_guard<std::mutex> guard(s.lock);
    int fd = s.fd.exchange(-1);
    if (s.saved_stderr >= 0) {
        ::dup2(s.saved_stderr, 2);
        ::close(s.saved_stderr);
        s.saved_stderr = -1;
    }
    if (fd >= 0) ::close(fd);
    s.path.clear();
    s.size = 0;
    s.initialised.store(false);
    s.min_level.store(static_cast<u8>(Log_Level::Info));
}

}  // namespace elog

void log_write(Log_Level level, std::string_view tag, std::string_view message) {
    Log_State& s = _log();
    if (s.fd.load(std::memory_order_acquire) < 0) return;
    if (static_cast<u8>(level) < s.min_level.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> guard(s.lock);
    _write_line(s, level, tag, message);
    if (s.size >= kLogRotateBytes && !s.path.empty()) _rotate(s);
}

void log_format(Log_Level level, std::string_view tag, std::string_view fmt, std::span<const Fmt_Arg> args) {
    char message[kLogLineMax + 1];
    usize n = format_into(message, sizeof message, fmt, args);
    log_write(level, tag, std::string_view(message, n));
}

std::string_view log_clip(std::string_view text, usize limit) { return utf8_cut(trim(text), limit); }

}  // namespace brenvik
