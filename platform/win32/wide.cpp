/*
 * Adapts the program's UTF-8 strings and errno-style results to the wide-character Windows API.
 * Wide and Utf8 convert between the two encodings. Open and CreateScratch turn Windows file
 * handles into C runtime descriptors and report each failure as an errno value through ErrnoOf,
 * with 0 for success. ReadAt reads from such a descriptor at an offset and leaves its sequential
 * position where it was. Reason in platform/win32/words.cpp has its own words for each errno value
 * produced here.
 */
#include "platform/win32/wide.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace nomvex::platform::win32 {

// Measures first (a null buffer gives the needed length in UTF-16 units), then converts. A failed
// measurement gives n of 0 and so an empty string.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The same two passes in the other direction, counting UTF-8 bytes.
std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Maps Windows error codes to errno values; any code not listed becomes EIO.
int ErrnoOf(unsigned long e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    // Another program has the file open and shares it less than asked (a
    // workbook open in Excel): its own reason, since closing it helps.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

namespace {

// Returns 0 and sets fd on success, or an errno value with fd untouched. Writing creates or
// truncates the file (CREATE_ALWAYS), while reading needs the file to exist.
int Open(const std::string& path, bool write, int& fd) {
  const std::wstring name = Wide(path);
  if (!write) {
    // A folder opens only with backup semantics; say what it is instead.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
  }
  // Others may go on reading, writing or renaming the file meanwhile, as
  // they may on Linux.
  HANDLE h = CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // Creating over a folder fails with access denied. The folder is checked here so that it is
    // reported as EISDIR rather than EACCES.
    if (write && e == ERROR_ACCESS_DENIED) {
      const DWORD attributes = GetFileAttributesW(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    }
    return ErrnoOf(e);
  }
  // On success the descriptor owns the handle, so closing fd closes it. On failure the handle is
  // still open and is closed here.
  fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), (write ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return EMFILE;
  }
  return 0;
}

}  // namespace

int OpenForReading(const std::string& path, int& fd) { return Open(path, false, fd); }

// GetTempFileNameW with 0 picks a unique name and creates the empty file. Reopening it with no
// sharing and FILE_FLAG_DELETE_ON_CLOSE makes the file vanish when the descriptor is closed. If
// the reopen fails, the created name is deleted.
int CreateScratch(int& fd) {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"nvx", 0, name))
    return ErrnoOf(GetLastError());
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    DeleteFileW(name);
    return ErrnoOf(e);
  }
  fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return EMFILE;
  }
  return 0;
}
int CreateForWriting(const std::string& path, int& fd) { return Open(path, true, fd); }

// Returns the number of bytes read, which is fewer than n only at the end of the file, or a
// negative errno value.
long long ReadAt(int fd, char* p, size_t n, uint64_t at) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // A read at an offset moves a synchronous handle's position too: it is
  // put back, so that reading in order goes on where it was.  One at a
  // time, so that no thread puts back another's.
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> hold(one_at_a_time);
  LARGE_INTEGER was{}, zero{};
  const bool restore = SetFilePointerEx(h, zero, &was, FILE_CURRENT) != 0;
  // Its destructor restores the position on every return, including the error return.
  struct PutBack {
    HANDLE h;
    LARGE_INTEGER was;
    bool restore;
    ~PutBack() {
      if (restore) SetFilePointerEx(h, was, nullptr, FILE_BEGIN);
    }
  } put_back{h, was, restore};
  size_t got = 0;
  while (got < n) {
    OVERLAPPED where{};
    const uint64_t offset = at + got;
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    // ReadFile takes a DWORD count, so large requests go in pieces of at most 1 GiB; a 3 GiB
    // request takes three reads.
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
    if (!ReadFile(h, p + got, ask, &read, &where)) {
      const DWORD e = GetLastError();
      // A read at an offset past the end gives ERROR_HANDLE_EOF, which ends the loop like a
      // zero-byte read.
      if (e == ERROR_HANDLE_EOF) break;
      return -ErrnoOf(e);
    }
    if (read == 0) break;
    got += read;
  }
  return static_cast<long long>(got);
}

}  // namespace nomvex::platform::win32
