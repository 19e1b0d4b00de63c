// UTF-16 <-> UTF-8 through the system's conversions, which put U+FFFD for
// what is not a character; Windows programs write code page 932 in Japan.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/transcode.h"

namespace nomvex::platform {
namespace {

// Swaps the two bytes of each of the n UTF-16 units in place, for big-endian input or output.
void Swap(wchar_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<wchar_t>(((p[i] & 0xFF) << 8) | ((p[i] >> 8) & 0xFF));
}

// Turns UTF-16 bytes that arrive in pieces into UTF-8. Whatever cannot be converted yet stays in
// pending_: an odd last byte, or a high surrogate whose pair may come in the next piece.
class FromUtf16 : public ByteFilter {
 public:
  explicit FromUtf16(bool big_endian) : big_endian_(big_endian) {}
  void Convert(std::string_view in, bool last, std::string& out) override {
    pending_.append(in);
    // Example: 5 pending bytes give 2 units, and the fifth byte stays in pending_ for the next
    // call.
    size_t units = pending_.size() / 2;
    std::wstring wide(units, L'\0');
    std::memcpy(wide.data(), pending_.data(), units * 2);
    if (big_endian_) Swap(wide.data(), units);
    // A high surrogate at the end waits for its pair, unless nothing follows.
    if (!last && units > 0 && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) {
      wide.pop_back();
      --units;
    }
    Append(wide, out);
    // Only the bytes of the converted units are removed, so a held-back surrogate stays pending.
    pending_.erase(0, units * 2);
    if (last && !pending_.empty()) {  // an odd byte at the end
      out.append("\xEF\xBF\xBD");
      pending_.clear();
    }
  }

 private:
  // Each UTF-16 unit becomes at most 3 UTF-8 bytes (a surrogate pair, 2 units, becomes 4). The
  // buffer is sized at 3 bytes per unit and then cut to what was written; a failed conversion
  // appends nothing.
  static void Append(const std::wstring& wide, std::string& out) {
    if (wide.empty()) return;
    const size_t at = out.size();
    out.resize(at + wide.size() * 3);
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      out.data() + at, static_cast<int>(wide.size() * 3), nullptr,
                                      nullptr);
    out.resize(at + static_cast<size_t>(n > 0 ? n : 0));
  }

  bool big_endian_;
  std::string pending_;
};

// Turns UTF-8 bytes that arrive in pieces into UTF-16, keeping an incomplete last sequence in
// pending_ until more bytes or the last piece arrive.
class ToUtf16 : public ByteFilter {
 public:
  explicit ToUtf16(bool big_endian) : big_endian_(big_endian) {}
  void Convert(std::string_view in, bool last, std::string& out) override {
    pending_.append(in);
    size_t n = pending_.size();
    // On the last piece nothing is held back.
    if (!last) n -= CutTail(pending_);
    if (n > 0) {
      // n bytes of UTF-8 never give more than n UTF-16 units, so n units are enough.
      std::wstring wide(n, L'\0');
      const int m = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(n),
                                        wide.data(), static_cast<int>(n));
      wide.resize(static_cast<size_t>(m > 0 ? m : 0));
      if (big_endian_) Swap(wide.data(), wide.size());
      out.append(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }
    pending_.erase(0, n);
  }

 private:
  // The bytes of a UTF-8 sequence cut off at the end of `s`.
  static size_t CutTail(const std::string& s) {
    // Example: for a tail E3 81, back 1 finds the continuation byte 81 and back 2 finds E3, a
    // 3-byte lead, so 2 bytes are held back. A complete E3 81 82 gives 0. A lead byte is looked
    // for only among the last 3 bytes.
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      const unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
      // An ASCII byte ends any sequence before it, so nothing is cut off.
      if (c < 0x80) return 0;
      if (c >= 0xC0) {
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        return len > back ? back : 0;
      }
    }
    return 0;
  }

  bool big_endian_;
  std::string pending_;
};

}  // namespace

std::unique_ptr<ByteFilter> Utf16ToUtf8(bool big_endian) {
  return std::make_unique<FromUtf16>(big_endian);
}

std::unique_ptr<ByteFilter> Utf8ToUtf16(bool big_endian) {
  return std::make_unique<ToUtf16>(big_endian);
}

bool LocaleIsUtf8() { return false; }

}  // namespace nomvex::platform
