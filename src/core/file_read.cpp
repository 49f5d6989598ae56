// The one way files of the configuration and of a repository's git folder
// are read: a look at what is there before anything opens it, an open that
// does not wait, the type checked again on what was opened (it may have been
// swapped meanwhile), and reads that stop at the caller's bound.
#include "core/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/format.h"

namespace brenvik {
namespace {

File_Read_Result _not_file(mode_t mode) {
    File_Read_Result r;
    r.outcome = File_Read::Not_File;
    r.mode = mode & S_IFMT;
    r.error = S_ISDIR(mode) ? EISDIR : 0;
    return r;
}

File_Read_Result _failed(int error) {
    File_Read_Result r;
    r.outcome = error == ENOENT ? File_Read::Missing : File_Read::Failed;
    r.error = error;
    return r;
}

File_Read_Result _too_big(u64 size) {
    File_Read_Result r;
    r.outcome = File_Read::Too_Big;
    r.size = size;
    r.mode = S_IFREG;
    return r;
}

std::string _size_text(u64 bytes) {
    if (bytes >= (u64(1) << 20) && bytes % (u64(1) << 20) == 0) return format("%d MiB", i64(bytes >> 20));
    if (bytes >= 1024 && bytes % 1024 == 0) return format("%d KiB", i64(bytes >> 10));
    return format("%d bytes", i64(bytes));
}

// The file from `from` on (from its start when it is now shorter than that:
// it was rewritten), as read_regular_file reads it.
File_Read_Result _read(const std::string& path, u64 from, usize limit, std::string& out, bool cut) {
    out.clear();
    // Nothing but a regular file is ever opened: opening a device can do
    // something of its own, and a FIFO or a socket has no end to read to.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return _failed(errno);
    if (!S_ISREG(st.st_mode)) return _not_file(st.st_mode);
    auto left = [&] { return u64(st.st_size) - (from <= u64(st.st_size) ? from : 0); };
    if (!cut && left() > limit) return _too_big(left());
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return _failed(errno);
    auto done = [&](File_Read_Result r) {
        ::close(fd);
        if (!r.ok()) out.clear();
        return r;
    };
    if (::fstat(fd, &st) != 0) return done(_failed(errno));
    if (!S_ISREG(st.st_mode)) return done(_not_file(st.st_mode));
    if (!cut && left() > limit) return done(_too_big(left()));
    if (from > u64(st.st_size)) from = 0;
    if (from > 0 && ::lseek(fd, off_t(from), SEEK_SET) < 0) return done(_failed(errno));
    // The size may change while it is read: one byte past the bound tells
    // a file that grew beyond it.
    const usize want = cut ? limit : limit + 1;
    out.resize(std::min<usize>(want, usize(left()) + 1));
    usize n = 0;
    while (n < want) {
        if (n == out.size()) out.resize(std::min(want, out.size() * 2 + 4096));
        const ssize_t got = ::read(fd, out.data() + n, out.size() - n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done(_failed(errno));
        if (got == 0) break;
        n += usize(got);
    }
    if (!cut && n > limit) return done(_too_big(std::max<u64>(n, left())));
    out.resize(n);
    File_Read_Result r;
    r.outcome = File_Read::Ok;
    r.mode = S_IFREG;
    return done(r);
}

}  // namespace

File_Read_Result read_regular_file(const std::string& path, usize limit, std::string& out, bool cut) {
    return _read(path, 0, limit, out, cut);
}

File_Read_Result read_regular_file_from(const std::string& path, u64 from, usize limit, std::string& out) {
    return _read(path, from, limit, out, false);
}

std::string file_read_problem(const File_Read_Result& r, usize limit) {
    switch (r.outcome) {
        case File_Read::Ok:
        case File_Read::Missing: return {};
        case File_Read::Not_File: {
            const mode_t m = r.mode;
            if (r.error != 0) return format("cannot be read (%s)", std::strerror(r.error));
            const char* what = S_ISFIFO(m) ? "a FIFO" : S_ISSOCK(m) ? "a socket" : S_ISCHR(m) || S_ISBLK(m) ? "a device" : "";
            return *what ? format("is not a regular file (%s)", what) : std::string("is not a regular file");
        }
        case File_Read::Too_Big:
            return format("is larger than %s (%s)", _size_text(limit), _size_text(r.size));
        case File_Read::Failed: return format("cannot be read (%s)", std::strerror(r.error));
    }
    return {};
}

}  // namespace brenvik
