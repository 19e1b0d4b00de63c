// The big arrays' region through VirtualAlloc.
#include <windows.h>

#include "platform/system.h"

namespace nomvex::platform {

char* ReserveRegion(size_t bytes) {
  // Committed at once but backed by memory only where touched.  Large
  // pages would need a privilege users seldom hold.
  return static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

}  // namespace nomvex::platform
