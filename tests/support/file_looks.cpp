/*
 * Defines stat and lstat for the whole program, each noting its path and then calling the next
 * definition of the same name. The constructor of File_Looks publishes one shared record through a
 * global pointer, and the destructor takes it away. As there is one pointer, only one File_Looks
 * may be alive at a time.
 */
#include "file_looks.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace brenvik::testkit {
namespace {

struct Noting {
    std::string folder;
    pthread_t thread{};
    std::mutex lock;
    std::vector<std::string> seen;
    std::atomic<bool> paused{false};
};

std::atomic<Noting*> g_noting{nullptr};

bool _inside(const char* path, const std::string& folder) {
    // The byte after the prefix must end the path or be a slash: for folder /a/b, /a/b/c counts
    // and /a/bc does not.
    const std::size_t n = folder.size();
    return path && std::strncmp(path, folder.c_str(), n) == 0 && (path[n] == '\0' || path[n] == '/');
}

void _note(const char* path) {
    Noting* n = g_noting.load(std::memory_order_acquire);
    // Other threads, paused spells and outside paths leave before the lock is taken.
    if (!n || n->paused.load() || !pthread_equal(pthread_self(), n->thread) || !_inside(path, n->folder)) return;
    std::lock_guard<std::mutex> hold(n->lock);
    n->seen.emplace_back(path);
}

template <class Proc>
Proc _next(const char* name) {
    // RTLD_NEXT skips the definitions below; finding those again would recurse without end.
    return reinterpret_cast<Proc>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

File_Looks::File_Looks(std::string folder) {
    auto* n = new Noting;
    n->folder = std::move(folder);
    n->thread = pthread_self();
    // Stored last, with release order, so a thread that loads the pointer also sees folder and
    // thread filled in.
    g_noting.store(n, std::memory_order_release);
}

File_Looks::~File_Looks() { delete g_noting.exchange(nullptr); }

std::vector<std::string> File_Looks::seen() const {
    Noting* n = g_noting.load();
    std::lock_guard<std::mutex> hold(n->lock);
    return n->seen;
}

void File_Looks::pause() { g_noting.load()->paused = true; }
void File_Looks::resume() { g_noting.load()->paused = false; }

}  // namespace brenvik::testkit

using Stat_Proc = int (*)(const char*, struct stat*);

extern "C" int stat(const char* __restrict path, struct stat* __restrict buf) noexcept {
    static const Stat_Proc real = brenvik::testkit::_next<Stat_Proc>("stat");
    // Noted before the call, so paths that turn out not to exist are recorded too.
    brenvik::testkit::_note(path);
    return real(path, buf);
}

extern "C" int lstat(const char* __restrict path, struct stat* __restrict buf) noexcept {
    static const Stat_Proc real = brenvik::testkit::_next<Stat_Proc>("lstat");
    brenvik::testkit::_note(path);
    return real(path, buf);
}
