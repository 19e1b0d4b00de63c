// Code page 932 through the system's own tables, by way of UTF-16.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace nomvex::platform {
namespace {

std::wstring ToWide(UINT from, std::string_view in, DWORD flags) {
  std::wstring wide(in.size(), L'\0');
  const int n = MultiByteToWideChar(from, flags, in.data(), static_cast<int>(in.size()), wide.data(),
                                    static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(n > 0 ? n : 0));
  return wide;
}

std::string FromWide(UINT to, std::wstring_view wide) {
  std::string out(wide.size() * 4 + 1, '\0');
  const int m = WideCharToMultiByte(to, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<size_t>(m > 0 ? m : 0));
  return out;
}

// Code page 932 to UTF-16.  The system would give a middle dot for a byte
// that is no character; as on Linux, such a byte becomes U+FFFD instead.
std::wstring WideOfCp932(std::string_view in) {
  std::wstring whole = ToWide(932, in, MB_ERR_INVALID_CHARS);
  if (!whole.empty() || in.empty()) return whole;
  std::wstring out;
  for (size_t i = 0; i < in.size();) {
    const size_t width = IsLeadByte(static_cast<unsigned char>(in[i])) ? 2 : 1;
    std::wstring one = i + width <= in.size() ? ToWide(932, in.substr(i, width), MB_ERR_INVALID_CHARS)
                                              : std::wstring();
    if (one.empty()) {
      out.push_back(L'\xFFFD');
      i += 1;
    } else {
      out += one;
      i += width;
    }
  }
  return out;
}

}  // namespace

// What does not convert into code page 932 becomes "?".
std::string ToCp932(std::string_view utf8) { return FromWide(932, ToWide(CP_UTF8, utf8, 0)); }
std::string FromCp932(std::string_view cp932) { return FromWide(CP_UTF8, WideOfCp932(cp932)); }

}  // namespace nomvex::platform
