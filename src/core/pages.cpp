#include "core/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "core/types.h"

namespace brenvik {
namespace {

usize _page() {
    static const usize size = usize(::sysconf(_SC_PAGESIZE));
    return size;
}

usize _rounded(usize bytes) { return (bytes + _page() - 1) / _page() * _page(); }

struct Pages final : std::pmr::memory_resource {
    void* do_allocate(usize bytes, usize align) override {
        if (bytes == 0) bytes = 1;
        if (align > _page()) throw std::bad_alloc();
        // Not counted against the system's commit until written: the room
        // past what is written is only an address range.
        void* p = ::mmap(nullptr, _rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    void do_deallocate(void* p, usize bytes, usize) override { ::munmap(p, _rounded(bytes == 0 ? 1 : bytes)); }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

std::pmr::memory_resource* page_resource() {
    static Pages* pages = new Pages();  // never destroyed: lists may outlive static destruction
    return pages;
}

}  // namespace brenvik
