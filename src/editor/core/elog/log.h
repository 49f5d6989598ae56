// The log: one append-only file, one line per event, rotated at 1 MiB into
// ".1", ".2" and ".3". It also receives everything written to standard error,
// line by line under the tag "stderr".
// Logging never fails loudly: without a file every line is simply dropped.
//
// Line: "2026-12-14T17:21:43.123Z INFO  [4242] tag: message\n", at most 1279
// bytes before the line feed; NUL, CR, LF and tabs in the message turned into
// blanks, other control characters and broken UTF-8 into U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "core/format.h"
#include "core/types.h"

namespace brenvik {

enum class Log_Level : u8 { Trace, Debug, Info, Warn, Error, Fatal };

inline constexpr usize kLogLineMax = 1279;
inline constexpr u64 kLogRotateBytes = 1048576;

namespace elog {

// Opens the log at `path` (the default path when empty); nothing happens when
// the log is already open. Saves the original standard error first (see
// saved_stderr) and then points standard error at a pipe whose reader thread
// writes each line through the log.
void init(std::string_view path);
// "$HOME/.editor.log", or empty when HOME is not set.
std::string default_path();
// A descriptor of standard error as it was before init redirected it (-1
// before init), for the one line a fatal start-up failure prints.
int saved_stderr();
bool is_open();
Log_Level min_level();
void set_min_level(Log_Level level);
// Gives standard error back, passes on what is still in its pipe and closes
// the log; later lines are dropped. The program calls it last before exit;
// tests do, to open logs of their own one after another.
void shutdown();

}  // namespace elog

// Writes one preformatted message (the `_write` of the log).
void log_write(Log_Level level, std::string_view tag, std::string_view message);

// Formats into a fixed buffer (no allocation) and writes one line.
void log_format(Log_Level level, std::string_view tag, std::string_view fmt, std::span<const Fmt_Arg> args);

template <class... A>
void logf(Log_Level level, std::string_view tag, std::string_view fmt, const A&... args) {
    if (level < elog::min_level() || !elog::is_open()) return;
    if constexpr (sizeof...(A) == 0) {
        log_format(level, tag, fmt, {});
    } else {
        const Fmt_Arg list[] = {Fmt_Arg(args)...};
        log_format(level, tag, fmt, list);
    }
}

// Trims white space, then cuts to at most `limit` bytes without splitting a
// UTF-8 character. For excerpts of outside text (git output, paths) in logs.
std::string_view log_clip(std::string_view text, usize limit);

}  // namespace brenvik
