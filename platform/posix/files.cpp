// The file system through POSIX calls (with Linux's unnamed files and
// RENAME_NOREPLACE where they work).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/system.h"

namespace nomvex::platform {

std::string ExecutableDir() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return "./";
  path.resize(static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool StdinIsFile(const std::string& path) {
  struct stat in, named;
  return fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode) &&
         stat(path.c_str(), &named) == 0 && in.st_dev == named.st_dev && in.st_ino == named.st_ino;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing
  // name just the same.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  if (unlink(from.c_str()) != 0) {
    int e = errno;
    unlink(to.c_str());
    return e;
  }
  return 0;
}


namespace {

// Whether a file made with O_TMPFILE can be given a name later: that goes
// through /proc.
bool CanNameUnnamed() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

// File systems without O_TMPFILE answer one of these.
bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

int Replacement::Create(const std::string& path, const struct stat& original) {
  Discard();
  path_ = path;
  if (CanNameUnnamed()) {
    fd_ = open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0 && !NoUnnamedFiles(errno)) return errno;
  }
  if (fd_ < 0) {
    std::string name = path + ".nomvex-XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);  // 0600
    if (fd_ < 0) return errno;
    temp_ = name;
  }
  // Owner and group where allowed (root may set both, a member of the
  // group the group); failures leave the process's own.
  if (fchown(fd_, original.st_uid, original.st_gid) != 0)
    (void)!fchown(fd_, static_cast<uid_t>(-1), original.st_gid);
  mode_t mode = original.st_mode & 0777;
  struct stat now;
  if (fstat(fd_, &now) != 0 || now.st_gid != original.st_gid)
    mode = (mode & ~mode_t{070}) | (mode & ((mode & 07) << 3));
  // Should this fail, the file stays readable by its owner alone.
  (void)!fchmod(fd_, mode);
  return 0;
}

int Replacement::CreateNew(const std::string& path) {
  Discard();
  path_ = path;
  if (!CanNameUnnamed()) return EOPNOTSUPP;
  fd_ = open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ < 0) return NoUnnamedFiles(errno) ? EOPNOTSUPP : errno;
  return 0;
}

int Replacement::CommitNew() {
  if (fd_ < 0) return EBADF;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  int err = 0;
  if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    close(fd_);
    fd_ = -1;
    return 0;
  }
  err = errno;
  if (err == EEXIST && (err = GiveName()) == 0) {
    if (rename(temp_.c_str(), path_.c_str()) == 0) {
      temp_.clear();
      Discard();
      return 0;
    }
    err = errno;
  }
  Discard();
  return err;
}

int Replacement::GiveName() {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path_ + ".nomvex-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int Replacement::Commit(const std::string& backup) {
  if (fd_ < 0) return EBADF;
  if (temp_.empty()) {
    if (int err = GiveName()) {
      Discard();
      return err;
    }
  }
  close(fd_);
  fd_ = -1;
  int err = 0;
  if (link(path_.c_str(), backup.c_str()) == 0) {
    if (rename(temp_.c_str(), path_.c_str()) == 0) {
      temp_.clear();
      return 0;
    }
    err = errno;
    unlink(backup.c_str());
  } else if (errno == EEXIST || errno == ENOENT) {
    err = errno;
  } else if ((err = RenameNoReplace(path_, backup)) == 0) {
    // No hard links here: for a moment the file is under its backup name
    // alone.
    if (rename(temp_.c_str(), path_.c_str()) == 0) {
      temp_.clear();
      return 0;
    }
    err = errno;
    RenameNoReplace(backup, path_);
  }
  Discard();
  return err;
}

void Replacement::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

int RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

int NameIsRegular(const std::string& path, bool& regular) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno;
  regular = S_ISREG(st.st_mode);
  return 0;
}

int DuplicateFd(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

ssize_t ReadAt(int fd, char* p, size_t n, uint64_t at) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, p + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -errno;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string UserSettingsDir() {
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') config = xdg;
  else if (home && home[0]) config = std::string(home) + "/.config";
  return config.empty() ? config : config + "/nomvex/";
}

int OpenToRead(const std::string& path, int& fd) {
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

int OpenToReadNoWait(const std::string& path, int& fd) {
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  return fd < 0 ? errno : 0;
}

int CreateToWrite(const std::string& path, int& fd) {
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? errno : 0;
}

ssize_t WriteFd(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

int WriteAllAt(int fd, const char* p, size_t n, uint64_t at) {
  for (size_t done = 0; done < n;) {
    const ssize_t w = pwrite(fd, p + done, n - done, static_cast<off_t>(at + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    done += static_cast<size_t>(w);
  }
  return 0;
}

int CreateScratchFile(const std::string& dir, int& fd) {
  const char* tmp = getenv("TMPDIR");
  const std::string folders[] = {dir, tmp && *tmp ? std::string(tmp) + "/" : "/tmp/"};
  int err = 0;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return 0;
    std::string name = folder + "nomvex-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      unlink(name.c_str());
      return 0;
    }
    err = errno;
  }
  return err;
}

const char* FindLastByte(const char* p, char c, size_t n) {
  return static_cast<const char*>(memrchr(p, c, n));
}

}  // namespace nomvex::platform
