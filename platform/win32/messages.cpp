// Messages on Windows: no catalogues yet, and UTF-8 all the way to the
// console (platform/win32/console.cpp converts there).
#include <string>
#include <string_view>

#include "platform/messages.h"

namespace nomvex::platform {

// No catalogues on Windows yet: the English texts, as they are.
void InitMessages(const std::string&) {}
const char* Tr(const char* msgid) { return msgid; }
std::string TerminalCodeset() { return {}; }
std::string ToCodeset(std::string_view utf8, const std::string&) { return std::string(utf8); }

}  // namespace nomvex::platform
