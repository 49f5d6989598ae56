// Xvfb start-up: the server writes the display number it chose to the pipe
// given by -displayfd once it accepts connections, so no polling is needed.
// Free of GoogleTest, so benchmarks can use it too.
#include "xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace brenvik::testkit {

// If the server starts but sends no number, `display_` stays empty while `pid_` is kept, so the
// destructor still ends it.
Xvfb_Server::Xvfb_Server(const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Makes the pipe descriptor 3 in the child, the one named after -displayfd below; this copy
    // stays open across exec.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-noreset", "-nolisten", "tcp",
                          nullptr};
    int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With this end closed here, a server that dies early gives an end of file at once instead of
    // a wait for the timeout.
    close(fds[1]);
    if (rc != 0) {
        // A failed spawn may leave any value in `pid_`.
        pid_ = -1;
        close(fds[0]);
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, 120000);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[32];
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        number.append(buf, static_cast<size_t>(got));
        // The number may come in pieces, so the newline marks its end: "99\n" becomes ":99".
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (!number.empty()) display_ = ":" + number;
}

Xvfb_Server::~Xvfb_Server() {
    // Without this check, kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace brenvik::testkit
