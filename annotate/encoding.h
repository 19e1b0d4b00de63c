// Which encoding a source is in: Shift-JIS (code page 932) as always, UTF-8
// as Excel's "CSV UTF-8" and most systems export today, or UTF-16 with its
// byte-order mark (Excel's "Unicode text"), which is read as UTF-8 and
// written back.  UTF-32, and UTF-16 without its mark, are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/transcode.h"

namespace nomvex {

namespace platform {
class TextReader;
}

enum class TextEncoding { kAuto, kCp932, kUtf8, kUtf16Le, kUtf16Be, kUtf16, kUtf32 };

// How much of the source's start the guess looks at, and how much text from
// its first non-ASCII byte on.
inline constexpr size_t kEncodingHeadBytes = 64 * 1024;

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Why the encoding was chosen, for -v.
enum class EncodingReason {
  kBom,          // a byte-order mark
  kAsked,        // --encoding
  kUtf8Text,     // the first non-ASCII text is UTF-8
  kNotUtf8Text,  // the first non-ASCII text is not UTF-8
  kLocale,       // no non-ASCII text: the locale's encoding
  kNulBytes,     // NUL bytes as UTF-16 or UTF-32 text has them, no mark
  kPipe,         // UTF-16 through a pipe, which cannot be read again
};

struct SourceEncoding {
  TextEncoding encoding = TextEncoding::kCp932;
  size_t bom = 0;  // bytes of a byte-order mark at the head of the source
  EncodingReason reason = EncodingReason::kNotUtf8Text;
  uint64_t non_ascii_at = 0;  // where the first non-ASCII byte lies (kUtf8Text, kNotUtf8Text)
  // Where the text read first stops being of this encoding, for a warning:
  // an invalid UTF-8 sequence in a file read as UTF-8, or UTF-8 text in one
  // read as Shift-JIS by --encoding.  kFits when none was met.
  static constexpr uint64_t kFits = ~uint64_t{0};
  uint64_t misfit_at = kFits;
  bool utf16() const {
    return encoding == TextEncoding::kUtf16Le || encoding == TextEncoding::kUtf16Be;
  }
  bool supported() const {
    return encoding == TextEncoding::kCp932 || encoding == TextEncoding::kUtf8 || utf16();
  }
  // Fields are made, and normalisation reads, in UTF-8 (UTF-16 is read as it).
  bool as_utf8() const { return encoding == TextEncoding::kUtf8 || utf16(); }
};

// `head` is the source's first bytes (up to kEncodingHeadBytes; all of them
// for a shorter source).  A UTF-16 or UTF-32 byte-order mark always wins,
// and so do NUL bytes where such text has them; otherwise `wanted` decides,
// and when it is kAuto: a UTF-8 BOM, or non-ASCII text from its first byte
// on that is valid UTF-8, mean UTF-8; other non-ASCII text Shift-JIS; no
// non-ASCII byte the locale's encoding (UTF-8 when `locale_utf8`).
SourceEncoding DetectEncoding(std::string_view head, TextEncoding wanted,
                              bool locale_utf8 = false);

// True when `text` is valid UTF-8 and holds a byte above 0x7F.  A sequence
// cut off by the end of `text` is accepted when `cut` says the text is only
// the start of more.
bool IsNonAsciiUtf8(std::string_view text, bool cut);
// Where the first invalid UTF-8 sequence of `text` starts; npos when none
// (`cut` as above).
size_t FirstInvalidUtf8(std::string_view text, bool cut);

// What an opened source starts with, read without taking anything from it:
// its encoding, and the first byte of its data after any BOM (-1 when none),
// which decides quoted mode.
// Files that are no text, told by the signature they start with: annotated
// as text they would give nonsense, and in place a file no program opens.
// A workbook (.xlsx) is a ZIP archive.
enum class BinaryFormat { kNone, kZip, kOle2, kPdf, kPng, kJpeg, kGif, kGzip };
BinaryFormat SniffBinary(std::string_view head);
// What such a file looks like, for a message: "ZIP (.xlsx, .docx, .zip)".
std::string_view BinaryFormatName(BinaryFormat format);

struct SourceStart {
  BinaryFormat binary = BinaryFormat::kNone;
  SourceEncoding encoding;
  int first_byte = -1;
  // The head holds a CR not followed by an LF; and no LF at all.
  bool stray_cr = false, cr_only = false;
};
// In a regular file opened at its start, non-ASCII text is looked for past
// the head, as far as the data goes.  UTF-16 from a pipe is refused.
SourceStart ExamineStart(platform::TextReader& in, TextEncoding wanted);

// Where the first byte above 0x7F lies in `data`; npos when none does.
// (`ended` is false: a 0x1A is data.)
size_t FirstNonAscii(std::string_view data, bool& ended);

// For UTF-16: the conversions to UTF-8 as the source is read (its mark
// becomes UTF-8's) and back as the annotation is written.  Null otherwise.
std::unique_ptr<platform::ByteFilter> Decoder(const SourceEncoding& encoding);
std::unique_ptr<platform::ByteFilter> Encoder(const SourceEncoding& encoding);

// Why, in the user's words (for -v).
std::string EncodingWhy(const SourceEncoding& encoding);

// "Shift-JIS", "UTF-8", ... for messages.
std::string_view EncodingName(TextEncoding encoding);

// The first byte of text-mode data at `data` (CRs skipped, 0x1A ends the
// data), or -1 when `data` holds none.
int FirstDataByte(std::string_view data);

}  // namespace nomvex
