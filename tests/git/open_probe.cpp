// Opens the folder given as its argument and prints the outcome; the tests
// run it with a PATH that holds no git.
#include <cstdio>

#include "core/arena.h"
#include "git/cmd.h"

int main(int argc, char** argv) {
    using namespace brenvik;
    if (argc != 2) return 2;
    Arena_Ptr arena = arena_new();
    Open_Result o = open(argv[1], arena.get());
    Repo repo;
    repo.root = argv[1];
    const std::string_view args[] = {"status"};
    Process_Result run = git_run(repo, Mode::Read, args, arena.get());
    std::string_view run_error = error_text(run, arena.get());
    std::printf("%s\n%.*s\n%.*s\n", o.ok ? "ok" : "failed", static_cast<int>(o.error.size()), o.error.data(),
                static_cast<int>(run_error.size()), run_error.data());
    return 0;
}
