#include "annotate/encoding.h"

#include <algorithm>
#include <cstring>
#include <string>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "annotate/records.h"
#include "platform/files.h"
#include "platform/messages.h"

namespace nomvex {
namespace {

// UTF-16 and UTF-32 without a mark, told by where their NULs stand: ASCII
// in UTF-32 has three of every four bytes NUL, in UTF-16 one of every two.
// Shift-JIS and UTF-8 text has none, so a stray NUL or two decide nothing,
// and neither do stretches of nothing but NULs.
TextEncoding WideByNuls(std::string_view head) {
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  const size_t n = std::min(head.size(), kEncodingHeadBytes);
  if (!std::memchr(p, 0, n)) return TextEncoding::kAuto;
  // Characters of the first planes, all alike.
  size_t le32 = 0, be32 = 0, text32 = 0;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    if ((p[i] | p[i + 1] | p[i + 2] | p[i + 3]) == 0) continue;
    ++text32;
    le32 += p[i + 3] == 0 && p[i + 2] <= 0x10 && (p[i] | p[i + 1]) != 0;
    be32 += p[i] == 0 && p[i + 1] <= 0x10 && (p[i + 2] | p[i + 3]) != 0;
  }
  const size_t units32 = n / 4;
  if (text32 > 0 && (le32 == text32 || be32 == text32) && text32 * 4 >= units32)
    return TextEncoding::kUtf32;
  size_t le16 = 0, be16 = 0;
  for (size_t i = 0; i + 2 <= n; i += 2) {
    le16 += p[i] != 0 && p[i + 1] == 0;
    be16 += p[i] == 0 && p[i + 1] != 0;
  }
  // Japanese text is mostly without NULs; its digits, commas and line ends
  // are ASCII, and a quarter of them is plenty.
  const size_t most = std::max(le16, be16), least = std::min(le16, be16);
  if (most > 0 && most * 4 >= n / 2 && most > 2 * least) return TextEncoding::kUtf16;
  return TextEncoding::kAuto;
}

// Non-ASCII text from its first byte on, at `at` in the source; `cut` says
// more may follow.
// The first non-ASCII text (up to the next ASCII byte) decides: one invalid
// sequence further on does not turn a UTF-8 file into Shift-JIS, but is
// told (misfit_at).
SourceEncoding ByText(std::string_view text, bool cut, uint64_t at) {
  text = text.substr(0, kEncodingHeadBytes);
  size_t stretch = 0;
  while (stretch < text.size() && static_cast<unsigned char>(text[stretch]) >= 0x80) ++stretch;
  if (!IsNonAsciiUtf8(text.substr(0, stretch), stretch == text.size() && cut))
    return {TextEncoding::kCp932, 0, EncodingReason::kNotUtf8Text, at};
  SourceEncoding e{TextEncoding::kUtf8, 0, EncodingReason::kUtf8Text, at};
  if (const size_t bad = FirstInvalidUtf8(text, cut); bad != std::string_view::npos)
    e.misfit_at = at + bad;
  return e;
}

// For an encoding the user asked for: where the head's text stops fitting.
void CheckAsked(SourceEncoding& e, std::string_view head, bool cut) {
  bool ended = false;
  const size_t at = FirstNonAscii(head.substr(0, kEncodingHeadBytes), ended);
  if (at == std::string_view::npos) return;
  const SourceEncoding by_text = ByText(head.substr(at), cut, at);
  if (e.encoding == TextEncoding::kUtf8) {
    const size_t bad = FirstInvalidUtf8(head.substr(e.bom), cut);
    if (bad != std::string_view::npos) e.misfit_at = e.bom + bad;
  } else if (by_text.encoding == TextEncoding::kUtf8) {
    e.misfit_at = at;
  }
}

// In a regular file whose head is all ASCII: the first non-ASCII byte
// further on, a megabyte at a time; false when there is none.
bool FindNonAsciiFrom(int fd, uint64_t at, uint64_t& found) {
  std::string block(size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t got = platform::ReadAt(fd, block.data(), block.size(), at);
    if (got <= 0) return false;
    bool ended = false;
    const size_t i = FirstNonAscii(std::string_view(block.data(), static_cast<size_t>(got)), ended);
    if (i != std::string_view::npos) {
      found = at + i;
      return true;
    }
    if (ended) return false;
    at += static_cast<uint64_t>(got);
  }
}

}  // namespace

size_t FirstNonAscii(std::string_view data, bool& ended) {
  ended = false;
  const char* p = data.data();
  const size_t n = data.size();
  size_t i = 0;
#ifdef __SSE2__
  // 64 bytes a step; the step with a hit is gone through byte by byte.
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    const __m128i high = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (_mm_movemask_epi8(high)) break;
  }
