#include "platform/words.h"

#include <cerrno>
#include <cstring>

#include "platform/messages.h"

namespace nomvex::platform {

// The C runtime's reasons are English only, and some are obscure ("Resource
// device"): those the Windows calls come to (win32::ErrnoOf) in words of
// our own, through the catalogue.
std::string Reason(int error) {
  switch (error) {
    case ENOENT:
      return Tr("the file or folder does not exist");
    case EACCES:
      return Tr("access is denied");
    case EBUSY:
      return Tr("another program has the file open");
    case EEXIST:
      return Tr("the file exists already");
    case ENOSPC:
      return Tr("the disk is full");
    case ENOMEM:
      return Tr("not enough memory");
    case EXDEV:
      return Tr("the names are on different drives");
    case ENOTDIR:
      return Tr("a part of the name is not a folder");
    case EISDIR:
      return Tr("it is a folder");
    case EPIPE:
      return Tr("the other end of the pipe has closed");
    case EMFILE:
      return Tr("too many files are open");
    case EIO:
      return Tr("input or output error");
    default:
      return std::strerror(error);
  }
}

const char* TablePlacesHelp() {
  return Tr("The number table Nomvex.dat is read from the program's own folder.\n");
}

const char* StoppedHelp() {
  return Tr("130 stopped by Ctrl+C or Ctrl+Break, 143 by closing the console or ending the\n"
            "session; a partial DEST is removed and, in place, FILE is left as it was.\n");
}

}  // namespace nomvex::platform
