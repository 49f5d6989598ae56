// Start-up in order: standard descriptors, configuration folder, log and its
// first line. The window and the application come later.
#include "app/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/config.h"
#include "editor/core/elog/log.h"

namespace brenvik {
namespace {

constexpr const char* kVersion = "0.9.1";

// A closed standard descriptor would be handed out by the next open() and
// then receive output meant for stdout or stderr.
void _fill_std_fds() {
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) {
            int n = ::open("/dev/null", O_RDWR);
            if (n >= 0 && n != fd) {
                ::dup2(n, fd);
                ::close(n);
            }
        }
}

std::string _arch() {
    utsname u{};
    if (::uname(&u) != 0) return "unknown";
    if (std::strcmp(u.machine, "x86_64") == 0) return "amd64";
    return u.machine;
}

}  // namespace

int app_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    _fill_std_fds();
    ::signal(SIGPIPE, SIG_IGN);
    std::string dir = config_dir();
    if (!dir.empty() && config_dir_create(dir)) {
        elog::init(dir + "/brenvik.log");
    }
    logf(Log_Level::Info, "app", "brenvik %s on %v %v", kVersion, "linux", _arch());
    return 0;
}

}  // namespace brenvik
