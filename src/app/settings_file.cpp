// Files of settings the program writes beside the user's own: writing one
// so that a crash leaves either the old file or the new one, and keeping a
// copy of a file it could not understand before writing over it.
#include "app/workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/format.h"
#include "editor/core/elog/log.h"

namespace brenvik {

// ---- files the program did not understand ----------------------------------------------

namespace {

// "<path><tag>" and the UTC time, then "-2", "-3"... for the `n`th try.
std::string _aside_name(const std::string& path, std::string_view tag, std::time_t t, int n) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string base = path + std::string(tag) + stamp;
    return n == 1 ? base : format("%s-%d", base, n);
}

// A copy of the bytes of `from` made as `to`, which must not exist yet.
bool _copy_bytes(const std::string& from, const std::string& to) {
    // Without waiting, and a regular file only: a FIFO in the file's place
    // has nothing to keep and would hold the read for ever.
    int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    char buf[65536];
    bool ok = true;
    while (ok) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buf + done, usize(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w;
        }
    }
    ok = ok && ::fsync(out) == 0;
    const int error = errno;
    ::close(in);
    ok = ::close(out) == 0 && ok;
    if (!ok) {
        ::unlink(to.c_str());
        errno = error ? error : EIO;
    }
    return ok;
}

}  // namespace

std::string move_aside(const std::string& path) {
    const std::time_t t = std::time(nullptr);
    // Never over another file, not even one that appears meanwhile.
    for (int n = 1; n < 1000; ++n) {
        std::string name = _aside_name(path, ".bad-", t, n);
        int done = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
        if (done != 0 && errno == EINVAL) {  // a file system without the flag: check, then move
            struct stat st{};
            if (::lstat(name.c_str(), &st) == 0) continue;
            done = ::rename(path.c_str(), name.c_str());
        }
        if (done == 0) return name;
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

std::string copy_aside(const std::string& path, std::string_view tag) {
    const std::time_t t = std::time(nullptr);
    for (int n = 1; n < 1000; ++n) {
        std::string name = _aside_name(path, tag, t, n);
        // The file is replaced by a rename, never written in place, so a
        // second name keeps it as it is now.
        if (::link(path.c_str(), name.c_str()) == 0) return name;
        if (errno == EEXIST) continue;
        if (errno == ENOENT) return {};
        if (_copy_bytes(path, name)) return name;
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

std::string settings_target(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string to(std::max<usize>(usize(st.st_size), 256) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
        if (n <= 0 || usize(n) >= to.size()) return path;
        to.resize(usize(n));
        if (to[0] != '/') {
            const usize slash = at.rfind('/');
            if (slash != std::string::npos) to = at.substr(0, slash + 1) + to;
        }
        at = std::move(to);
    }
    return path;  // a loop
}

std::string keep_settings_aside(const std::string& path, Ws_Aside how) {
    const std::string target = settings_target(path);
    if (target == path) return how == Ws_Aside::Copy ? copy_aside(path) : move_aside(path);
    // Behind a link: what it leads to is the user's, kept where they keep
    // it, and is never moved.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return {};
    }
    return copy_aside(target, how == Ws_Aside::Copy ? ".orig-" : ".bad-");
}

int settings_refusal(const std::string& path, bool after_aside) {
    struct stat st {};
    if (::stat(settings_target(path).c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return (st.st_mode & S_IWUSR) == 0 ? EROFS : 0;
    return after_aside ? EISDIR : 0;
}

namespace {

// "workspace.json.<digits>.tmp" or "keybindings.json.<digits>.tmp": the
// temporary name of a write_atomic that did not get to its rename.
bool _is_leftover(std::string_view name) {
    for (std::string_view target : {std::string_view("workspace.json."), std::string_view("keybindings.json.")}) {
        if (!name.starts_with(target) || !name.ends_with(".tmp")) continue;
        std::string_view id = name.substr(target.size(), name.size() - target.size() - 4);
        if (id.empty() || id.size() > 19) return false;
        for (char c : id)
            if (c < '0' || c > '9') return false;
        return true;
    }
    return false;
}

}  // namespace

void ws_clear_leftovers(const std::string& dir) {
    if (dir.empty()) return;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (dirent* e = ::readdir(d)) {
        if (!_is_leftover(e->d_name)) continue;
        // Plain files only; the name is looked up in this folder, never
        // through a link.
        struct stat st{};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(fd, e->d_name, 0) == 0)
            logf(Log_Level::Info, "workspace", "removed %q, left by a write that did not finish", e->d_name);
    }
    ::closedir(d);  // closes fd too
}

bool write_atomic(std::string_view path, std::string_view bytes) {
    std::string target(path);
    std::string tmp = format("%s.%d.tmp", target, i64(::gettid()));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The file keeps the mode it has: the user may share it (0644).
    struct stat was {};
    const bool keep_mode = ::stat(target.c_str(), &was) == 0 && S_ISREG(was.st_mode);
    auto fail = [&](bool close_it) {
        int saved = errno;
        if (close_it) ::close(fd);
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    };
    usize done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(true);
        done += usize(n);
    }
    if (keep_mode && ::fchmod(fd, was.st_mode & 07777) != 0) return fail(true);
    if (::fsync(fd) != 0) return fail(true);
    if (::close(fd) != 0) return fail(false);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(false);
    // The rename is durable once the folder is flushed; a folder that cannot
    // be flushed still holds the new file.
    usize slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace brenvik
