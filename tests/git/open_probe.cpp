// Opens the folder given as its first argument in a process of its own, so
// tests can give it a PATH without git, a working folder and git's own
// repository variables. Prints the outcome and the repository found; with a
// second argument (a path in the work tree) it also adds "*.tmp" to the
// repository's exclude file, stages that path and lists the index.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/arena.h"
#include "git/cmd.h"
#include "git/ignore.h"

namespace {

void print(std::string_view text) { std::printf("%.*s\n", static_cast<int>(text.size()), text.data()); }

}  // namespace

int main(int argc, char** argv) {
    using namespace brenvik;
    if (argc != 2 && argc != 3) return 2;
    Arena_Ptr arena = arena_new();
    Open_Result o = open(argv[1], arena.get());
    Repo probe;
    probe.root = argv[1];
    const std::string_view status[] = {"status"};
    Process_Result run = git_run(probe, Mode::Read, status, arena.get());
    print(o.ok ? "ok" : "failed");
    print(o.error);
    print(run.ok ? std::string_view() : error_text(run, arena.get()));
    print(o.repo.root);
    print(o.repo.git_dir);
    print(o.repo.common_dir);
    if (argc == 3 && o.ok) {
        const std::string_view patterns[] = {"*.tmp"};
        Op_Result ex = ignore_append(o.repo, patterns, true, arena.get());
        print(ex.ok ? "excluded" : ex.error);
        Op_Result st = stage_path(o.repo, argv[2], arena.get());
        print(st.ok ? "staged" : st.error);
        const std::string_view ls[] = {"ls-files"};
        std::fputs(std::string(git_run(o.repo, Mode::Read, ls, arena.get()).stdout).c_str(), stdout);
    }
    return 0;
}
