/*
 * Picks the configuration folder from the environment, falling back to the user's passwd entry,
 * and creates it on request; an empty path means none was found, and creation then fails.
 */
#include "app/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/types.h"
#include <cstdlib>

namespace brenvik {

std::string config_dir() {
    const char* own = std::getenv("BRENVIK_CONFIG_DIR");
    if (own && *own) return own;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/brenvik";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/' && home[1] != '\0') return std::string(home) + "/.config/brenvik";
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/' && pw->pw_dir[1] != '\0')
        return std::string(pw->pw_dir) + "/.config/brenvik";
    return {};
}

bool config_dir_create(const std::string& dir) {
    if (dir.empty()) return false;
    std::string path;
    usize i = 0;
    // Makes each parent in turn: "/a/b" gives "", which is skipped, then "/a" and "/a/b".
    while (i <= dir.size()) {
        usize slash = dir.find('/', i);
        if (slash == std::string::npos) slash = dir.size();
        path = dir.substr(0, slash);
        if (!path.empty() && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
        i = slash + 1;
    }
    // EEXIST also comes back for a plain file, so only this check proves the path is a folder.
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace brenvik
