#include "platform/messages.h"

#include <string>

namespace nomvex::platform {
namespace {

// How many bytes the UTF-8 sequence that starts with `c` has; 1 for a byte
// that starts none.
size_t SequenceLength(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

}  // namespace

ConvertingBuf::int_type ConvertingBuf::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

std::streamsize ConvertingBuf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<size_t>(n));
  return n;
}

int ConvertingBuf::sync() {
  // Keep back a last character whose bytes have not all come.
  size_t whole = pending_.size();
  for (size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(pending_[pending_.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (SequenceLength(c) > back) whole = pending_.size() - back;
    break;
  }
  std::string out = ToCodeset(std::string_view(pending_).substr(0, whole), codeset_);
  pending_.erase(0, whole);
  if (out_->sputn(out.data(), static_cast<std::streamsize>(out.size())) !=
      static_cast<std::streamsize>(out.size()))
    return -1;
  return out_->pubsync();
}

}  // namespace nomvex::platform
