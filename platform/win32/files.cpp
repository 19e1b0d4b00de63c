// The file system through the wide Windows API: what platform/posix/files.cpp
// does with POSIX calls.  Names are UTF-8 and converted here.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/win32/wide.h"

namespace nomvex::platform {
namespace {

using win32::ErrnoOf;
using win32::Wide;

// An open handle to what a name leads to, links followed, for asking about
// it; nothing is read or written through it.
HANDLE OpenToAsk(const std::string& name) {
  return CreateFileW(Wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The full name: ReplaceFileW wants no relative one.
std::wstring Full(const std::string& name) {
  const std::wstring wide = Wide(name);
  std::wstring full(32768, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  return full;
}

// 0 when the file could be moved away now, or why not (EBUSY: another
// program has it open without delete sharing).
int CanReplace(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  CloseHandle(h);
  return 0;
}

// The file at `path` to `bak` (never replacing one) and `temp` to `path`;
// 0 or an errno value, with `path` as it was after a failure.
int Move(const std::wstring& path, const std::wstring& temp, const std::wstring& bak) {
  // The backup as a second name of the file, then the new content under the
  // file's name.  ReplaceFileW keeps the file's attributes and access
  // rights, as the file had them.
  if (CreateHardLinkW(bak.c_str(), path.c_str(), nullptr)) {
    if (ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
      return 0;
    const int err = ErrnoOf(GetLastError());
    DeleteFileW(bak.c_str());
    return err;
  }
  const DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS || e == ERROR_FILE_NOT_FOUND ||
      e == ERROR_PATH_NOT_FOUND)
    return ErrnoOf(e);
  // No hard links here: the backup is a copy, named only once whole, and
  // the file keeps its name until the annotation takes it.
  // Under a temporary name of the file's own (past those Create tries),
  // which a later run knows to remove.
  const std::wstring copy = path + L".nomvex-" + std::to_wstring(GetCurrentProcessId()) + L"-100";
  if (!CopyFileW(path.c_str(), copy.c_str(), TRUE)) {
    const int err = ErrnoOf(GetLastError());
    DeleteFileW(copy.c_str());
    return err;
  }
  if (!MoveFileExW(copy.c_str(), bak.c_str(), 0)) {
    const int err = ErrnoOf(GetLastError());
    DeleteFileW(copy.c_str());
    return err;
  }
  if (ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                   nullptr) ||
      MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    return 0;
  const int err = ErrnoOf(GetLastError());
  DeleteFileW(bak.c_str());
  return err;
}

bool IsDiskFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string ExecutableDir() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return ".\\";
  path.resize(n);
  return win32::Utf8(path.substr(0, path.find_last_of(L"\\/") + 1));
}

bool SameFile(const std::string& a, const std::string& b) {
  // One file: the same volume and the same file index, whatever the names
  // (another case, a short name, a hard link).
  auto identify = [](const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = OpenToAsk(name);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identify(a, ia) || !identify(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsRegularFile(const std::string& path) {
  HANDLE h = OpenToAsk(path);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool regular = IsDiskFile(h);
  CloseHandle(h);
  return regular;
}

bool StdinIsFile(const std::string& path) {
  HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(0));
  if (in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_DISK) return false;
  HANDLE named = OpenToAsk(path);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  bool same;
  if (GetFileInformationByHandle(in, &a) && GetFileInformationByHandle(named, &b)) {
    same = a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
  } else {
    // Some handles do not tell their file (Wine's standard input from a
    // Unix file): the same size and time of last writing count as the same
    // file, since taking another file for it costs a needless in-place run
    // with a backup, while the mistake the other way empties the input.
    FILE_STANDARD_INFO sa{}, sb{};
    FILE_BASIC_INFO ba{}, bb{};
    same = GetFileInformationByHandleEx(in, FileStandardInfo, &sa, sizeof sa) &&
           GetFileInformationByHandleEx(named, FileStandardInfo, &sb, sizeof sb) &&
           GetFileInformationByHandleEx(in, FileBasicInfo, &ba, sizeof ba) &&
           GetFileInformationByHandleEx(named, FileBasicInfo, &bb, sizeof bb) &&
           sa.EndOfFile.QuadPart == sb.EndOfFile.QuadPart &&
           ba.LastWriteTime.QuadPart == bb.LastWriteTime.QuadPart;
  }
  CloseHandle(named);
  return same;
}

namespace {

bool Identify(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(h, &info) != 0;
}

void Stamp(const BY_HANDLE_FILE_INFORMATION& info, FileStamp& stamp) {
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.modified_ns =
      static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                           info.ftLastWriteTime.dwLowDateTime) * 100;
}

}  // namespace

bool OutputIsInput(const std::string& source) {
  BY_HANDLE_FILE_INFORMATION out, in;
  if (!Identify(reinterpret_cast<HANDLE>(_get_osfhandle(1)), out) ||
      (out.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  bool known;
  if (source.empty()) {
    known = Identify(reinterpret_cast<HANDLE>(_get_osfhandle(0)), in);
  } else {
    HANDLE h = OpenToAsk(source);
    known = Identify(h, in);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return known && in.dwVolumeSerialNumber == out.dwVolumeSerialNumber &&
         in.nFileIndexHigh == out.nFileIndexHigh && in.nFileIndexLow == out.nFileIndexLow;
}

int StampOf(int fd, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info))
    return ErrnoOf(GetLastError());
  Stamp(info, stamp);
  return 0;
}

int StampOfName(const std::string& path, FileStamp& stamp) {
  HANDLE h = OpenToAsk(path);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  const DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return ErrnoOf(e);
  Stamp(info, stamp);
  return 0;
}

// One byte far beyond any file's end: locking it never stands in the way
// of a reader or writer (a lock on Windows is enforced on what it covers),
// only of another run asking for the same lock.
constexpr DWORD kLockAtHigh = 0x7FFFFFFF;

RunLock::~RunLock() {
  if (fd_ >= 0) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockAtHigh;
    UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), 0, 1, 0, &at);
  }
  if (owned_fd_ >= 0) _close(owned_fd_);
}

int RunLock::Take(int fd) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockAtHigh;
  if (!LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                  LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    // Only another run's lock stops this one; a file system without locks
    // lets the run go on unlocked.
    const DWORD e = GetLastError();
    return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? EWOULDBLOCK : 0;
  }
  fd_ = fd;
  return 0;
}

int RunLock::TakeName(const std::string& path) {
  // Opened to write, as the replacement will need (a read-only file is
  // refused here as it would be there); every sharing allowed.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return EMFILE;
  }
  if (int err = Take(fd)) {
    _close(fd);
    return err;
  }
  owned_fd_ = fd;
  return 0;
}

std::string TemporaryFolder() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  return n ? win32::Utf8(std::wstring_view(folder, n)) : std::string(".\\");
}

