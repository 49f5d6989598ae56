// Shared test helpers: temporary folders that clean up after themselves,
// shell commands with captured output, and real git repositories built by
// the test (commits, branches, conflicts) through the real git executable.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace brenvik::testkit {

struct Sh_Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs `command` with /bin/sh -c in `cwd` (empty: the current folder).
Sh_Result sh(const std::string& command, const std::string& cwd = "");
// Runs it and fails the current test (with the output) when it exits non-zero.
std::string sh_ok(const std::string& command, const std::string& cwd = "");
// Quotes a text for /bin/sh.
std::string shq(std::string_view text);

void write_file(const std::string& path, std::string_view content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

class Temp_Dir {
public:
    explicit Temp_Dir(std::string_view prefix = "brenvik-test");
    ~Temp_Dir();
    Temp_Dir(const Temp_Dir&) = delete;
    Temp_Dir& operator=(const Temp_Dir&) = delete;

    const std::string& path() const { return path_; }
    std::string join(std::string_view rel) const;

private:
    std::string path_;
};

struct Repo_Options {
    bool bare = false;
    bool sha256 = false;
    std::string branch = "main";
};

// A real repository in a temporary folder with a local identity configured,
// so commits work on a machine without any global git configuration.
class Git_Repo {
public:
    explicit Git_Repo(Repo_Options options = {});
    const std::string& path() const { return path_; }
    std::string join(std::string_view rel) const;

    // Runs "git <args>" in the repository; fails the test on a non-zero exit.
    std::string git(const std::string& args) const;
    Sh_Result git_try(const std::string& args) const;

    void write(std::string_view rel, std::string_view content) const;
    std::string read(std::string_view rel) const;
    // The files of the git folder named (".git/sequencer/todo"), each with
    // its bytes or "absent": git's own record of an operation in progress,
    // to compare before and after something that must not touch it.
    std::string state_files(std::initializer_list<std::string_view> rels) const;
    // Writes the files given, stages everything and commits; returns the id.
    std::string commit(std::string_view message) const;
    std::string commit_file(std::string_view rel, std::string_view content, std::string_view message) const;
    std::string head() const;
    // A commit of HEAD's tree on HEAD whose author line ends in `author_date`
    // as written ("0 +0000", or text git cannot read as a date), made
    // without git's checks and left on no ref; returns its id.
    std::string raw_commit(std::string_view author_date, std::string_view message) const;
    // Two sides that change one file apart: "base" commits `rel` as
    // "base\n", a new branch `branch` makes it "<branch>\n" (commit
    // `branch_message`, or the branch's name) and main "main\n" (commit
    // `main_message`), with main checked out. Merging `branch`, or
    // rebasing it onto main, then conflicts in `rel`.
    void diverge(std::string_view rel, std::string_view branch, std::string_view branch_message = "",
                 std::string_view main_message = "main") const;

private:
    Temp_Dir dir_;
    std::string path_;
};

// A loopback server that accepts connections and never says a word: a
// remote whose transfers stall. `url(path)` names it over HTTP, `git_url`
// over git's own protocol.
class Silent_Server {
public:
    Silent_Server();
    ~Silent_Server();
    Silent_Server(const Silent_Server&) = delete;
    Silent_Server& operator=(const Silent_Server&) = delete;
    std::string url(std::string_view path) const;
    std::string git_url(std::string_view path) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// The source and build folders of the build these tests belong to.
std::string source_dir();
std::string binary_dir();

}  // namespace brenvik::testkit
