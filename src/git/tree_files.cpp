// Symlink-safe reads and replacements below a repository folder. A check of
// the path followed by an open of it would race with a link swapped in
// between, so each component is opened relative to its folder with
// O_NOFOLLOW, and the target is replaced by renaming, which never writes
// through whatever sits at its name.
#include "git/tree_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/arena.h"
#include "core/format.h"
#include "git/scan.h"

namespace brenvik {
namespace {

std::atomic<u64> g_temp_counter{0};

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

bool _is_link_at(int dir, const std::string& name) {
    struct stat st;
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Why an open of `name` in `dir` with O_NOFOLLOW failed.
Tree_File_Status _open_failure(int dir, const std::string& name, int err) {
    if (err == ENOENT) return Tree_File_Status::Missing;
    if ((err == ELOOP || err == ENOTDIR || err == EMLINK) && _is_link_at(dir, name)) return Tree_File_Status::Symlink;
    return Tree_File_Status::Failed;
}

// The folder that holds the last component of `rel`, opened component by
// component, and that last component's name.
struct Parent {
    Fd dir;
    std::string name;
    Tree_File_Status status = Tree_File_Status::Failed;
};

Parent _open_parent(std::string_view base, std::string_view rel, bool make_dirs) {
    Parent p;
    if (!tree_path_ok(rel)) {
        p.status = Tree_File_Status::Bad_Path;
        return p;
    }
    p.dir = Fd(::open(std::string(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (p.dir.fd < 0) {
        p.status = errno == ENOENT ? Tree_File_Status::Missing : Tree_File_Status::Failed;
        return p;
    }
    std::string_view rest = rel;
    while (true) {
        std::string_view part = scan::cut(&rest, '/');
        if (rest.empty()) {
            p.name = std::string(part);
            break;
        }
        if (part.empty() || part == ".") continue;
        std::string comp(part);
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = openat(p.dir.fd, comp.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT && make_dirs) {
            if (mkdirat(p.dir.fd, comp.c_str(), 0777) == 0 || errno == EEXIST) fd = openat(p.dir.fd, comp.c_str(), kFlags);
        }
        if (fd < 0) {
            p.status = _open_failure(p.dir.fd, comp, errno);
            return p;
        }
        p.dir = Fd(fd);
    }
    p.status = Tree_File_Status::Ok;
    return p;
}

bool _write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<usize>(n));
    }
    return true;
}

}  // namespace

std::string_view to_text(Tree_File_Status s) {
    switch (s) {
        case Tree_File_Status::Ok: return "Ok";
        case Tree_File_Status::Missing: return "Missing";
        case Tree_File_Status::Symlink: return "Symlink";
        case Tree_File_Status::Bad_Path: return "Bad_Path";
        case Tree_File_Status::Failed: return "Failed";
    }
    return "Unknown";
}

bool tree_path_ok(std::string_view rel) {
    if (rel.empty() || rel.starts_with('/') || rel.ends_with('/')) return false;
    if (rel.find('\0') != std::string_view::npos) return false;
    std::string_view rest = rel;
    while (!rest.empty()) {
        if (scan::cut(&rest, '/') == "..") return false;
    }
    // A trailing "." or ".." is caught above or by the loop; a last
    // component of "." names the folder itself, not a file.
    return !rel.ends_with("/.") && rel != ".";
}

Tree_Read tree_read(std::string_view base, std::string_view rel, std::pmr::memory_resource* mem) {
    Tree_Read r;
    Parent p = _open_parent(base, rel, false);
    if (p.status != Tree_File_Status::Ok) {
        r.status = p.status;
        return r;
    }
    // O_NONBLOCK: a FIFO at the name must not hang the worker.
    Fd fd(openat(p.dir.fd, p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0) {
        r.status = _open_failure(p.dir.fd, p.name, errno);
        return r;
    }
    struct stat st;
    if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return r;
    std::string data;
    data.reserve(static_cast<usize>(st.st_size));
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return r;
        if (n == 0) break;
        data.append(buf, static_cast<usize>(n));
    }
    r.text = arena_copy(mem, data);
    r.status = Tree_File_Status::Ok;
    return r;
}

Tree_File_Status tree_write(std::string_view base, std::string_view rel, std::string_view data, bool make_dirs) {
    Parent p = _open_parent(base, rel, make_dirs);
    if (p.status != Tree_File_Status::Ok) return p.status;
    struct stat old;
    bool exists = fstatat(p.dir.fd, p.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return Tree_File_Status::Failed;
    if (exists && S_ISLNK(old.st_mode)) return Tree_File_Status::Symlink;
    if (exists && !S_ISREG(old.st_mode)) return Tree_File_Status::Failed;

    // The temporary name keeps a short form of the target's name so that it
    // stays within the name limit, and a counter so that it is unique.
    std::string temp = format("%s.%d.%d.tmp", std::string_view(p.name).substr(0, 200), static_cast<i64>(gettid()),
                              g_temp_counter.fetch_add(1));
    // A new file gets the usual 0666 less the umask; a replaced one gets the
    // old mode back below.
    Fd fd(openat(p.dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0666));
    if (fd.fd < 0) return Tree_File_Status::Failed;
    bool ok = _write_all(fd.fd, data);
    if (ok && exists) ok = fchmod(fd.fd, old.st_mode & 07777) == 0;
    if (ok) ok = fsync(fd.fd) == 0;
    ok = ::close(fd.fd) == 0 && ok;
    fd.fd = -1;
    if (ok) ok = renameat(p.dir.fd, temp.c_str(), p.dir.fd, p.name.c_str()) == 0;
    if (!ok) {
        unlinkat(p.dir.fd, temp.c_str(), 0);
        return Tree_File_Status::Failed;
    }
    fsync(p.dir.fd);
    return Tree_File_Status::Ok;
}

Tree_File_Status tree_create(std::string_view base, std::string_view rel, std::string_view data, bool exec,
                             bool make_dirs) {
    Parent p = _open_parent(base, rel, make_dirs);
    if (p.status != Tree_File_Status::Ok) return p.status;
    // O_EXCL also refuses a link at the name, without following it.
    Fd fd(openat(p.dir.fd, p.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exec ? 0777 : 0666));
    if (fd.fd < 0) return Tree_File_Status::Failed;
    bool ok = _write_all(fd.fd, data) && fsync(fd.fd) == 0;
    ok = ::close(fd.fd) == 0 && ok;
    fd.fd = -1;
    if (!ok) {
        unlinkat(p.dir.fd, p.name.c_str(), 0);
        return Tree_File_Status::Failed;
    }
    fsync(p.dir.fd);
    return Tree_File_Status::Ok;
}

}  // namespace brenvik
