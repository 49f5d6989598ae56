/*
 * Gives tests shell commands with captured output, files, temporary folders, git repositories and
 * a local socket that never answers. Git is run through `sh`, which starts /bin/sh, drains both
 * output pipes and reaps the child; `sh_ok` adds a test failure on a non-zero exit. A Git_Repo
 * owns its Temp_Dir, so the repository is deleted with it. Most failures are reported with EXPECT,
 * so the helper still returns and the test runs on.
 */
#include "testkit.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace brenvik::testkit {

// A pipe or spawn failure leaves `code` at its initial -1, which no exit of the shell can produce.
Sh_Result sh(const std::string& command, const std::string& cwd) {
    Sh_Result r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write ends must go before reading: while one is open, its pipe never reports
    // the end and the loop below would not finish.
    close(out[1]);
    close(err[1]);
    if (rc == 0) {
        // Both pipes are watched together. Reading one to its end first could hang, with the
        // command blocked on the other, full pipe.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open_count = 2;
        char buf[65536];
        // Ends once every holder has closed both pipes, so a background process that inherited one
        // keeps this waiting after the shell has exited.
        while (open_count > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // poll skips a negative descriptor, so a finished pipe is not counted twice;
                    // out[0] and err[0] keep the numbers for the closes below.
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A shell ended by a signal is reported the way shells do it: SIGKILL, 9, gives 137.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(out[0]);
    close(err[0]);
    return r;
}

std::string sh_ok(const std::string& command, const std::string& cwd) {
    Sh_Result r = sh(command, cwd);
    EXPECT_EQ(r.code, 0) << "command failed: " << command << "\nstdout: " << r.out << "\nstderr: " << r.err;
    return r.out;
}

// it's becomes 'it'\''s': the quote is closed, an escaped one added and a new quote opened. An
// empty text gives '', still one argument.
std::string shq(std::string_view text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    q += "'";
    return q;
}

void write_file(const std::string& path, std::string_view content) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    // Close-on-exec: a child the program forks meanwhile (a git a worker
    // starts) would keep the file open for writing for as long as it runs,
    // and a script written here then fails to start with "Text file busy".
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool good = fd >= 0;
    for (size_t at = 0; good && at < content.size();) {
        const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure, or the loop would never advance; after a short
        // write it goes on from `at`.
        good = n > 0;
        if (good) at += static_cast<size_t>(n);
    }
    if (fd >= 0 && ::close(fd) != 0) good = false;
    EXPECT_TRUE(good) << "cannot write " << path;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// lstat does not follow links, so a dangling symlink counts as existing.
bool file_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

Temp_Dir::Temp_Dir(std::string_view prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr) << "mkdtemp failed: " << std::strerror(errno);
    path_ = made ? std::string(made) : tmpl;
}

Temp_Dir::~Temp_Dir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The walk enters a folder at the next increment, so the rights must be added before it.
        // Links are left out because the change would reach their target, perhaps outside this
        // folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The walk does not yield the top folder, which needs the rights too before its entries can be
    // removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string Temp_Dir::join(std::string_view rel) const { return path_ + "/" + std::string(rel); }

Git_Repo::Git_Repo(Repo_Options options) : dir_("brenvik-repo") {
    path_ = dir_.path();
    std::string init = "git init -q";
    if (options.bare) init += " --bare";
    if (options.sha256) init += " --object-format=sha256";
    init += " -b " + shq(options.branch) + " .";
    sh_ok(init, path_);
    // Local settings override the machine's own: no signing key is needed, and line endings are
    // stored as written.
    sh_ok("git config user.name 'Test User' && git config user.email test@example.invalid && "
          "git config commit.gpgsign false && git config core.autocrlf false",
          path_);
}

std::string Git_Repo::join(std::string_view rel) const { return path_ + "/" + std::string(rel); }

// `args` is shell text, split and expanded by /bin/sh, so a name or message with blanks must go
// through `shq` first.
std::string Git_Repo::git(const std::string& args) const { return sh_ok("git " + args, path_); }

Sh_Result Git_Repo::git_try(const std::string& args) const { return sh("git " + args, path_); }

void Git_Repo::write(std::string_view rel, std::string_view content) const { write_file(join(rel), content); }

std::string Git_Repo::read(std::string_view rel) const { return read_file(join(rel)); }

std::string Git_Repo::raw_commit(std::string_view author_date, std::string_view message) const {
    const std::string tree = git("rev-parse HEAD^{tree}");
    const std::string parent = head();
    auto line = [](const std::string& s) { return s.substr(0, s.find('\n')); };
    // Kept inside .git so that a later `git add -A` does not stage it.
    write(".git/raw", "tree " + line(tree) + "\nparent " + line(parent) + "\nauthor A <a@b.invalid> " +
                          std::string(author_date) + "\ncommitter C <c@d.invalid> 0 +0000\n\n" + std::string(message) +
                          "\n");
    return line(git("hash-object -t commit -w --literally .git/raw"));
}

std::string Git_Repo::state_files(std::initializer_list<std::string_view> rels) const {
    std::string out;
    for (std::string_view rel : rels) {
        out.append(rel).append(": ");
        // Keeps a missing file apart from an empty one: "x: absent" against "x: ".
        out += file_exists(join(rel)) ? read(rel) : std::string("absent");
        out += '\n';
    }
    return out;
}

std::string Git_Repo::commit(std::string_view message) const {
    git("add -A");
    git("commit -q --allow-empty -m " + shq(message));
    return head();
}

std::string Git_Repo::commit_file(std::string_view rel, std::string_view content, std::string_view message) const {
    write(rel, content);
    return commit(message);
}

void Git_Repo::diverge(std::string_view rel, std::string_view branch, std::string_view branch_message,
                       std::string_view main_message) const {
    commit_file(rel, "base\n", "base");
    git("switch -q -c " + shq(branch));
    commit_file(rel, std::string(branch) + "\n", branch_message.empty() ? branch : branch_message);
    // Needs a first branch called main, the default of Repo_Options. Switching back restores
    // "base\n", so both sides change the same starting content.
    git("switch -q main");
    commit_file(rel, "main\n", main_message);
}

std::string Git_Repo::head() const {
    std::string id = git("rev-parse HEAD");
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

std::string source_dir() { return BRENVIK_SOURCE_DIR; }

std::string binary_dir() { return BRENVIK_BINARY_DIR; }

Silent_Server::Silent_Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing calls accept: the kernel completes connections into the listen queue, so a client
    // connects and then waits for an answer.
    EXPECT_EQ(::listen(fd_, 16), 0);
    // The port in `addr` was 0, so bind picked a free one, which is read back here.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

Silent_Server::~Silent_Server() {
    if (fd_ >= 0) ::close(fd_);
}

std::string Silent_Server::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

std::string Silent_Server::git_url(std::string_view path) const {
    return "git://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

}  // namespace brenvik::testkit
