// The recursive directory watcher: follows every change under a few root
// folders on a thread of its own and hands the changed paths over in batches,
// after the changes have been quiet for a moment. It knows files, not git: what
// a batch means is for its owner to decide.
#pragma once

#include <span>
#include <string_view>

#include "core/types.h"

namespace brenvik {

// A batch goes out this long after its latest change...
inline constexpr i64 WATCH_QUIET_NS = 300'000'000;
// ...but never later than this after its first change, however busy it gets.
inline constexpr i64 WATCH_MAX_WAIT_NS = 2'000'000'000;
// A batch lists at most this many different paths; beyond that it carries
// the overflow flag ("look at everything again") and lists only the folders
// that appeared, up to as many again, so that its owner can still tell what
// they are (a first build's output folder, for one).
inline constexpr usize WATCH_MAX_PENDING = 512;

// Why a watcher no longer sees every change. Any of them means its owner
// should poll what matters most; batches keep coming for what is watched.
enum class Watch_Failure : u8 {
    None,
    Wait_Failed,  // waiting for changes failed; the thread has ended
    Watch_Limit,  // the system's watch limit was reached; part of a tree is unwatched
    Network_Fs,   // a folder lies on a network file system (NFS, SMB, FUSE, 9p, Ceph),
                  // where remote changes are never reported; it is left out
    Root_Lost,    // a root that was watched is gone (deleted or moved away)
};
std::string_view to_text(Watch_Failure failure);

// Called on the watcher thread, without any lock held, once per batch. Each
// path is a root, "/", and the changed name below it; a change to a root
// itself is reported as the root. The paths are valid only during the call.
// `overflow` means more changed than the batch lists (`paths` may then be
// empty): everything under the roots must be looked at again. `seen_ns` is
// when the watcher read the batch's latest change, on `watch_clock_ns`: the
// changes themselves were made before it, so whatever began reading the
// files after that moment saw them.
using Watch_Change = void (*)(void* user, std::span<const std::string_view> paths, bool overflow, i64 seen_ns);

// The clock of a batch's `seen_ns` (monotonic, nanoseconds), for comparing
// it with moments of the caller's own.
i64 watch_clock_ns();

// A running watcher; owned by its creator until `stop`.
struct Watcher;

// Starts watching `roots` (paths with "/" separators; a trailing "/" is
// dropped) and returns the running watcher, or null when no folder could be
// watched at all (every root missing, unreadable or on a network file
// system, or the system's limit on watchers reached). It returns once the
// whole tree is watched, so every change made afterwards is seen.
//   skip:  folders whose contents are never watched nor reported (a change to
//          the skipped folder's own entry is not reported either).
//   first: folders inside the roots to watch before everything else, so that
//          when the system's watch limit is reached they are the ones kept.
//   since_ns: when above 0, a moment of the system clock (nanoseconds since
//          the epoch): every file and folder that the first walk finds
//          changed at or after it becomes part of the first batch, so a
//          change made while the walk had not yet reached its folder is not
//          lost.
// Symbolic links inside the roots are never followed; a root that is itself a
// link is watched where it points, since that is the folder the caller named.
Watcher* start(std::span<const std::string_view> roots, std::span<const std::string_view> skip,
               Watch_Change change, void* user, std::span<const std::string_view> first = {},
               i64 since_ns = 0);

// Ends the watcher thread, waits for it, and frees the watcher. Changes not
// delivered yet are dropped. Does nothing for null. Never call it from inside
// the change procedure (it joins the thread that runs it).
void stop(Watcher* watcher);

// Replaces the skip list. Folders newly skipped stop being watched and folders
// no longer skipped start being watched, shortly after, on the watcher thread.
void set_skip(Watcher* watcher, std::span<const std::string_view> entries);

// Whether the watcher misses changes (see Watch_Failure); readable from any
// thread at any time. Once set it stays set.
bool watch_failed(const Watcher* watcher);
Watch_Failure watch_failure(const Watcher* watcher);

}  // namespace brenvik
