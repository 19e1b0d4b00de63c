// The file system through POSIX calls (with Linux's unnamed files and
// RENAME_NOREPLACE where they work).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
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

namespace {

// link() refused: by fs.protected_hardlinks for another user's file, or by
// a file system without hard links.
bool NoHardLink(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK; }

void Stamp(const struct stat& st, FileStamp& stamp) {
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool OutputIsInput(const std::string& source) {
  struct stat out, in;
  if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  if (source.empty() ? fstat(STDIN_FILENO, &in) != 0 : stat(source.c_str(), &in) != 0) return false;
  return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

int StampOf(int fd, FileStamp& stamp) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  Stamp(st, stamp);
  return 0;
}

int StampOfName(const std::string& path, FileStamp& stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  Stamp(st, stamp);
  return 0;
}

RunLock::~RunLock() {
  if (owned_fd_ >= 0) close(owned_fd_);  // which also releases the lock
  else if (fd_ >= 0) flock(fd_, LOCK_UN);
}

int RunLock::Take(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return EWOULDBLOCK;
    // A file system without locks: the run goes on unlocked, as before
    // locks were taken.
    if (errno != EINTR) return 0;
  }
  fd_ = fd;
  return 0;
}

int RunLock::TakeName(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  if (int err = Take(fd)) {
    close(fd);
    return err;
  }
  owned_fd_ = fd;
  return 0;
}

std::string TemporaryFolder() {
  const char* tmp = getenv("TMPDIR");
  return tmp && *tmp ? std::string(tmp) + "/" : "/tmp/";
}

std::string TemporaryFolderName() {
  const char* tmp = getenv("TMPDIR");
  return tmp && *tmp ? "$TMPDIR=" + std::string(tmp) : "/tmp";
}

void RemoveStaleTemporaries(const std::string& path) {
  const std::string file = path.substr(path.rfind('/') + 1);
  DIR* dir = opendir(FolderOf(path).c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const uint64_t pid = TemporaryOwner(entry->d_name, file);
    if (pid == 0 || pid > INT32_MAX || static_cast<pid_t>(pid) == getpid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still runs
    unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing
  // name just the same.
  if (link(from.c_str(), to.c_str()) != 0) {
    // Nor hard links: the name is looked at first, which leaves a moment
    // in which another program could take it.
    if (!NoHardLink(errno)) return errno;
    if (Exists(to)) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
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

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The temporaries of `path`: "PATH.nomvex-PID-N".  A later run knows them
// by the process number, and removes them once that process is gone.
std::string TemporaryName(const std::string& path, int attempt) {
  return path + ".nomvex-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
}

// A new file under the first free temporary name of `path`; the descriptor
// or -1 with errno set, `name` its name.
int CreateTemporary(const std::string& path, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryName(path, attempt);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The owner and group of `original` where allowed (root may set both, a
// member of the group the group), and its permission bits, never readable
// by more than the original: a group that cannot be kept gets only what
// others get.  Failures leave the file readable by its owner alone.
void TakeOwnerAndMode(int fd, const struct stat& original) {
  if (fchown(fd, original.st_uid, original.st_gid) != 0)
    (void)!fchown(fd, static_cast<uid_t>(-1), original.st_gid);
  mode_t mode = original.st_mode & 0777;
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_gid != original.st_gid)
    mode = (mode & ~mode_t{070}) | (mode & ((mode & 07) << 3));
  (void)!fchmod(fd, mode);
}

int CopyAll(int from, int to) {
  std::unique_ptr<char[]> buf(new (std::nothrow) char[1 << 16]);
  if (!buf) return ENOMEM;
  for (;;) {
    const ssize_t n = read(from, buf.get(), 1 << 16);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buf.get() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
}

// A copy of `path` named `backup` only once whole, never replacing a file
// of that name; for where the file itself cannot get a second name.  The
// copy has no name while it is written where the system allows it, and
// otherwise a temporary one.  0 or an errno value; `failed` names a
// temporary the failure concerns.
int CopyToBackup(const std::string& path, const std::string& backup, std::string& failed) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat original;
  int err = fstat(in, &original) == 0 ? 0 : errno;
  std::string temp;
  int out = -1;
  if (!err && CanNameUnnamed()) {
    out = open(FolderOf(backup).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (out < 0 && !NoUnnamedFiles(errno)) err = errno;
  }
  // A temporary of the file's own, which a later run knows to remove.
  if (!err && out < 0 && (out = CreateTemporary(path, 0600, temp)) < 0) {
    err = errno;
    failed = temp;
  }
  if (!err) {
    TakeOwnerAndMode(out, original);
    err = CopyAll(in, out);
  }
  if (!err) {
    if (temp.empty()) {
      // linkat never replaces: an existing backup fails it with EEXIST.
      if (linkat(AT_FDCWD, ProcName(out).c_str(), AT_FDCWD, backup.c_str(), AT_SYMLINK_FOLLOW) != 0)
        err = errno;
    } else if (close(out) != 0) {
      err = errno;
    } else {
      out = -1;
      err = RenameNoReplace(temp, backup);
    }
  }
  if (out >= 0) close(out);
  close(in);
  if (!temp.empty() && err) unlink(temp.c_str());
  return err;
}

}  // namespace

int Replacement::Create(const std::string& path, const struct stat& original) {
  Discard();
  path_ = path;
  failed_.clear();
  RemoveStaleTemporaries(path);
  if (CanNameUnnamed()) {
    fd_ = open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0 && !NoUnnamedFiles(errno)) return errno;
  }
  if (fd_ < 0) {
    // No unnamed files here: the temporary name stands for the whole run.
    fd_ = CreateTemporary(path, 0600, temp_);
    if (fd_ < 0) {
      const int err = errno;
      failed_.swap(temp_);
      return err;
    }
  }
  TakeOwnerAndMode(fd_, original);
  return 0;
}

int Replacement::CreateNew(const std::string& path) {
  Discard();
  path_ = path;
  failed_.clear();
  RemoveStaleTemporaries(path);
  if (CanNameUnnamed()) {
    fd_ = open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return 0;
    if (!NoUnnamedFiles(errno)) return errno;
  }
  fd_ = CreateTemporary(path, 0666, temp_);
  if (fd_ < 0) {
    const int err = errno;
    failed_.swap(temp_);
    return err;
  }
  return 0;
}

int Replacement::CreateOver(const std::string& path) {
  // A link's target is replaced, never the link: the link stays as the
  // user made it.
  std::string target = path;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return errno;
    target = real;
    free(real);
  }
  if (stat(target.c_str(), &st) != 0) return errno;
  return Create(target, st);
}

int Replacement::CommitOver() {
  if (fd_ < 0) return EBADF;
  return Rename();
}

int Replacement::Rename() {
  if (temp_.empty()) {
    if (int err = GiveName()) {
      Discard();
      return err;
    }
  }
  if (close(fd_) != 0) {
    fd_ = -1;
    const int err = errno;
    Discard();
    return err;
  }
  fd_ = -1;
  if (rename(temp_.c_str(), path_.c_str()) == 0) {
    temp_.clear();
    return 0;
  }
  const int err = errno;
  Discard();
  return err;
}

int Replacement::CommitNew() {
  if (fd_ < 0) return EBADF;
  if (temp_.empty()) {
    // A name appears only when whole, and never as a temporary one.
    if (linkat(AT_FDCWD, ProcName(fd_).c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      close(fd_);
      fd_ = -1;
      return 0;
    }
    // A file that appeared there meanwhile is replaced, as opening it would.
    if (errno != EEXIST) {
      const int err = errno;
      Discard();
      return err;
    }
  }
  return Rename();
}

int Replacement::GiveName() {
  // The name is taken only for the instant before the rename; should the
  // process die in between, a later run removes it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TemporaryName(path_, attempt);
    if (linkat(AT_FDCWD, ProcName(fd_).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = std::move(name);
      failed_.clear();
      return 0;
    }
    const int err = errno;
    failed_ = std::move(name);
    if (err != EEXIST) return err;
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
  failed_.clear();
  int err = 0;
  if (link(path_.c_str(), backup.c_str()) == 0) {
    // The backup is a second name of the original: `path` names a whole
    // file at every moment.
  } else if (!NoHardLink(err = errno)) {
    Discard();
    return err;
  } else if ((err = CopyToBackup(path_, backup, failed_)) != 0) {
    // No second name for this file: the backup is a copy, named once whole,
    // and the original keeps its name until the annotation takes it.
    Discard();
    return err;
  }
  if ((err = Rename()) != 0) unlink(backup.c_str());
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
  const std::string folders[] = {dir, TemporaryFolder()};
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