std::string TemporaryFolderName() { return "%TEMP%=" + TemporaryFolder(); }

void RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = FolderOf(path);
  const size_t cut = path.find_last_of("\\/:");
  const std::string file = path.substr(cut == std::string::npos ? 0 : cut + 1);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Wide(folder + file + ".nomvex-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = win32::Utf8(found.cFileName);
    const uint64_t pid = TemporaryOwner(name, file);
    if (pid == 0 || pid > UINT32_MAX || pid == GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    bool gone = false;
    if (process) {
      DWORD code = 0;
      gone = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
      CloseHandle(process);
    } else {
      gone = GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    }
    if (gone) DeleteFileW(Wide(folder + name).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

int NameIsRegular(const std::string& path, bool& regular) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
  // A folder or a link is no regular file of its own; nor is a device.
  regular = !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            IsRegularFile(path);
  return 0;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0)) return 0;
  return ErrnoOf(GetLastError());
}

int RemoveFile(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str())) return 0;
  return ErrnoOf(GetLastError());
}

int DuplicateFd(int fd) {
  // Standard output starts in text mode, which would turn each CR LF into
  // CR CR LF: the copy writes bytes as they are.
  const int copy = _dup(fd);
  if (copy >= 0) _setmode(copy, _O_BINARY);
  return copy;
}

int Replacement::Create(const std::string& path, const struct stat&) {
  Discard();
  path_ = path;
  RemoveStaleTemporaries(path);
  // A new name beside the file, taken by no one else.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + ".nomvex-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(attempt);
    failed_ = name;
    HANDLE h = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
      return ErrnoOf(e);
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd_ < 0) {
      CloseHandle(h);
      DeleteFileW(Wide(name).c_str());
      return EMFILE;
    }
    temp_ = std::move(name);
    failed_.clear();
    return 0;
  }
  return EEXIST;
}

