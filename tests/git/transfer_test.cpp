// The judge of a transfer's silence over process groups as git builds them:
// transports over ssh, a local path and HTTP, hooks and filters under the
// transfer commands, git's local steps under pull, and what each of those
// runs in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/transfer.h"

namespace brenvik {
namespace {

struct Proc {
    i64 pid;
    i64 parent;
    const char* name;
    const char* line;  // the command line, words split at blanks
};

struct Group {
    std::vector<std::vector<std::string_view>> words;
    std::vector<Process_Member> members;

    explicit Group(const std::vector<Proc>& procs) {
        words.reserve(procs.size());
        for (const Proc& p : procs) {
            std::vector<std::string_view> w;
            std::string_view rest = p.line;
            while (!rest.empty()) {
                usize blank = rest.find(' ');
                w.push_back(rest.substr(0, blank));
                if (blank == std::string_view::npos) break;
                rest.remove_prefix(blank + 1);
            }
            words.push_back(std::move(w));
        }
        for (usize i = 0; i < procs.size(); ++i)
            members.push_back({procs[i].pid, procs[i].parent, procs[i].name, words[i]});
    }
};

constexpr const char* kPrefix = "git -C /r --no-pager -c core.quotepath=off -c color.ui=never ";

std::string prefixed(const char* rest) { return std::string(kPrefix) + rest; }

TEST(Git_Transfer, CommandsOfGitProcesses) {
    struct Case {
        const char* name;
        std::string line;
        const char* command;
    };
    const Case cases[] = {
        {"git", prefixed("fetch --progress origin"), "fetch"},
        {"git", "/usr/lib/git-core/git merge --autostash FETCH_HEAD", "merge"},
        {"git", "git --git-dir /x -c a=b --bare ls-remote x", "ls-remote"},
        {"git", "git", ""},
        {"git-receive-pac", "/usr/lib/git-core/git-receive-pack /srv/r.git", "receive-pack"},
        {"git-remote-http", "/usr/lib/git-core/git-remote-https origin https://h/r", "remote-https"},
        {"git-upload-pack", "git-upload-pack /srv/r.git", "upload-pack"},
        {"ssh", "ssh -o SendEnv=GIT_PROTOCOL host git-upload-pack '/r'", ""},
        {"post-merge", "/bin/sh .git/hooks/post-merge 0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Proc p{1, 0, c.name, c.line.c_str()};
        Group g({p});
        EXPECT_EQ(git_command_of(g.members[0]), c.command);
    }
}

TEST(Git_Transfer, OnlyTheTransferItselfCounts) {
    const std::string fetch = prefixed("fetch --progress --prune --end-of-options origin");
    const std::string push = prefixed("push --progress --porcelain --end-of-options origin main");
    const std::string pull = prefixed("pull --progress --autostash");
    const std::string clone = "git clone --progress -- git://h/r /d";
    struct Case {
        const char* what;
        std::vector<Proc> group;
        bool counts;
    };
    const Case cases[] = {
        {"fetch over git://, alone", {{10, 1, "git", fetch.c_str()}}, true},
        {"fetch over ssh",
         {{10, 1, "git", fetch.c_str()}, {11, 10, "ssh", "ssh -o SendEnv=GIT_PROTOCOL host git-upload-pack '/r'"}},
         true},
        {"fetch over the user's ssh command, a script with a sleep",
         {{10, 1, "git", fetch.c_str()},
          {11, 10, "silent-ssh", "/bin/sh /x/silent-ssh -o SendEnv=GIT_PROTOCOL host git-upload-pack '/r'"},
          {12, 11, "sleep", "sleep 1"}},
         true},
        {"git asking the user's ssh command what it is",
         {{10, 1, "git", fetch.c_str()},
          {11, 10, "silent-ssh", "/bin/sh /x/silent-ssh -G -o SendEnv=GIT_PROTOCOL host"},
          {12, 11, "sleep", "sleep 1"}},
         true},
        {"fetch over HTTP, receiving the pack",
         {{10, 1, "git", fetch.c_str()},
          {11, 10, "git", "/usr/lib/git-core/git remote-https origin https://h/r"},
          {12, 11, "git-remote-http", "/usr/lib/git-core/git-remote-https origin https://h/r"},
          {13, 12, "git", "/usr/lib/git-core/git fetch-pack --stateless-rpc --stdin"},
          {14, 13, "git", "/usr/lib/git-core/git index-pack --stdin --fix-thin"}},
         true},
        {"fetch from a local path",
         {{10, 1, "git", fetch.c_str()}, {11, 10, "git-upload-pack", "git-upload-pack /srv/r.git"}},
         true},
        {"fetch from a local path through a shell",
         {{10, 1, "git", fetch.c_str()},
          {11, 10, "sh", "/bin/sh -c git-upload-pack '/srv/r.git' git-upload-pack '/srv/r.git'"},
          {12, 11, "git-upload-pack", "git-upload-pack /srv/r.git"}},
         true},
        {"pull while it fetches",
         {{10, 1, "git", pull.c_str()}, {11, 10, "git", "/usr/lib/git-core/git fetch --progress --update-head-ok"}},
         true},
        {"fetch's connectivity check",
         {{10, 1, "git", fetch.c_str()}, {11, 10, "git", "/usr/lib/git-core/git rev-list --objects --stdin --not --all"}},
         false},
        {"fetch's maintenance",
         {{10, 1, "git", fetch.c_str()}, {11, 10, "git", "/usr/lib/git-core/git maintenance run --auto --no-quiet"}},
         false},
        {"fetch's reference-transaction hook",
         {{10, 1, "git", fetch.c_str()}, {11, 10, "reference-trans", "/bin/sh .git/hooks/reference-transaction prepared"}},
         false},
        {"pull's merge",
         {{10, 1, "git", pull.c_str()}, {11, 10, "git", "/usr/lib/git-core/git merge --autostash FETCH_HEAD"}},
         false},
        {"pull's post-merge hook, running tests",
         {{10, 1, "git", pull.c_str()},
          {11, 10, "git", "/usr/lib/git-core/git merge --autostash FETCH_HEAD"},
          {12, 11, "post-merge", "/bin/sh .git/hooks/post-merge 0"},
          {13, 12, "make", "make check"}},
         false},
        {"pull's rebase with a filter that fetches (it is the filter's own work)",
         {{10, 1, "git", pull.c_str()},
          {11, 10, "git", "/usr/lib/git-core/git rebase --autostash --onto x x"},
          {12, 11, "sh", "/bin/sh -c lfs smudge a lfs smudge a"},
          {13, 12, "git", "git fetch origin"}},
         false},
        {"push's pre-push hook, beside the open connection",
         {{10, 1, "git", push.c_str()},
          {11, 10, "ssh", "ssh host git-receive-pack '/r'"},
          {12, 10, "pre-push", "/bin/sh .git/hooks/pre-push origin ssh://host/r"}},
         false},
        {"a hook that replaced itself with another program",
         {{10, 1, "git", push.c_str()}, {12, 10, "npm", "npm test"}},
         false},
        {"push to a local path whose server runs its hooks",
         {{10, 1, "git", push.c_str()},
          {11, 10, "git-receive-pac", "/usr/lib/git-core/git-receive-pack /srv/r.git"},
          {12, 11, "pre-receive", "hooks/pre-receive"}},
         false},
        {"push sending its pack over HTTP",
         {{10, 1, "git", push.c_str()},
          {11, 10, "git-remote-http", "/usr/lib/git-core/git-remote-https origin https://h/r"},
          {12, 11, "git", "/usr/lib/git-core/git send-pack --stateless-rpc --helper-status"},
          {13, 12, "git", "/usr/lib/git-core/git pack-objects --all-progress-implied --revs --stdout"}},
         true},
        {"clone over git://", {{10, 1, "git", clone.c_str()}}, true},
        {"clone's smudge filter during its checkout",
         {{10, 1, "git", clone.c_str()}, {11, 10, "sh", "/bin/sh -c slow-filter slow-filter"}},
         false},
        {"a credential helper asking",
         {{10, 1, "git", fetch.c_str()},
          {11, 10, "git-remote-http", "/usr/lib/git-core/git-remote-https origin https://h/r"},
          {12, 11, "git", "git credential-manager get"}},
         false},
        {"an askpass program git runs", {{10, 1, "git", fetch.c_str()}, {11, 10, "my-askpass", "my-askpass Password:"}},
         false},
        {"nothing to judge", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Group g(c.group);
        EXPECT_EQ(git_transfer_waits(g.members), c.counts);
    }
}

}  // namespace
}  // namespace brenvik
