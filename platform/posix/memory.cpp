// The big arrays' region through mmap, on huge-page boundaries.
#include <sys/mman.h>

#include <cstdint>

#include "platform/system.h"

namespace nomvex::platform {

char* ReserveRegion(size_t bytes) {
  constexpr size_t kHugePage = 2 << 20;
  // One huge page more than needed, then trimmed to a huge-page boundary.
  void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + bytes + kHugePage;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  char* base = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the region is ordinary memory.
  madvise(base, bytes, MADV_HUGEPAGE);
#endif
  return base;
}

}  // namespace nomvex::platform
