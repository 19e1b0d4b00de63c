// Annotation on any bytes, by the single reader and by the pieces on two
// threads, against a plain reference: text mode, records (RFC 4180, byte by
// byte), the line rule byte by byte (FindNumber, FindNumberRun for the plain
// rule), the lookup and the merge, the fields appended, the header and
// every record kept.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "annotate/convert.h"
#include "annotate/encoding.h"
#include "annotate/number_rule.h"
#include "annotate/records.h"
#include "examine/rules.h"
#include "fuzz/mem_file.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/transcode.h"
#include "table/number_table.h"
#include "tests/test_util.h"

using namespace nomvex;

namespace {

// Keys of several lengths that overlap, the operators the merge renames,
// a value without a region and one with a quote in it.
NumberTable MakeTable() {
  NumberTable table;
  table.Assign({{"ver", "fuzz"},
                {"hdr", "x"},
                {"0901234", "DoCoMo " + platform::ToCp932("関東")},
                {"090", "SoftBank " + platform::ToCp932("近畿")},
                {"0801", "IDO " + platform::ToCp932("首都")},
                {"1234", platform::ToCp932("セルラー 首都")},
                {"07000", "PHS"},
                {"0809", "\"q\" a,b"}});
  return table;
}

// The annotation as the rule states it, record by record: the records'
// line ends and CRs, the delimiter told from the first record, FindNumber on each record, the
// lookup and the merge, the fields in UTF-8 or not, the byte-order mark of
// `bom` bytes kept.
std::string Annotated(std::string_view bytes, const NumberTable& table, size_t bom,
                      NumberRule rule, bool header, bool all, bool record_ends = false) {
  // Quoted mode from the first byte of the data, CRs passed over.
  const std::string_view after_bom = bytes.substr(std::min(bom, bytes.size()));
  const size_t first_byte =
      after_bom.substr(0, after_bom.size() - annotation::EndMarkLength(after_bom)).find_first_not_of('\r');
  const std::string q = first_byte != after_bom.npos && after_bom[first_byte] == '"' ? "\"" : "";
  // Records end at LF; in a file whose head holds a lone CR and no LF,
  // at a lone CR (the records room's RecordEnds, tested on its own, turns
  // those into LFs).  In a record a CR that ends no CR LF is dropped outside
  // quotes and kept inside them.  A 0x1A is data but for the end-of-file
  // mark (one followed only by line ends at the very end).
  std::string_view data = bytes.substr(0, bytes.size() - annotation::EndMarkLength(bytes));
  std::string whole;
  if (record_ends) {
    annotation::RecordEnds().Convert(data, true, whole);
  } else {
    whole.assign(data);
  }
  const std::string_view text = std::string_view(whole).substr(std::min(bom, whole.size()));
  constexpr size_t kLimit = size_t{1} << 20;
  // Outside quotes a CR that ends no CR LF is dropped, read front to back:
  // one between a delimiter and a quote then does not keep the quote from
  // opening a field.
  auto cleaned = [](std::string_view t, char delimiter) {
    std::string clean;
    bool quoted = false, field_start = true, quote_seen = false;
    for (size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (quoted) {
        if (c == '"') quoted = false, quote_seen = true;
      } else if (c == '\r' && (i + 1 == t.size() || t[i + 1] != '\n')) {
        continue;
      } else if (c == '"') {
        quoted = field_start || quote_seen;
        field_start = quote_seen = false;
      } else {
        field_start = c == delimiter || c == '\n';
        quote_seen = false;
      }
      clean += c;
    }
    return clean;
  };
  auto without_end = [](std::string_view record) {
    if (record.ends_with('\n')) record.remove_suffix(1);
    if (record.ends_with('\r')) record.remove_suffix(1);
    return record;
  };
  auto first_record = [&](char delimiter) {
    const std::string clean = cleaned(text, delimiter);
    std::string first;
    bool have_first = false;
    test::ForEachRecord(clean, delimiter, kLimit, [&](std::string_view r) {
      if (!have_first) first = without_end(r), have_first = true;
    });
    return first;
  };
  const std::string first = first_record('\t');
  if (first.find('\t') != first.npos && first.find(',') == first.npos) {
    rule.delimiter = '\t';
  } else if (first.find(',') == first.npos) {
    if (annotation::SplitFields(first_record(';'), ';').size() > 1) rule.delimiter = ';';
  }
  const std::string d(1, rule.delimiter);
  auto fields = [&](std::string_view a, std::string_view b) {
    std::string f = d + q + std::string(a) + q + d + q + std::string(b) + q;
    return rule.utf8 ? platform::FromCp932(f) : f;
  };
  std::string out(bytes.substr(0, bom));
  const std::string clean = cleaned(text, rule.delimiter);
  test::ForEachRecord(clean, rule.delimiter, kLimit, [&](std::string_view record) {
    record = without_end(record);
    if (header) {
      header = false;
      out.append(record) += fields(platform::ToCp932("事業者名"), platform::ToCp932("地方")) + "\r\n";
      return;
    }
    char first7[7];
    if (!FindNumber(record, rule, first7)) {
      if (all) out.append(record) += fields("", "") + "\r\n";
      return;
    }
    const LookupResult r = table.LookupNumber(std::string_view(first7, 7));
    std::string carrier(r.Carrier), region(r.Region);
    MergeOperator(carrier, region);
    out.append(record) += fields(carrier, region) + "\r\n";
  });
  return out;
}

// The encoding and its byte-order mark as DetectEncoding tells them (tested
// on its own); UTF-16 annotated as the UTF-8 it converts to, and back.
std::string Reference(std::string_view bytes, const NumberTable& table, TextEncoding wanted,
                      NumberRule rule, bool header, bool all) {
  const SourceEncoding encoding =
      DetectEncoding(bytes.substr(0, kEncodingHeadBytes), wanted, platform::LocaleIsUtf8());
  rule.utf8 = encoding.as_utf8();
  if (!encoding.utf16()) {
    const bool cr_only = annotation::RecordEnds::Examine(bytes.substr(0, kEncodingHeadBytes),
                                                         bytes.size() < kEncodingHeadBytes)
                             .cr_only;
    return Annotated(bytes, table, encoding.bom, rule, header, all, cr_only);
  }
  std::string utf8, out;
  Decoder(encoding)->Convert(bytes, true, utf8);
  Encoder(encoding)->Convert(Annotated(utf8, table, kUtf8Bom.size(), rule, header, all), true, out);
  return out;
}

void Check(bool ok, const char* what, const std::string& got, const std::string& want) {
  if (ok) return;
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::fprintf(stderr, "annotate: %s: %zu bytes, %zu expected, first difference at %zu\n", what,
               got.size(), want.size(), at);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const NumberTable table = MakeTable();
  static fuzz::MemFile source, dest;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  source.Set(bytes);
  // The last byte picks the options: the encoding asked for, the column,
  // normalisation, and the size of the pieces, so that lines cross their
  // borders in every way; the one before it the header and every record.
  const unsigned pick = size > 0 ? data[size - 1] : 0;
  ConvertOptions options;
  options.encoding = std::array{TextEncoding::kAuto, TextEncoding::kCp932, TextEncoding::kUtf8}[pick % 3];
  options.column = pick / 3 % 8 < 5 ? 0 : pick / 3 % 8 - 4;
  options.normalize = pick / 24 % 4 == 0;
  const unsigned pick2 = size > 1 ? data[size - 2] : 0;
  options.records.header = pick2 & 1;
  options.records.all = pick2 & 2;
  // A workbook (a ZIP of a spreadsheet's parts, or an old or locked one) is
  // no CSV: it is annotated or refused whole, whatever its parts hold.
  if (bytes.starts_with(std::string_view("PK\x03\x04", 4)) ||
      bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
    const ConvertReport report = ConvertCsvFile(table, source.path(), dest.path(), options);
    if (report.workbook) {
      Check(report.result == ConvertResult::kDone ||
                report.result == ConvertResult::kUnsupportedEncoding ||
                report.result == ConvertResult::kReadFailed ||
                report.result == ConvertResult::kNoSuchColumn,
            "workbook", "", "");
      return 0;
    }
  }
  const bool supported = SniffBinary(bytes) == BinaryFormat::kNone &&
                         DetectEncoding(bytes.substr(0, kEncodingHeadBytes), options.encoding,
                                        platform::LocaleIsUtf8())
                             .supported();
  const std::string want =
      supported ? Reference(bytes, table, options.encoding, {options.column, options.normalize},
                            options.records.header, options.records.all)
                : std::string();

  for (unsigned threads : {1u, 2u}) {
    const char* how = threads == 1 ? "single reader" : "pieces";
    options.threads = threads;  // one: the single reader
    options.piece_size = 1 + pick % 97;
    const ConvertReport report = ConvertCsvFile(table, source.path(), dest.path(), options);
    if (!supported) {
      Check(report.result == ConvertResult::kUnsupportedEncoding, how, "", "");
      continue;
    }
    Check(report.result == ConvertResult::kDone, how, "", "");
    const std::string got = dest.Get();
    Check(got == want, how, got, want);
  }
  return 0;
}
