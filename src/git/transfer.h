// Whether a git transfer (fetch, pull, push, clone) is waiting on the other
// side or doing local work: the judge of its silence, given the processes it
// runs. Only waiting on the network may end it for silence; a hook, a
// filter, a credential helper or git's local steps (merge, rebase, checkout,
// the connectivity check, maintenance) take as long as they take.
#pragma once

#include <span>
#include <string_view>

#include "editor/platform/process/process.h"

namespace brenvik {

// The git command a process runs ("fetch", "remote-https", "merge"), read
// from its program name or, for git itself, from the first word after git's
// own options; empty for a program that is not git, a script named git (its
// program file is its interpreter) included.
std::string_view git_command_of(const Process_Member& member);

// Whether the process runs git's own program (git, or one of its helpers
// such as git-remote-https), not a script named git.
bool git_is_program(const Process_Member& member);

// Whether every process of a transfer is part of the transfer:
// git running a transfer command (or pull, which only waits for its steps),
// or the program git runs to reach the other side (recognised by the
// remote command it is handed, "git-upload-pack" and the like, or by the
// "-G" of git's question to an ssh command it does not know) with what that
// program runs in turn. Anything else git runs itself (a hook, a filter, a
// credential helper, a proxy command), and whatever that runs, is local
// work: a transfer is never ended for its silence, at the price of no limit
// while such a program hangs. What runs above the first git (a script or
// tracer named git that runs the real one, with what it runs beside it)
// only waits for it; with no git under it, nothing waits on the network.
// `members` start with the child, as `Process_Options::stall_counts` gives
// them.
bool git_transfer_waits(std::span<const Process_Member> members);

// How a transfer's git runs: the write environment (no terminal prompt, no
// editor, no pager; with standard input on /dev/null a credential prompt
// fails instead of waiting), its error stream piped for progress, and
// ended after `stall_seconds` (0: never) of silence while it waits on the
// other side. git prints progress at least every second while data flows,
// so that silence means nothing moves: a server that accepted and never
// answers, or a stalled transfer.
Process_Options git_transfer_options(std::span<const std::string_view> args, i64 stall_seconds);

}  // namespace brenvik