#endif
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return i;
  }
  return std::string_view::npos;
}

bool IsNonAsciiUtf8(std::string_view text, bool cut) {
  bool ended = false;
  return FirstInvalidUtf8(text, cut) == std::string_view::npos &&
         FirstNonAscii(text, ended) != std::string_view::npos;
}

size_t FirstInvalidUtf8(std::string_view text, bool cut) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The well-formed sequences: the lead byte fixes the length and the
    // range of the second byte (no overlong forms, no surrogates, nothing
    // above U+10FFFF); later bytes are 0x80 to 0xBF.
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    for (size_t k = 1; k < len; ++k) {
      if (i + k == n) return cut ? std::string_view::npos : i;  // the head ends inside it
      const unsigned char t = p[i + k];
      if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

SourceEncoding DetectEncoding(std::string_view head, TextEncoding wanted, bool locale_utf8) {
  // UTF-32LE's mark begins with UTF-16LE's: test the longer first.
  if (head.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
      head.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
    return {TextEncoding::kUtf32, 4, EncodingReason::kBom};
  if (head.starts_with("\xFF\xFE")) return {TextEncoding::kUtf16Le, 2, EncodingReason::kBom};
  if (head.starts_with("\xFE\xFF")) return {TextEncoding::kUtf16Be, 2, EncodingReason::kBom};
  // Read as bytes, such a file loses every line; nothing else reads it.
  if (const TextEncoding wide = WideByNuls(head); wide != TextEncoding::kAuto)
    return {wide, 0, EncodingReason::kNulBytes};
  const size_t bom = head.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  switch (wanted) {
    case TextEncoding::kCp932: {  // a BOM is then part of the first line
      SourceEncoding e{TextEncoding::kCp932, 0, EncodingReason::kAsked};
      CheckAsked(e, head, head.size() >= kEncodingHeadBytes);
      return e;
    }
    case TextEncoding::kUtf8: {
      SourceEncoding e{TextEncoding::kUtf8, bom, EncodingReason::kAsked};
      CheckAsked(e, head, head.size() >= kEncodingHeadBytes);
      return e;
    }
    default:
      break;
  }
  if (bom) return {TextEncoding::kUtf8, bom, EncodingReason::kBom};
  bool ended = false;
  const size_t at = FirstNonAscii(head.substr(0, kEncodingHeadBytes), ended);
  if (at == std::string_view::npos)
    return {locale_utf8 ? TextEncoding::kUtf8 : TextEncoding::kCp932, 0, EncodingReason::kLocale};
  return ByText(head.substr(at), head.size() >= kEncodingHeadBytes, at);
}

BinaryFormat SniffBinary(std::string_view head) {
  struct Signature {
    std::string_view bytes;
    BinaryFormat format;
  };
  static constexpr Signature kSignatures[] = {
      {{"PK\x03\x04", 4}, BinaryFormat::kZip},
      {{"PK\x05\x06", 4}, BinaryFormat::kZip},  // an empty archive
      {{"PK\x07\x08", 4}, BinaryFormat::kZip},  // a spanned one
      {{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8}, BinaryFormat::kOle2},
      {{"%PDF-", 5}, BinaryFormat::kPdf},
      {{"\x89PNG\r\n\x1A\n", 8}, BinaryFormat::kPng},
      {{"\xFF\xD8\xFF", 3}, BinaryFormat::kJpeg},
      {{"GIF87a", 6}, BinaryFormat::kGif},
      {{"GIF89a", 6}, BinaryFormat::kGif},
      {{"\x1F\x8B", 2}, BinaryFormat::kGzip},
  };
  for (const Signature& s : kSignatures)
    if (head.starts_with(s.bytes)) return s.format;
  return BinaryFormat::kNone;
}

std::string_view BinaryFormatName(BinaryFormat format) {
  switch (format) {
    case BinaryFormat::kZip:
      return "ZIP (.xlsx, .docx, .zip)";
    case BinaryFormat::kOle2:
      return "OLE2 (.xls, .doc)";
    case BinaryFormat::kPdf:
      return "PDF";
    case BinaryFormat::kPng:
      return "PNG";
    case BinaryFormat::kJpeg:
      return "JPEG";
    case BinaryFormat::kGif:
      return "GIF";
    case BinaryFormat::kGzip:
      return "gzip";
    case BinaryFormat::kNone:
      break;
  }
  return {};
}

SourceStart ExamineStart(platform::TextReader& in, TextEncoding wanted) {
  SourceStart start;
  std::string buf;
  std::string_view head;
  // A file opened here is looked at by offset, so that the reader (or the
  // pieces read by offset) still starts at the first byte; standard input,
  // which may stand further on or be a pipe, through what is read of it,
  // which stays buffered.
  const bool from_start = platform::ReadFileStart(in.fd(), kEncodingHeadBytes, buf);
  if (from_start) {
    head = buf;
  } else {
    head = in.Peek(kEncodingHeadBytes);
  }
  start.binary = SniffBinary(head);
  if (start.binary != BinaryFormat::kNone) return start;
  SourceEncoding& e = start.encoding;
  e = DetectEncoding(head, wanted, platform::LocaleIsUtf8());
  // A file is judged by its first non-ASCII text wherever it lies, and by
  // as much of it as a head holds.
  const bool full_head = head.size() >= kEncodingHeadBytes;
  if (from_start && full_head && (e.reason == EncodingReason::kUtf8Text ||
                                  e.reason == EncodingReason::kNotUtf8Text ||
                                  e.reason == EncodingReason::kLocale)) {
    uint64_t at = e.non_ascii_at;
    if (e.reason != EncodingReason::kLocale || FindNonAsciiFrom(in.fd(), head.size(), at)) {
      std::string text(kEncodingHeadBytes, '\0');
      const ssize_t got = platform::ReadAt(in.fd(), text.data(), text.size(), at);
      if (got > 0) {
        text.resize(static_cast<size_t>(got));
        e = ByText(text, text.size() >= kEncodingHeadBytes, at);
      }
    }
  }
  // From a pipe too: what was read ahead goes through the conversion once
  // it is set (TextReader::set_filter).
  if (e.utf16()) {
    std::string text;
    Decoder(e)->Convert(head, false, text);
    start.first_byte = FirstDataByte(std::string_view(text).substr(std::min(text.size(), kUtf8Bom.size())));
    return start;
  }
  start.first_byte = FirstDataByte(head.substr(e.bom));
  const annotation::RecordEnds::Head ends =
      annotation::RecordEnds::Examine(head, head.size() < kEncodingHeadBytes);
  start.stray_cr = ends.stray;
  start.cr_only = ends.cr_only;
  // A head of nothing but CRs: the first byte lies further on.
  if (start.first_byte < 0 && e.bom == 0 && full_head)
    start.first_byte = from_start ? annotation::FirstByteOfFile(in.fd(), in.size())
                                  : annotation::FirstByteAhead(in);
  return start;
}

std::unique_ptr<platform::ByteFilter> Decoder(const SourceEncoding& encoding) {
  if (!encoding.utf16()) return nullptr;
  return platform::Utf16ToUtf8(encoding.encoding == TextEncoding::kUtf16Be);
}

std::unique_ptr<platform::ByteFilter> Encoder(const SourceEncoding& encoding) {
  if (!encoding.utf16()) return nullptr;
  return platform::Utf8ToUtf16(encoding.encoding == TextEncoding::kUtf16Be);
}

std::string EncodingWhy(const SourceEncoding& e) {
  using platform::Tr;
  switch (e.reason) {
    case EncodingReason::kBom:
      return Tr("the file starts with its byte-order mark");
    case EncodingReason::kAsked:
      return Tr("as --encoding asks");
    case EncodingReason::kUtf8Text:
      return std::string(Tr("the first non-ASCII text is UTF-8; it starts at byte")) + " " +
             std::to_string(e.non_ascii_at);
    case EncodingReason::kNotUtf8Text:
      return std::string(Tr("the first non-ASCII text is not UTF-8; it starts at byte")) + " " +
             std::to_string(e.non_ascii_at);
    case EncodingReason::kLocale:
      return Tr("there is no non-ASCII text, so the fields are in the locale's encoding");
    case EncodingReason::kNulBytes:
      return Tr("its NUL bytes stand as in UTF-16 or UTF-32 text without a byte-order mark");
    case EncodingReason::kPipe:
      return Tr("UTF-16 is read from a file only, not from a pipe");
  }
  return {};
}

std::string_view EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kCp932:
      return "Shift-JIS";
    case TextEncoding::kUtf8:
      return "UTF-8";
    case TextEncoding::kUtf16Le:
      return "UTF-16LE";
    case TextEncoding::kUtf16Be:
      return "UTF-16BE";
    case TextEncoding::kUtf16:
      return "UTF-16";
    case TextEncoding::kUtf32:
      return "UTF-32";
    case TextEncoding::kAuto:
      break;
  }
  return "?";
}

int FirstDataByte(std::string_view data) {
  // The end-of-file mark alone is no data.
  data.remove_suffix(annotation::EndMarkLength(data));
  for (char c : data)
    if (c != '\r') return static_cast<unsigned char>(c);
  return -1;
}

}  // namespace nomvex