int Replacement::CreateOver(const std::string& path) {
  // A link's target is replaced, never the link.
  std::string target = path;
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    HANDLE h = OpenToAsk(path);
    if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
    std::wstring final(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
    CloseHandle(h);
    if (n == 0 || n >= final.size()) return ErrnoOf(GetLastError());
    final.resize(n);
    if (final.rfind(L"\\\\?\\", 0) == 0) final.erase(0, 4);
    target = win32::Utf8(final);
  }
  return Create(target, {});
}

int Replacement::CommitOver() {
  if (fd_ < 0) return EBADF;
  _close(fd_);
  fd_ = -1;
  // ReplaceFileW keeps the replaced file's attributes and access rights.
  const std::wstring path = Full(path_), temp = Full(temp_);
  if (ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                   nullptr) ||
      MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    temp_.clear();
    return 0;
  }
  const int err = ErrnoOf(GetLastError());
  Discard();
  return err;
}

// Windows has no unnamed files: the new destination is written under a
// name of its own beside it and renamed when whole.
int Replacement::CreateNew(const std::string& path) { return Create(path, {}); }

int Replacement::CommitNew() {
  if (fd_ < 0) return EBADF;
  _close(fd_);
  fd_ = -1;
  if (MoveFileExW(Full(temp_).c_str(), Full(path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    temp_.clear();
    return 0;
  }
  const int err = ErrnoOf(GetLastError());
  Discard();
  return err;
}

int Replacement::GiveName() { return 0; }  // the new file always has one here
int Replacement::Rename() { return CommitOver(); }

// No unnamed files here: the caller creates a new file under its name.

int Replacement::Commit(const std::string& backup) {
  if (fd_ < 0) return EBADF;
  failed_.clear();
  _close(fd_);
  fd_ = -1;
  const std::wstring path = Full(path_), temp = Full(temp_), bak = Full(backup);
  // Asked first, before the backup name is taken: a program that holds the
  // file open without delete sharing (Excel) or an ACL that denies deleting
  // it would refuse the replacement, and also the removal of a backup link
  // made before it, which would then stay behind.
  if (int err = CanReplace(path)) {
    Discard();
    return err;
  }
  // A read-only file is annotated as in a folder on Linux, where the
  // folder's permission decides: the attribute is lifted for the move (a
  // read-only file can be neither replaced nor unlinked) and put back on
  // both the backup and the annotation.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool read_only =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  if (read_only && !SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    const int err = ErrnoOf(GetLastError());
    Discard();
    return err;
  }
  int err = Move(path, temp, bak);
  if (read_only) {
    SetFileAttributesW(err ? path.c_str() : bak.c_str(), attributes);
    if (!err) SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY);
  }
  if (err) {
    Discard();
  } else {
    temp_.clear();
  }
  return err;
}

void Replacement::Discard() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (!temp_.empty()) DeleteFileW(Wide(temp_).c_str());
  temp_.clear();
}

ssize_t ReadAt(int fd, char* p, size_t n, uint64_t at) {
  return static_cast<ssize_t>(win32::ReadAt(fd, p, n, at));
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
}

// %APPDATA%\nomvex\, where Windows programs keep what the user set.
std::string UserSettingsDir() {
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  if (!appdata || !std::filesystem::path(appdata).is_absolute()) return {};
  return win32::Utf8(appdata) + "\\nomvex\\";
}

int OpenToRead(const std::string& path, int& fd) { return win32::OpenForReading(path, fd); }

// Opening waits for no writer here.
int OpenToReadNoWait(const std::string& path, int& fd) { return win32::OpenForReading(path, fd); }

int CreateToWrite(const std::string& path, int& fd) { return win32::CreateForWriting(path, fd); }

ssize_t WriteFd(int fd, const void* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}

int WriteAllAt(int fd, const char* p, size_t n, uint64_t at) {
  if (_lseeki64(fd, static_cast<long long>(at), SEEK_SET) < 0) return errno;
  for (size_t done = 0; done < n;) {
    const ssize_t w = WriteFd(fd, p + done, n - done);
    if (w <= 0) return w < 0 ? errno : EIO;
    done += static_cast<size_t>(w);
  }
  return 0;
}

// In the user's temporary folder, gone when closed.
int CreateScratchFile(const std::string&, int& fd) { return win32::CreateScratch(fd); }

const char* FindLastByte(const char* p, char c, size_t n) {
  while (n > 0)
    if (p[--n] == c) return p + n;
  return nullptr;
}

}  // namespace nomvex::platform
