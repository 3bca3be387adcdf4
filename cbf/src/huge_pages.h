// Large areas backed by 2-MB pages where the kernel offers them. A fresh
// mapping faults on the first write of every 4-kB page: a frame's 6-MB
// stream took 1500 faults, a sixth of a write's time; under transparent
// huge pages in their common "madvise" mode, only an area that asks gets
// 2-MB pages, one fault each. Elsewhere, and for small areas, nothing
// changes. The module's results (module/allocation.h) take the same advice.
#ifndef ZELTO_CBF_HUGE_PAGES_H
#define ZELTO_CBF_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zelto::cbf {

inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;

inline void advise_huge_pages(void* area, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size < 2 * huge_page_size) return;
    // Only whole huge pages, from a page-aligned start; a kernel without
    // them refuses the hint and the area works as before.
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t begin = (start + huge_page_size - 1) & ~(huge_page_size - 1);
    const std::uintptr_t end = (start + size) & ~(huge_page_size - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)area;
    (void)size;
#endif
}

}  // namespace zelto::cbf

#endif
