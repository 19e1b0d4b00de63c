// The calls each system makes its own way beneath the portable code of
// platform/: implemented in platform/posix/ and platform/win32/.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace nomvex::platform {

// Opens a file to read; 0 or an errno value.  NoWait: opening a FIFO does
// not wait for a writer, and a terminal does not become the controlling one.
int OpenToRead(const std::string& path, int& fd);
int OpenToReadNoWait(const std::string& path, int& fd);
// Creates or empties a file to write; 0 or an errno value.
int CreateToWrite(const std::string& path, int& fd);

// One write call: the count written, or -1 with errno set.
ssize_t WriteFd(int fd, const void* data, size_t size);
// Writes all n bytes at `at`; 0 or an errno value.
int WriteAllAt(int fd, const char* p, size_t n, uint64_t at);

// A file for bytes that wait on disk, with no name where the system allows
// it, in `dir` (unless empty) or else the temporary folder, gone when
// closed; 0 or an errno value.
int CreateScratchFile(const std::string& dir, int& fd);

// The last byte c in p[0, n), or null.
const char* FindLastByte(const char* p, char c, size_t n);

// A region of `bytes` bytes of memory for big arrays, backed only where
// touched (huge pages where the system has them), or null.
char* ReserveRegion(size_t bytes);

}  // namespace nomvex::platform
