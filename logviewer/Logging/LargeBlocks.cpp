#include "Logging/LargeBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace scentra {

namespace {

constexpr std::size_t kHugeFrom = 4 << 20;

// The whole pages that hold bytes `from` to `to` of the block at `base`: they are mapped, as
// the block is, and neither hint changes what they hold.
struct PageRange {
    std::uintptr_t start;
    std::uintptr_t end;
};
PageRange PagesOf(void* base, std::size_t from, std::size_t to) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(base);
    return {(at + from) & ~(page - 1), (at + to + page - 1) & ~(page - 1)};
}

}  // namespace

void AskHugePages(void* base, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (base == nullptr || bytes < kHugeFrom) {
        return;
    }
    const PageRange pages = PagesOf(base, 0, bytes);
    ::madvise(reinterpret_cast<void*>(pages.start), pages.end - pages.start, MADV_HUGEPAGE);
#else
    (void)base;
    (void)bytes;
#endif
}

void MakeResident(void* base, std::size_t from, std::size_t to) {
#ifdef MADV_POPULATE_WRITE
    static std::atomic<bool> unsupported{false};
    if (base == nullptr || unsupported || to <= from) {
        return;
    }
    const PageRange pages = PagesOf(base, from, to);
    if (::madvise(reinterpret_cast<void*>(pages.start), pages.end - pages.start,
                  MADV_POPULATE_WRITE) != 0 &&
        errno == EINVAL) {
        unsupported = true;  // an older kernel: no use asking again
    }
#else
    (void)base;
    (void)from;
    (void)to;
#endif
}

}  // namespace scentra
