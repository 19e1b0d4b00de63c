// A compiled gettext catalogue (.mo, as msgfmt writes it) read from memory:
// where the system has no gettext (Windows), the same po/LANG.po still
// translates the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace nomvex::platform {

class MoFile {
 public:
  MoFile() = default;
  // `bytes` must outlive the catalogue; a file that is not a whole,
  // well-formed catalogue leaves it empty (every lookup gives null).
  explicit MoFile(std::string_view bytes);
  bool empty() const { return count_ == 0; }
  // The translation of `msgid`, zero-terminated, or null when there is none
  // (or it is empty, as an untranslated entry is).
  const char* Find(std::string_view msgid) const;

 private:
  uint32_t Word(uint32_t at) const;
  // Entry i of a table of (length, offset) pairs; false when out of bounds.
  bool Entry(uint32_t table, uint32_t i, std::string_view& text) const;

  std::string_view bytes_;
  bool swapped_ = false;
  uint32_t count_ = 0, originals_ = 0, translations_ = 0;
};

}  // namespace nomvex::platform
