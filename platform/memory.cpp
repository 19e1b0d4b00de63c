#include "platform/memory.h"

#include <cstdint>
#include <mutex>

// NOMVEX_PLAIN_HEAP: every block from the ordinary heap, so that the
// sanitizers see each array's bounds and lifetime (the region hands out
// blocks they cannot tell apart).
#if !defined(NOMVEX_PLAIN_HEAP)
#define NOMVEX_HUGE_REGION 1
#endif

#include "platform/system.h"

namespace nomvex::platform {
namespace {

#if NOMVEX_HUGE_REGION
constexpr size_t kHugePage = 2 << 20;
// Enough for the table, its index, the buffer that read it, the buffers of
// two threads annotating and their memo, with room to spare.  Only the huge
// pages touched are memory.
constexpr size_t kRegion = 8 * kHugePage;

// One region, handed out from the bottom up.  A block freed on top is taken
// back; any other stays unused until the process ends, and once the region
// is spent blocks come from the system one by one: the waste is bounded by
// the region's size.
struct Region {
  std::mutex lock;
  char* base = nullptr;
  size_t used = 0;
  bool tried = false;

  void Reserve() {
    tried = true;
    base = ReserveRegion(kRegion);
  }
  bool Holds(const void* p) const {
    return base && p >= base && static_cast<const char*>(p) < base + kRegion;
  }
};

Region& TheRegion() {
  static Region region;
  return region;
}

size_t Rounded(size_t bytes) { return (bytes + 63) & ~size_t{63}; }
#endif

}  // namespace

void* AllocateBig(size_t bytes) {
#if NOMVEX_HUGE_REGION
  Region& r = TheRegion();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.tried) r.Reserve();
    if (r.base && Rounded(bytes) <= kRegion - r.used) {
      void* p = r.base + r.used;
      r.used += Rounded(bytes);
      return p;
    }
  }
#endif
  return ::operator new(bytes);
}

void FreeBig(void* block, size_t bytes) {
#if NOMVEX_HUGE_REGION
  Region& r = TheRegion();
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.Holds(block)) {
    if (static_cast<char*>(block) + Rounded(bytes) == r.base + r.used)
      r.used -= Rounded(bytes);
    return;
  }
#endif
  (void)bytes;
  ::operator delete(block);
}

}  // namespace nomvex::platform
