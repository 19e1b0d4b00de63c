#include "platform/mo_file.h"

#include <cstring>

namespace nomvex::platform {
namespace {

constexpr uint32_t kMagic = 0x950412de;

uint32_t Swap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

}  // namespace

MoFile::MoFile(std::string_view bytes) : bytes_(bytes) {
  if (bytes.size() < 28) return;
  uint32_t magic;
  std::memcpy(&magic, bytes.data(), 4);
  if (magic != kMagic && Swap(magic) != kMagic) return;
  swapped_ = magic != kMagic;
  if (Word(4) >> 16 != 0) return;  // a major revision this reader does not know
  const uint32_t count = Word(8), originals = Word(12), translations = Word(16);
  // Both tables must lie inside the file; their strings are checked when read.
  auto fits = [&](uint32_t table) {
    return table <= bytes.size() && count <= (bytes.size() - table) / 8;
  };
  if (!fits(originals) || !fits(translations)) return;
  count_ = count, originals_ = originals, translations_ = translations;
}

uint32_t MoFile::Word(uint32_t at) const {
  uint32_t v;
  std::memcpy(&v, bytes_.data() + at, 4);
  return swapped_ ? Swap(v) : v;
}

bool MoFile::Entry(uint32_t table, uint32_t i, std::string_view& text) const {
  const uint32_t length = Word(table + 8 * i), offset = Word(table + 8 * i + 4);
  // The string and the zero msgfmt puts after it.
  if (offset > bytes_.size() || length >= bytes_.size() - offset || bytes_[offset + length] != '\0')
    return false;
  text = bytes_.substr(offset, length);
  return true;
}

const char* MoFile::Find(std::string_view msgid) const {
  // The originals are sorted by their bytes.
  uint32_t low = 0, high = count_;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    std::string_view original;
    if (!Entry(originals_, mid, original)) return nullptr;
    const int order = original.compare(msgid);
    if (order == 0) {
      std::string_view translation;
      if (!Entry(translations_, mid, translation) || translation.empty()) return nullptr;
      return translation.data();
    }
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

}  // namespace nomvex::platform
