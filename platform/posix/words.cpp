#include "platform/words.h"

#include <cstring>

#include "platform/messages.h"

namespace nomvex::platform {

// The C library's reasons come translated (InitMessages binds its domain).
std::string Reason(int error) { return std::strerror(error); }

const char* TablePlacesHelp() {
  return Tr("The number table Nomvex.dat is read from the program's own folder, or\n"
            "else from share/nomvex/ of the install.\n");
}

const char* StoppedHelp() {
  return Tr("128+N stopped by signal N (130 Ctrl+C, 143 SIGTERM); a partial DEST is removed\n"
            "and, in place, FILE is left as it was.\n");
}

}  // namespace nomvex::platform
