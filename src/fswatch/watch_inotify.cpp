// The inotify back end of the watcher. inotify has no recursive watch, so
// every folder of every root gets a watch of its own (the caller's `first`
// folders before the rest, then breadth-first) and a wd -> folder table turns
// events back into paths. New folders are walked as they appear; a moved
// folder makes the stored paths below it stale, so the batch becomes an
// overflow and the table is rebuilt by walking the roots again.
//
// Invariants: every table entry is a live watch of ours; the entries one walk
// reaches carry its generation, so a rebuild removes exactly the watches it did
// not reach; below a root, symbolic links are never followed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "editor/core/elog/log.h"
#include "fswatch/watch_internal.h"

namespace brenvik {

namespace {

constexpr u32 kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// statfs f_type of the file systems whose remote changes inotify never sees.
constexpr u32 kNfsMagic = 0x6969;
constexpr u32 kSmbMagic = 0x517B;
constexpr u32 kCifsMagic = 0xFF534D42;
constexpr u32 kSmb2Magic = 0xFE534D42;
constexpr u32 kFuseMagic = 0x65735546;
constexpr u32 k9pMagic = 0x01021997;
constexpr u32 kCephMagic = 0x00C36400;

}  // namespace

struct Dir_Watch {
    std::string path;
    u64 gen = 0;    // the walk that last reached it
    u64 dev = 0;    // its device, to spot mount points below it
    i32 root = -1;  // which root it is, or -1
};

struct Watch_Plat {
    int ino = -1;   // the inotify instance
    int wake = -1;  // eventfd: stop or a new skip list
    std::unordered_map<int, Dir_Watch> dirs;
    u64 gen = 0;
    Path_Set skip;  // this thread's copy of the skip list
    u64 skip_version = 0;
    std::vector<u64> root_gen;       // per root: the last walk that watched it
    std::vector<bool> root_watched;  // per root: watched after the last complete walk
    bool rebuild = false;
    bool limit_logged = false;
    bool network_logged = false;
};

Watch_Test_Hooks& watch_test_hooks() {
    static Watch_Test_Hooks hooks;
    return hooks;
}

namespace {

struct Walk_Item {
    std::string path;
    u64 parent_dev = 0;
    bool check_fs = false;  // look at the file-system type even without a device change
    i32 root = -1;
};

enum class Walk_End : u8 { Done, Limit };

bool _is_limit(int err) { return err == ENOSPC || err == ENOMEM || err == EMFILE || err == ENFILE; }

bool _inside(std::string_view path, std::string_view folder) {
    if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

i32 _root_index(const Watcher* w, std::string_view path) {
    for (usize i = 0; i < w->roots.size(); ++i) {
        if (w->roots[i] == path) return static_cast<i32>(i);
    }
    return -1;
}

bool _on_network(int fd, std::string_view path) {
    Watch_Test_Hooks& hooks = watch_test_hooks();
    {
        std::lock_guard<std::mutex> hold(hooks.lock);
        if (!hooks.network_root.empty() && _inside(path, hooks.network_root)) return true;
    }
    struct statfs sf;
    if (::fstatfs(fd, &sf) != 0) return false;
    switch (static_cast<u32>(sf.f_type)) {
        case kNfsMagic:
        case kSmbMagic:
        case kCifsMagic:
        case kSmb2Magic:
        case kFuseMagic:
        case k9pMagic:
        case kCephMagic: return true;
        default: return false;
    }
}

Walk_End _hit_limit(Watcher* w, Watch_Plat* p, int err) {
    if (!p->limit_logged) {
        p->limit_logged = true;
        logf(Log_Level::Warn, "watch", "%s: watch limit reached after %d folders (%s); the rest is not watched",
             w->roots[0], p->dirs.size(),
             err == ENOSPC ? std::string_view("fs.inotify.max_user_watches") : strerrordesc_np(err));
    }
    _report_failure(w, Watch_Failure::Watch_Limit);
    return Walk_End::Limit;
}

// inotify_add_watch, with the test hook's simulated limit on new watches.
int _add_watch(Watch_Plat* p, const std::string& path, bool root) {
    u32 mask = kWatchMask | (root ? 0u : u32(IN_DONT_FOLLOW));
    int wd = ::inotify_add_watch(p->ino, path.c_str(), mask);
    if (wd < 0) return -1;
    i64 limit = watch_test_hooks().max_watches.load();
    if (limit >= 0 && !p->dirs.contains(wd) && static_cast<i64>(p->dirs.size()) >= limit) {
        ::inotify_rm_watch(p->ino, wd);
        errno = ENOSPC;
        return -1;
    }
    return wd;
}

// During the first walk, whether an entry changed at or after the moment the
// owner asked about (see `start`): its status change time covers writes,
// renames, mode changes and, for a folder, entries made or removed in it.
bool _changed_since(const Watcher* w, const Watch_Plat* p, const struct stat& st) {
    if (w->since_ns <= 0 || p->gen != 1) return false;
    return i64(st.st_ctim.tv_sec) * 1'000'000'000 + i64(st.st_ctim.tv_nsec) >= w->since_ns;
}

// Opens, checks and watches one folder; returns its descriptor for reading,
// or -1 when it is left out (or the limit is reached: see `*end`).
int _watch_one(Watcher* w, Watch_Plat* p, Walk_Item& item, Dir_Watch** out, Walk_End* end) {
    // The root itself may be a link: it is the folder the caller named.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (item.root >= 0 ? 0 : O_NOFOLLOW);
    int fd = ::open(item.path.c_str(), flags);
    int err = errno;
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        err = errno;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        if (_is_limit(err)) *end = _hit_limit(w, p, err);
        else if (item.root >= 0 && p->gen == 1)
            logf(Log_Level::Warn, "watch", "%s: not watched: %s", item.path, strerrordesc_np(err));
        return -1;
    }
    if ((item.check_fs || u64(st.st_dev) != item.parent_dev) && _on_network(fd, item.path)) {
        if (!p->network_logged) {
            p->network_logged = true;
            logf(Log_Level::Warn, "watch", "%s: on a network file system, not watched", item.path);
        }
        _report_failure(w, Watch_Failure::Network_Fs);
        ::close(fd);
        return -1;
    }
    int wd = _add_watch(p, item.path, item.root >= 0);
    if (wd < 0) {
        err = errno;
        ::close(fd);
        if (_is_limit(err)) *end = _hit_limit(w, p, err);
        return -1;
    }
    auto [it, fresh] = p->dirs.try_emplace(wd);
    Dir_Watch& d = it->second;
    if (item.root >= 0) p->root_gen[usize(item.root)] = p->gen;
    if (!fresh && d.gen == p->gen) {
        // Reached twice in one walk (a `first` folder, or a bind mount):
        // never descend again, or a mount loop would never end.
        if (item.root >= 0) d.root = item.root;
        ::close(fd);
        return -1;
    }
    if (_changed_since(w, p, st)) _add(w, item.path);
    d.path = std::move(item.path);
    d.gen = p->gen;
    d.dev = u64(st.st_dev);
    d.root = item.root;
    *out = &d;
    return fd;
}

// Watches the queued folders and every folder below them that is not
// skipped, breadth-first. With `report`, everything found is a change (a new
// folder's contents may predate its watch).
Walk_End _walk(Watcher* w, Watch_Plat* p, std::vector<Walk_Item> queue, bool report) {
    for (usize head = 0; head < queue.size(); ++head) {
        Walk_End end = Walk_End::Done;
        Dir_Watch* d = nullptr;
        int fd = _watch_one(w, p, queue[head], &d, &end);
        if (end == Walk_End::Limit) return end;
        if (fd < 0) continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        // `d` stays valid while the table grows: map nodes never move.
        std::string child = d->path;
        child += '/';
        usize base = child.size();
        while (const dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            child.resize(base);
            child += name;
            bool is_dir = e->d_type == DT_DIR;
            // A folder is looked at when its own turn comes.
            const bool since = !is_dir && w->since_ns > 0 && p->gen == 1;
            if (e->d_type == DT_UNKNOWN || since) {
                struct stat cs;
                bool ok = ::fstatat(::dirfd(dir), name, &cs, AT_SYMLINK_NOFOLLOW) == 0;
                is_dir = ok && S_ISDIR(cs.st_mode);
                if (ok && !is_dir && _changed_since(w, p, cs)) _add(w, child);
            }
            if (report) _add(w, child, is_dir);
            if (is_dir && p->skip.find(child) == p->skip.end()) queue.push_back({child, d->dev, false, -1});
        }
        ::closedir(dir);
    }
    return Walk_End::Done;
}

// The caller's `first` folders, then every root.
Walk_End _walk_all(Watcher* w, Watch_Plat* p) {
    std::vector<Walk_Item> queue;
    for (const std::string& f : w->first) {
        bool inside = false;
        for (const std::string& r : w->roots) inside = inside || _inside(f, r);
        if (inside && !_skipped(p->skip, f)) queue.push_back({f, 0, true, _root_index(w, f)});
    }
    if (_walk(w, p, std::move(queue), false) == Walk_End::Limit) return Walk_End::Limit;
    queue.clear();
    for (usize i = 0; i < w->roots.size(); ++i) {
        if (!_skipped(p->skip, w->roots[i])) queue.push_back({w->roots[i], 0, true, static_cast<i32>(i)});
    }
    return _walk(w, p, std::move(queue), false);
}

// Brings the table in line with the trees as they are now: after a move (the
// stored paths are stale), a lost event queue, or a new skip list.
void _rebuild(Watcher* w, Watch_Plat* p) {
    p->rebuild = false;
    ++p->gen;
    Walk_End end = _walk_all(w, p);
    for (auto it = p->dirs.begin(); it != p->dirs.end();) {
        // A walk cut short by the limit did not reach everything: keep what it
        // missed, unless it is skipped now.
        bool drop = it->second.gen != p->gen && (end == Walk_End::Done || _skipped(p->skip, it->second.path));
        if (drop) {
            ::inotify_rm_watch(p->ino, it->first);
            it = p->dirs.erase(it);
        } else {
            ++it;
        }
    }
    if (end == Walk_End::Limit) return;
    for (usize i = 0; i < w->roots.size(); ++i) {
        bool now = p->root_gen[i] == p->gen;
        if (p->root_watched[i] && !now) {
            logf(Log_Level::Warn, "watch", "%s: watched folder is gone", w->roots[i]);
            _report_failure(w, Watch_Failure::Root_Lost);
        }
        p->root_watched[i] = now;
    }
}

void _on_event(Watcher* w, Watch_Plat* p, const inotify_event* ev) {
    if (ev->mask & IN_Q_OVERFLOW) {
        _mark_overflow(w);
        p->rebuild = true;
        return;
    }
    auto it = p->dirs.find(ev->wd);
    if (it == p->dirs.end()) return;  // a watch we have already dropped
    const Dir_Watch& d = it->second;
    if (ev->mask & IN_IGNORED) {
        // The folder is gone or unmounted. A root going means its whole tree
        // must be looked at again (and whether it is still there).
        if (d.root >= 0) {
            _mark_overflow(w);
            p->rebuild = true;
        }
        p->dirs.erase(it);
        return;
    }
    std::string path = d.path;
    usize n = ev->len ? ::strnlen(ev->name, ev->len) : 0;
    if (n) {
        path += '/';
        path.append(ev->name, n);
    }
    bool is_dir = ev->mask & IN_ISDIR;
    bool moved = (ev->mask & IN_MOVE_SELF) || (is_dir && (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO)));
    const bool appeared = is_dir && (ev->mask & (IN_CREATE | IN_MOVED_TO));
    if (moved || ((ev->mask & IN_DELETE_SELF) && d.root >= 0)) {
        _add(w, path, appeared);
        _mark_overflow(w);
        p->rebuild = true;
        return;
    }
    _add(w, path, appeared);
    if (is_dir && (ev->mask & IN_CREATE) && p->skip.find(path) == p->skip.end()) {
        std::vector<Walk_Item> queue;
        queue.push_back({std::move(path), d.dev, false, -1});
        _walk(w, p, std::move(queue), true);
    }
}

void _close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

bool _plat_init(Watcher* w) {
    auto* p = new Watch_Plat;
    w->plat = p;
    p->ino = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (p->ino < 0) {
        int err = errno;
        logf(Log_Level::Warn, "watch", "%s: cannot watch: %s%s", w->roots[0], strerrordesc_np(err),
             err == EMFILE ? " (fs.inotify.max_user_instances)" : "");
        if (_is_limit(err)) _report_failure(w, Watch_Failure::Watch_Limit);
        _plat_destroy(w);
        return false;
    }
    p->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (p->wake < 0) {
        _plat_destroy(w);
        return false;
    }
    p->skip = _skip_copy(w, &p->skip_version);
    p->root_gen.assign(w->roots.size(), 0);
    p->root_watched.assign(w->roots.size(), false);
    p->gen = 1;
    _walk_all(w, p);
    for (usize i = 0; i < w->roots.size(); ++i) p->root_watched[i] = p->root_gen[i] == p->gen;
    if (p->dirs.empty()) {
        _plat_destroy(w);
        return false;
    }
    return true;
}

void _plat_run(Watcher* w) {
    Watch_Plat* p = w->plat;
    alignas(inotify_event) char buf[64 * 1024];
    auto read_events = [&] {
        ssize_t n = ::read(p->ino, buf, sizeof buf);
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            _on_event(w, p, ev);
            at += ssize_t(sizeof(inotify_event) + ev->len);
        }
    };
    while (!w->stop.load()) {
        if (w->skip_version.load() != p->skip_version) {
            p->skip = _skip_copy(w, &p->skip_version);
            p->rebuild = true;
        }
        // A batch falls due when no change came for the quiet period; one
        // that waits to be read came before that, while this thread was held
        // up, and belongs to the batch. Reading it puts the quiet period off
        // (the maximum wait stays as it was).
        if (_due_in(w) == 0) {
            pollfd ready = {p->ino, POLLIN, 0};
            if (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) read_events();
        }
        // A rebuild waits for the batch to fall due, so a burst of moves
        // costs one walk; the batch is an overflow meanwhile anyway.
        if (p->rebuild && _due_in(w) <= 0) _rebuild(w, p);
        _flush_due(w);
        pollfd fds[2] = {{p->ino, POLLIN, 0}, {p->wake, POLLIN, 0}};
        int r = ::poll(fds, 2, static_cast<int>(_due_in(w)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            logf(Log_Level::Error, "watch", "%s: waiting for changes failed: %s", w->roots[0],
                 strerrordesc_np(r < 0 ? errno : EIO));
            _report_failure(w, Watch_Failure::Wait_Failed);
            return;
        }
        if (fds[1].revents & POLLIN) {
            u64 count;
            (void)!::read(p->wake, &count, sizeof count);
        }
        if (w->stop.load()) return;
        if (fds[0].revents & POLLIN) read_events();
    }
}

void _plat_wake(Watcher* w) {
    if (!w->plat || w->plat->wake < 0) return;
    u64 one = 1;
    (void)!::write(w->plat->wake, &one, sizeof one);
}

void _plat_destroy(Watcher* w) {
    Watch_Plat* p = w->plat;
    if (!p) return;
    // Closing the instance drops every watch with it.
    _close_fd(p->ino);
    _close_fd(p->wake);
    delete p;
    w->plat = nullptr;
}

}  // namespace brenvik
