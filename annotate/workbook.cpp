// Workbooks: the ZIP read and written with minizip, every part but the
// annotated sheet copied still compressed; the sheet and the few small parts
// that say where it is parsed with expat as they are inflated, so that
// memory stays flat whatever the rows (only the shared strings are held).
// The sheet's bytes are copied as they are, with the new cells put in before
// each row's end and its <dimension> widened: nothing else of it changes.
#include "annotate/workbook.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/files.h"

#include <expat.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <unistd.h>
#include <zlib.h>

#include "annotate/kinds.h"
#include "annotate/number_rule.h"
#include "annotate/scan.h"
#include "examine/rules.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "table/number_kinds.h"
#include "table/number_table.h"

namespace nomvex::annotation {
namespace {

uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr std::string_view kZipSignature("PK\x03\x04", 4);
constexpr std::string_view kOle2Signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

const Refusal kEncryptedMessage = {
    platform::N_("a workbook protected by a password cannot be annotated; remove the password and save it again"),
    "パスワードで保護されたブックには対応していません。パスワードを解除して保存し直してください。"};
const Refusal kLegacyMessage = {
    platform::N_("an Excel 97-2003 workbook (.xls) cannot be annotated; save it in Excel as .xlsx or CSV"),
    "Excel 97-2003 ブック (.xls) には対応していません。Excel で .xlsx か CSV として保存し直してください。"};

}  // namespace

std::string ColumnLetters(size_t column) {
  std::string letters;
  for (; column > 0; column = (column - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
  return letters;
}

Ole2Kind ExamineOle2(int fd) {
  unsigned char header[512];
  if (platform::ReadAt(fd, reinterpret_cast<char*>(header), sizeof header, 0) != 512 ||
      std::memcmp(header, kOle2Signature.data(), 8) != 0)
    return Ole2Kind::kNotOle2;
  const unsigned shift = header[0x1E] | (header[0x1F] << 8);
  if (shift != 9 && shift != 12) return Ole2Kind::kOther;
  const size_t sector = size_t{1} << shift;
  auto offset = [&](uint32_t s) { return (uint64_t{s} + 1) << shift; };
  std::vector<unsigned char> buf(sector);
  // The directory's sectors, followed through the allocation table (whose
  // first 109 sectors the header lists; enough for any workbook's directory).
  uint32_t s = Le32(header + 0x30);
  for (int walked = 0; s < 0xFFFFFFFA && walked < 4096; ++walked) {
    if (platform::ReadAt(fd, reinterpret_cast<char*>(buf.data()), sector, offset(s)) !=
        static_cast<ssize_t>(sector))
      break;
    for (size_t e = 0; e + 128 <= sector; e += 128) {
      const unsigned length = buf[e + 0x40] | (buf[e + 0x41] << 8);
      std::string name;
      for (unsigned i = 0; i + 2 < length && i < 64; i += 2) {  // less its NUL
        const unsigned c = buf[e + i] | (buf[e + i + 1] << 8);
        name += c < 0x80 ? static_cast<char>(c) : '?';
      }
      if (name == "EncryptedPackage" || name == "EncryptionInfo") return Ole2Kind::kEncrypted;
      if (name == "Workbook" || name == "Book") return Ole2Kind::kLegacyWorkbook;
    }
    const uint32_t per_sector = static_cast<uint32_t>(sector / 4);
    const uint32_t fat_index = s / per_sector;
    if (fat_index >= 109) break;
    const uint32_t fat_sector = Le32(header + 0x4C + 4 * fat_index);
    unsigned char next[4];
    if (platform::ReadAt(fd, reinterpret_cast<char*>(next), 4,
                         offset(fat_sector) + 4 * (s % per_sector)) != 4)
      break;
    s = Le32(next);
  }
  return Ole2Kind::kOther;
}

namespace {

const Refusal kMacroMessage = {
    platform::N_("a macro-enabled workbook (.xlsm) cannot be annotated; save it as .xlsx without macros"),
    "マクロ有効ブック (.xlsm) には対応していません。マクロなしの .xlsx で保存し直してください。"};
const Refusal kUnreadableMessage = {
    platform::N_("the workbook's sheet cannot be read"),
    "ブックのシートを読み込めませんでした。"};
const Refusal kNoSheetMessage = {
    platform::N_("the workbook has no sheet of the name given"),
    "指定されたシートがブックにありません。"};
const Refusal kToStdoutMessage = {
    platform::N_("a workbook cannot be written to standard output or to a file that is not a regular one; name a destination file"),
    "ブックは標準出力にも通常のファイル以外にも書き込めません。変換先のファイル名を指定してください。"};
const Refusal kFromPipeMessage = {
    platform::N_("a workbook cannot be read from a pipe; name the file"),
    "ブックはパイプからは読み込めません。ファイル名を指定してください。"};

// Expat splits a namespaced name as URI, this byte, local name.
constexpr char kNsSeparator = '\x01';

std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  const size_t sep = n.rfind(kNsSeparator);
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

const XML_Char* Attribute(const XML_Char** atts, std::string_view name) {
  for (; *atts; atts += 2)
    if (LocalName(atts[0]) == name) return atts[1];
  return nullptr;
}

bool EndsWith(std::string_view s, std::string_view end) { return s.ends_with(end); }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "A1", "$B$12": its column and row (0 where not given).
void CellRef(std::string_view ref, size_t& column, uint64_t& row) {
  column = 0;
  row = 0;
  size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  // Past a sheet's limits a value only has to stay too big.
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i)
    column = std::min<size_t>(column * 26 + static_cast<size_t>(ref[i] - 'A' + 1), size_t{1} << 24);
  if (i < ref.size() && ref[i] == '$') ++i;
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i)
    row = std::min<uint64_t>(row * 10 + static_cast<uint64_t>(ref[i] - '0'), uint64_t{1} << 40);
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

// A part's name from a relationship's target, relative to the folder of the
// part that holds the relationship ("xl/"), or from the root ("/xl/...").
std::string ResolveTarget(const std::string& folder, std::string_view target) {
  std::string path = target.starts_with('/') ? std::string(target.substr(1))
                                              : folder + std::string(target);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string FolderOfPart(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// The relationships part of a part: xl/workbook.xml -> xl/_rels/workbook.xml.rels.
std::string RelsOf(const std::string& part) {
  const std::string folder = FolderOfPart(part);
  return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

// minizip's file functions over a descriptor that stays the caller's: reads
// by offset, writes through the converter's write function (tests put a
// failing one there), the first error kept.
struct FdFile {
  int fd = -1;
  uint64_t pos = 0;
  uint64_t size = 0;       // reading: the file's; writing: the end written
  uint64_t fd_pos = 0;     // where the descriptor stands, writing
  int error = 0;
  platform::TextWriter::WriteFn write_fn = nullptr;
  const std::atomic<int>* stop = nullptr;
};

voidpf FdOpen(voidpf opaque, const void*, int) { return opaque; }
uLong FdRead(voidpf, voidpf stream, void* buf, uLong size) {
  FdFile& f = *static_cast<FdFile*>(stream);
  const ssize_t n = platform::ReadAt(f.fd, static_cast<char*>(buf), size, f.pos);
  if (n < 0) {
    if (!f.error) f.error = static_cast<int>(-n);
    return 0;
  }
  f.pos += static_cast<uint64_t>(n);
  return static_cast<uLong>(n);
}
uLong FdWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  FdFile& f = *static_cast<FdFile*>(stream);
  if (f.error) return 0;
  if (f.pos != f.fd_pos) {
    if (lseek(f.fd, static_cast<off_t>(f.pos), SEEK_SET) < 0) {
      f.error = errno;
      return 0;
    }
    f.fd_pos = f.pos;
  }
  const char* p = static_cast<const char*>(buf);
  size_t left = size;
  while (left > 0) {
    const ssize_t n = f.write_fn ? f.write_fn(f.fd, p, left) : ::write(f.fd, p, left);
    if (n < 0 && errno == EINTR && !(f.stop && f.stop->load())) continue;
    if (n <= 0) {
      f.error = n < 0 ? errno : EIO;
      return 0;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  f.pos += size;
  f.fd_pos = f.pos;
  if (f.pos > f.size) f.size = f.pos;
  return size;
}
ZPOS64_T FdTell(voidpf, voidpf stream) { return static_cast<FdFile*>(stream)->pos; }
long FdSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  FdFile& f = *static_cast<FdFile*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: f.pos = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: f.pos += offset; break;
    case ZLIB_FILEFUNC_SEEK_END: f.pos = f.size + offset; break;
    default: return -1;
  }
  return 0;
}
int FdClose(voidpf, voidpf) { return 0; }
int FdError(voidpf, voidpf stream) { return static_cast<FdFile*>(stream)->error; }

zlib_filefunc64_def FileFunctions(FdFile& file) {
  zlib_filefunc64_def ff{};
  ff.zopen64_file = FdOpen;
  ff.zread_file = FdRead;
  ff.zwrite_file = FdWrite;
  ff.ztell64_file = FdTell;
  ff.zseek64_file = FdSeek;
  ff.zclose_file = FdClose;
  ff.zerror_file = FdError;
  ff.opaque = &file;
  return ff;
}

constexpr size_t kChunk = size_t{1} << 18;
constexpr size_t kMaxColumns = 16384;  // XFD

struct ExpatParser {
  XML_Parser p;
  explicit ExpatParser(bool ns) : p(ns ? XML_ParserCreateNS("UTF-8", kNsSeparator) : XML_ParserCreate("UTF-8")) {}
  ~ExpatParser() { XML_ParserFree(p); }
};

// Inflates the current entry of `zip` into `parser` chunk by chunk; `fed`
// is called before each chunk is parsed.  False when the entry cannot be
// read or does not parse.
template <class Fed>
bool ParseEntry(unzFile zip, XML_Parser parser, std::vector<char>& chunk, Fed fed,
                const ConvertOptions& options) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  bool ok = true;
  for (;;) {
    if (Stopped(options)) {
      ok = false;
      break;
    }
    const int n = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (n < 0) {
      ok = false;
      break;
    }
    fed(std::string_view(chunk.data(), static_cast<size_t>(n)));
    if (XML_Parse(parser, chunk.data(), n, n == 0) != XML_STATUS_OK) {
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  // A CRC that does not match shows here.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  return ok;
}

bool ParsePart(unzFile zip, const std::string& name, XML_Parser parser, std::vector<char>& chunk,
               const ConvertOptions& options) {
  if (unzLocateFile(zip, name.c_str(), 2) != UNZ_OK) return false;
  return ParseEntry(zip, parser, chunk, [](std::string_view) {}, options);
}

struct Relationship {
  std::string id, type, target;
};

bool ReadRelationships(unzFile zip, const std::string& part, std::vector<Relationship>& rels,
                       std::vector<char>& chunk, const ConvertOptions& options) {
  ExpatParser parser(true);
  XML_SetUserData(parser.p, &rels);
  XML_SetStartElementHandler(parser.p, [](void* data, const XML_Char* name, const XML_Char** atts) {
    if (LocalName(name) != "Relationship") return;
    const XML_Char* id = Attribute(atts, "Id");
    const XML_Char* type = Attribute(atts, "Type");
    const XML_Char* target = Attribute(atts, "Target");
    const XML_Char* mode = Attribute(atts, "TargetMode");
    if (!id || !type || !target || (mode && std::string_view(mode) == "External")) return;
    static_cast<std::vector<Relationship>*>(data)->push_back({id, type, target});
  });
  return ParsePart(zip, part, parser.p, chunk, options);
}

}  // namespace

// What the examination found, and what the annotation needs.
class Workbook {
 public:
  Workbook(const NumberTable& table, int fd, uint64_t size) : table_(table) {
    source_.fd = fd;
    source_.size = size;
  }
  ~Workbook() {
    if (zip_) unzClose(zip_);
  }

  // 0: a workbook ready; otherwise `start` says why not.
  void Examine(WorkbookStart& start, const ConvertOptions& options);
  WorkbookErrors Annotate(int out_fd, const ConvertOptions& options, LineCounts& counts);

 private:
  struct Cell {
    std::string text;
    bool number = false;  // a number cell (no type, or "n")
    bool used = false;
  };
  // One pass over the sheet: the first examines (no output), the second
  // writes.
  struct Pass {
    Pass(Workbook* b, XML_Parser p) : book(b), parser(p) {}
    Workbook* book;
    XML_Parser parser;
    bool write = false;
    int depth = 0;
    // Where inside the sheet.
    bool in_sheet_data = false, in_row = false, in_cell = false, in_text = false;
    int phonetic = 0;     // inside <rPh>: furigana, not the cell's text
    char type = 'n';      // the cell's: n, s (shared), i (inline), t (formula text), b, e, d
    size_t column = 0;    // the current cell's
    size_t row_columns = 0;
    uint64_t row = 0;     // the current row's number
    bool first_row = true;
    std::vector<Cell> cells;
    std::string record;
    // Writing: the source bytes from `base` on; those before `emitted` are
    // written (or replaced).
    std::string pending;
    uint64_t base = 0, emitted = 0;
    uint64_t row_tag_at = 0;
    size_t row_tag_length = 0;
    std::string out;
    zipFile zip = nullptr;
    int zip_error = 0;
    LineCounts* counts = nullptr;
  };

  static void OnStart(void* data, const XML_Char* name, const XML_Char** atts);
  static void OnEnd(void* data, const XML_Char* name);
  static void OnText(void* data, const XML_Char* s, int len);
  bool RunPass(Pass& pass, const ConvertOptions& options);
  void EndRow(Pass& pass);
  void EndFirstRow(Pass& pass);
  // The row's record, its cells in column order as CSV fields; false when
  // its number is not found.  `first`/`second`: the texts of its cells.
  bool RowAnswer(Pass& pass, std::string_view& first, std::string_view& second, bool& unknown);
  void Emit(Pass& pass, uint64_t upto);
  void Flush(Pass& pass, bool all);
  std::string NewCells(const Pass& pass, std::string_view prefix, std::string_view first,
                       std::string_view second) const;
  std::string NewDimension(std::string_view ref) const;

  const NumberTable& table_;
  FdFile source_;
  unzFile zip_ = nullptr;
  std::string sheet_part_;
  std::vector<std::string> shared_;
  NumberRule rule_;
  bool header_ = false;       // the first row gets the titles
  std::string column_name_;   // --column NAME
  std::vector<bool> phone_;   // by column - 1: number cells there lost their 0
  size_t columns_ = 0;        // the sheet's last used column
  uint64_t last_row_ = 0;
  bool any_new_ = false;      // some row gets the new cells
  bool bad_type_ = false;     // a cell refers to a shared string that is not there
  // The texts of each answer, made once: by answer + 1, 0 for not found.
  std::vector<std::pair<std::string, std::string>> answer_text_;
  std::vector<std::pair<std::string, std::string>> kind_text_;
};

void Workbook::Examine(WorkbookStart& start, const ConvertOptions& options) {
  auto refuse = [&](ConvertResult result, const Refusal& message) {
    start.refusal = result;
    start.message = message;
  };
  zlib_filefunc64_def ff = FileFunctions(source_);
  zip_ = unzOpen2_64("workbook", &ff);
  // A ZIP's mark on something no ZIP reader reads is no workbook to speak
  // of: the text reader refuses it as what it looks like.
  if (!zip_) return;
  std::vector<char> chunk(kChunk);

  // The content types say what the workbook is: a ZIP without a
  // spreadsheet among them is no workbook, and is left to the CSV reader.
  struct Types {
    std::vector<std::pair<std::string, std::string>> overrides;  // part, type
    bool macros = false;
  } types;
  {
    ExpatParser parser(true);
    XML_SetUserData(parser.p, &types);
    XML_SetStartElementHandler(parser.p, [](void* data, const XML_Char* name, const XML_Char** atts) {
      Types& t = *static_cast<Types*>(data);
      const XML_Char* type = Attribute(atts, "ContentType");
      if (!type) return;
      if (std::string_view(type).find("macroEnabled") != std::string_view::npos ||
          std::string_view(type) == "application/vnd.ms-office.vbaProject")
        t.macros = true;
      const XML_Char* part = Attribute(atts, "PartName");
      if (LocalName(name) == "Override" && part)
        t.overrides.emplace_back(Lower(std::string_view(part).substr(part[0] == '/')), type);
    });
    if (!ParsePart(zip_, "[Content_Types].xml", parser.p, chunk, options)) return;
  }
  std::vector<Relationship> root;
  if (!ReadRelationships(zip_, "_rels/.rels", root, chunk, options)) return;
  std::string workbook_part;
  for (const Relationship& r : root)
    if (EndsWith(r.type, "/officeDocument")) workbook_part = ResolveTarget("", r.target);
  std::string workbook_type;
  for (const auto& [part, type] : types.overrides)
    if (part == Lower(workbook_part)) workbook_type = type;
  const bool spreadsheet =
      workbook_type.starts_with("application/vnd.openxmlformats-officedocument.spreadsheetml.") ||
      workbook_type.starts_with("application/vnd.ms-excel.");
  if (!spreadsheet) return;  // a document, a presentation, a plain ZIP
  start.workbook = true;
  if (types.macros) return refuse(ConvertResult::kUnsupportedEncoding, kMacroMessage);
  if (!workbook_type.ends_with(".main+xml"))  // a binary workbook (.xlsb)
    return refuse(ConvertResult::kUnsupportedEncoding, kUnreadableMessage);

  // The sheets in the workbook's order; the first worksheet, or the one
  // named.
  struct Sheets {
    std::vector<std::pair<std::string, std::string>> list;  // name, relationship id
  } sheets;
  {
    ExpatParser parser(true);
    XML_SetUserData(parser.p, &sheets);
    XML_SetStartElementHandler(parser.p, [](void* data, const XML_Char* name, const XML_Char** atts) {
      if (LocalName(name) != "sheet") return;
      const XML_Char* sheet_name = Attribute(atts, "name");
      const XML_Char* id = Attribute(atts, "id");  // r:id
      if (sheet_name && id) static_cast<Sheets*>(data)->list.emplace_back(sheet_name, id);
    });
    if (!ParsePart(zip_, workbook_part, parser.p, chunk, options))
      return refuse(ConvertResult::kUnsupportedEncoding, kUnreadableMessage);
  }
  std::vector<Relationship> rels;
  if (!ReadRelationships(zip_, RelsOf(workbook_part), rels, chunk, options))
    return refuse(ConvertResult::kUnsupportedEncoding, kUnreadableMessage);
  const std::string folder = FolderOfPart(workbook_part);
  bool named = false;
  for (const auto& [sheet_name, id] : sheets.list) {
    if (!options.sheet.empty() && sheet_name != options.sheet) continue;
    named = true;
    for (const Relationship& r : rels)
      if (r.id == id && EndsWith(r.type, "/worksheet")) sheet_part_ = ResolveTarget(folder, r.target);
    if (!sheet_part_.empty() || !options.sheet.empty()) break;
  }
  if (!options.sheet.empty() && !named)
    return refuse(ConvertResult::kUnsupportedEncoding, kNoSheetMessage);
  // A chart sheet named, or no worksheet at all.
  if (sheet_part_.empty()) return refuse(ConvertResult::kUnsupportedEncoding, kUnreadableMessage);

  // The shared strings, held: cells name them by number.
  for (const Relationship& r : rels) {
    if (!EndsWith(r.type, "/sharedStrings")) continue;
    struct Strings {
      std::vector<std::string>* list;
      int phonetic = 0;
      bool in_text = false;
    } strings{&shared_};
    ExpatParser parser(true);
    XML_SetUserData(parser.p, &strings);
    XML_SetElementHandler(
        parser.p,
        [](void* data, const XML_Char* name, const XML_Char**) {
          Strings& s = *static_cast<Strings*>(data);
          const std::string_view local = LocalName(name);
          if (local == "si") s.list->emplace_back();
          else if (local == "rPh") ++s.phonetic;
          else if (local == "t" && !s.phonetic && !s.list->empty()) s.in_text = true;
        },
        [](void* data, const XML_Char* name) {
          Strings& s = *static_cast<Strings*>(data);
          const std::string_view local = LocalName(name);
          if (local == "rPh") --s.phonetic;
          else if (local == "t") s.in_text = false;
        });
    XML_SetCharacterDataHandler(parser.p, [](void* data, const XML_Char* text, int len) {
      Strings& s = *static_cast<Strings*>(data);
      if (s.in_text) s.list->back().append(text, static_cast<size_t>(len));
    });
    if (!ParsePart(zip_, ResolveTarget(folder, r.target), parser.p, chunk, options))
      return refuse(ConvertResult::kUnsupportedEncoding, kUnreadableMessage);
  }

  rule_.column = options.column;
  rule_.normalize = options.normalize;
  rule_.utf8 = true;
  rule_.kinds = options.kinds;
  rule_.delimiter = ',';
  column_name_ = options.records.column_name;
  header_ = options.records.header || !column_name_.empty();
  answer_text_.resize(table_.answer_count() + 1);
  if (options.kinds) kind_text_.resize(options.kinds->answer_count());

  // Read once whole before anything is written: its columns, its first row
  // and whether it parses at all.
  ExpatParser parser(true);
  Pass pass(this, parser.p);
  if (!RunPass(pass, options)) {
    if (!Stopped(options)) refuse(ConvertResult::kUnsupportedEncoding, kUnreadableMessage);
    else start.refusal = ConvertResult::kStopped;
    return;
  }
  if (!column_name_.empty() && rule_.column == 0) {
    start.refusal = ConvertResult::kNoSuchColumn;
    return;
  }
}

bool Workbook::RunPass(Pass& pass, const ConvertOptions& options) {
  XML_SetUserData(pass.parser, &pass);
  XML_SetElementHandler(pass.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(pass.parser, OnText);
  if (unzLocateFile(zip_, sheet_part_.c_str(), 2) != UNZ_OK) return false;
  std::vector<char> chunk(kChunk);
  const bool ok = ParseEntry(
      zip_, pass.parser, chunk,
      [&](std::string_view bytes) {
        if (!pass.write) return;
        Flush(pass, false);
        pass.pending.append(bytes);
        // The sheet is most of a large workbook: where its reading stands.
        if (options.progress) options.progress(source_.pos, source_.size);
      },
      options);
  if (!ok || bad_type_) return false;
  if (pass.write) Flush(pass, true);
  return true;
}

void Workbook::OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
  Pass& pass = *static_cast<Pass*>(data);
  Workbook& book = *pass.book;
  ++pass.depth;
  const std::string_view local = LocalName(name);
  if (pass.in_cell) {
    if (local == "v" || (local == "t" && pass.type == 'i' && !pass.phonetic)) pass.in_text = true;
    else if (local == "rPh") ++pass.phonetic;
    return;
  }
  if (pass.in_row) {
    if (local != "c") return;
    pass.in_cell = true;
    const XML_Char* ref = Attribute(atts, "r");
    size_t column = 0;
    uint64_t row = 0;
    if (ref) CellRef(ref, column, row);
    pass.column = column ? column : pass.row_columns + 1;
    if (pass.column > kMaxColumns) {  // no sheet has more: a damaged one
      book.bad_type_ = true;
      XML_StopParser(pass.parser, XML_FALSE);
      return;
    }
    const XML_Char* type = Attribute(atts, "t");
    const std::string_view t = type ? std::string_view(type) : std::string_view("n");
    pass.type = t == "s" ? 's' : t == "inlineStr" ? 'i' : t == "str" ? 't' : t == "n" ? 'n' : t[0];
    if (pass.cells.size() < pass.column) pass.cells.resize(pass.column);
    Cell& cell = pass.cells[pass.column - 1];
    cell.text.clear();
    cell.used = true;
    cell.number = pass.type == 'n';
    pass.row_columns = std::max(pass.row_columns, pass.column);
    if (pass.column > book.columns_) book.columns_ = pass.column;
    return;
  }
  if (local == "sheetData" && pass.depth == 2) {
    pass.in_sheet_data = true;
  } else if (local == "row" && pass.in_sheet_data) {
    pass.in_row = true;
    const XML_Char* r = Attribute(atts, "r");
    uint64_t row = pass.row + 1;
    if (r) {
      row = 0;
      for (const char* p = r; *p >= '0' && *p <= '9'; ++p)
        row = std::min<uint64_t>(row * 10 + static_cast<uint64_t>(*p - '0'), uint64_t{1} << 40);
    }
    pass.row = row;
    if (row > book.last_row_) book.last_row_ = row;
    pass.row_columns = 0;
    for (Cell& c : pass.cells) c.used = false;
    if (pass.write) {
      const uint64_t at = static_cast<uint64_t>(XML_GetCurrentByteIndex(pass.parser));
      book.Emit(pass, at);
      pass.row_tag_at = at;
      pass.row_tag_length = static_cast<size_t>(XML_GetCurrentByteCount(pass.parser));
    }
  } else if (local == "dimension" && pass.depth == 2 && pass.write && book.any_new_) {
    const XML_Char* ref = Attribute(atts, "ref");
    const uint64_t at = static_cast<uint64_t>(XML_GetCurrentByteIndex(pass.parser));
    const size_t length = static_cast<size_t>(XML_GetCurrentByteCount(pass.parser));
    book.Emit(pass, at);
    const std::string_view tag(pass.pending.data() + (at - pass.base), length);
    // The ref's value replaced in the tag as written, the rest kept.
    const size_t name_at = tag.find("ref");
    const size_t value_at = ref ? tag.find(ref, name_at) : std::string_view::npos;
    if (name_at != std::string_view::npos && value_at != std::string_view::npos) {
      pass.out.append(tag.substr(0, value_at));
      pass.out.append(book.NewDimension(ref));
      pass.out.append(tag.substr(value_at + std::strlen(ref)));
      pass.emitted = at + length;
    }
  }
}

void Workbook::OnEnd(void* data, const XML_Char* name) {
  Pass& pass = *static_cast<Pass*>(data);
  Workbook& book = *pass.book;
  --pass.depth;
  const std::string_view local = LocalName(name);
  if (pass.in_cell) {
    if (local == "c") {
      pass.in_cell = false;
      pass.in_text = false;
      if (pass.type == 's') {
        Cell& cell = pass.cells[pass.column - 1];
        size_t index = 0;
        bool digits = !cell.text.empty();
        for (char c : cell.text) {
          if (c < '0' || c > '9') digits = false;
          else index = index * 10 + static_cast<size_t>(c - '0');
        }
        if (!digits || index >= book.shared_.size()) {
          book.bad_type_ = true;
          XML_StopParser(pass.parser, XML_FALSE);
          return;
        }
        cell.text = book.shared_[index];
      }
    } else if (local == "rPh") {
      --pass.phonetic;
    } else if (local == "v" || local == "t") {
      pass.in_text = false;
    }
    return;
  }
  if (pass.in_row && local == "row") {
    pass.in_row = false;
    book.EndRow(pass);
  } else if (local == "sheetData" && pass.depth == 1) {
    pass.in_sheet_data = false;
  }
}

void Workbook::OnText(void* data, const XML_Char* s, int len) {
  Pass& pass = *static_cast<Pass*>(data);
  if (pass.in_text) pass.cells[pass.column - 1].text.append(s, static_cast<size_t>(len));
}

void Workbook::EndFirstRow(Pass& pass) {
  // The header: the column --column names, and the columns whose title
  // says a phone is in them.
  phone_.assign(columns_ + 2, false);
  static constexpr std::string_view kPhoneWords[] = {"電話", "携帯", "TEL", "Tel", "Phone", "Mobile"};
  for (size_t c = 0; c < pass.row_columns; ++c) {
    const Cell& cell = pass.cells[c];
    if (!cell.used || cell.number) continue;
    if (!column_name_.empty() && rule_.column == 0 && cell.text == column_name_) rule_.column = c + 1;
    for (std::string_view word : kPhoneWords)
      if (cell.text.find(word) != std::string::npos) phone_[c] = true;
  }
  if (rule_.column) {
    if (phone_.size() < rule_.column) phone_.resize(rule_.column, false);
    phone_[rule_.column - 1] = true;
  }
}

bool Workbook::RowAnswer(Pass& pass, std::string_view& first, std::string_view& second,
                         bool& unknown) {
  std::string& record = pass.record;
  record.clear();
  for (size_t c = 0; c < pass.row_columns; ++c) {
    if (c) record += ',';
    const Cell& cell = pass.cells[c];
    if (!cell.used) continue;
    const std::string& text = cell.text;
    // A mobile number that a number cell keeps without its 0.
    if (cell.number && c < phone_.size() && phone_[c] && text.size() == 10 && text[0] >= '6' &&
        text[0] <= '9' && text.find_first_not_of("0123456789") == std::string::npos) {
      record += '0';
      record += text;
    } else if (text.find_first_of(",\"\r\n") != std::string::npos) {
      record += '"';
      for (char ch : text) {
        if (ch == '"') record += '"';
        record += ch;
      }
      record += '"';
    } else {
      record += text;
    }
  }
  AnyNumber any;
  const bool found = rule_.kinds ? FindAnyNumber(record, rule_, any) : FindNumber(record, rule_, any.first7);
  if (!found) return false;
  auto texts = [](std::string_view carrier, std::string_view region) {
    std::pair<std::string, std::string> t;
    AppendEscaped(t.first, platform::FromCp932(carrier));
    AppendEscaped(t.second, platform::FromCp932(region));
    return t;
  };
  std::pair<std::string, std::string>* answer;
  if (any.kind != NumberKinds::kNone) {
    answer = &kind_text_[any.kind];
    if (answer->first.empty()) {
      const LookupResult r = rule_.kinds->Answer(any.kind);
      *answer = texts(r.Carrier, r.Region);
    }
    unknown = false;
  } else {
    const uint32_t a = table_.LookupAnswer(std::string_view(any.first7, 7));
    unknown = a == NumberTable::kNoAnswer;
    answer = &answer_text_[unknown ? 0 : a + 1];
    if (answer->first.empty()) {
      LookupResult r = table_.Answer(a);
      MergeOperator(r.Carrier, r.Region);
      *answer = texts(r.Carrier, r.Region);
    }
  }
  first = answer->first;
  second = answer->second;
  return true;
}

void Workbook::EndRow(Pass& pass) {
  const bool first_row = pass.first_row;
  if (first_row) {
    pass.first_row = false;
    if (!pass.write) EndFirstRow(pass);
  }
  std::string_view first, second;
  bool unknown = false;
  bool add = false;
  if (first_row && header_) {
    first = "事業者名";
    second = "地方";
    add = true;
  } else if (pass.write || !any_new_) {
    add = RowAnswer(pass, first, second, unknown);
    if (pass.write) {
      ++pass.counts->read;
      if (add) ++pass.counts->written, pass.counts->unknown += unknown;
    }
  }
  if (!pass.write) {
    any_new_ = any_new_ || add;
    return;
  }
  if (!add) return;
  // The row's start tag as written, its end tag (none when it was empty,
  // <row/>), and the new cells just before that end.
  const uint64_t end_at = static_cast<uint64_t>(XML_GetCurrentByteIndex(pass.parser));
  const bool empty = XML_GetCurrentByteCount(pass.parser) == 0;
  const std::string_view tag(pass.pending.data() + (pass.row_tag_at - pass.base),
                             pass.row_tag_length);
  const size_t name_end = tag.find_first_of(" \t\r\n/>", 1);
  const std::string_view qname = tag.substr(1, name_end - 1);
  const std::string_view prefix = qname.substr(0, qname.size() - 3);  // "x:" of "x:row"
  const std::string cells = NewCells(pass, prefix, first, second);
  if (empty) {
    // <row .../> becomes <row ...>cells</row>.
    const size_t slash = tag.rfind('/');
    pass.out.append(tag.substr(0, slash));
    pass.out += '>';
    pass.out += cells;
    pass.out.append("</").append(qname).append(">");
    pass.emitted = pass.row_tag_at + tag.size();
  } else {
    Emit(pass, end_at);
    pass.out += cells;
  }
}

std::string Workbook::NewCells(const Pass& pass, std::string_view prefix, std::string_view first,
                               std::string_view second) const {
  std::string cells;
  const std::string row = std::to_string(pass.row);
  size_t column = columns_ + 1;
  for (std::string_view text : {first, second}) {
    cells.append("<").append(prefix).append("c r=\"").append(ColumnLetters(column++)).append(row);
    cells.append("\" t=\"inlineStr\"><").append(prefix).append("is><").append(prefix).append("t>");
    cells.append(text);
    cells.append("</").append(prefix).append("t></").append(prefix).append("is></").append(prefix).append("c>");
  }
  return cells;
}

std::string Workbook::NewDimension(std::string_view ref) const {
  const size_t colon = ref.find(':');
  const std::string_view from = ref.substr(0, colon);
  const std::string_view to = colon == std::string_view::npos ? from : ref.substr(colon + 1);
  size_t column = 0;
  uint64_t row = 0;
  CellRef(to, column, row);
  return std::string(from) + ":" + ColumnLetters(std::max(column, columns_ + 2)) +
         std::to_string(std::max(row, last_row_));
}

void Workbook::Emit(Pass& pass, uint64_t upto) {
  if (upto <= pass.emitted) return;
  pass.out.append(pass.pending, static_cast<size_t>(pass.emitted - pass.base),
                  static_cast<size_t>(upto - pass.emitted));
  pass.emitted = upto;
}

void Workbook::Flush(Pass& pass, bool all) {
  // Bytes are written as the events pass them (up to each row's start, or a
  // changed row's end): a tag that a chunk cut in two may still be one to
  // change.  Only the end writes the rest.
  if (all) Emit(pass, pass.base + pass.pending.size());
  pass.pending.erase(0, static_cast<size_t>(pass.emitted - pass.base));
  pass.base = pass.emitted;
  if (!pass.out.empty() && (all || pass.out.size() >= kChunk)) {
    if (!pass.zip_error &&
        zipWriteInFileInZip(pass.zip, pass.out.data(), static_cast<unsigned>(pass.out.size())) != ZIP_OK)
      pass.zip_error = EIO;
    pass.out.clear();
  }
}

WorkbookErrors Workbook::Annotate(int out_fd, const ConvertOptions& options, LineCounts& counts) {
  WorkbookErrors errors;
  FdFile target;
  target.fd = out_fd;
  target.write_fn = options.write_fn;
  target.stop = options.stop;
  zlib_filefunc64_def ff = FileFunctions(target);
  zipFile out = zipOpen2_64("annotated", APPEND_STATUS_CREATE, nullptr, &ff);
  auto failed = [&] {
    if (source_.error) errors.read = source_.error;
    else if (target.error) errors.write = target.error;
    else if (!Stopped(options)) errors.read = EIO;
    if (out) zipClose(out, nullptr);
    return errors;
  };
  if (!out) return failed();
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip_, &global) != UNZ_OK) return failed();
  std::string comment(global.size_comment, '\0');
  if (global.size_comment &&
      unzGetGlobalComment(zip_, comment.data(), static_cast<uLong>(comment.size() + 1)) < 0)
    return failed();
  std::vector<char> buf(kChunk);
  for (int at = unzGoToFirstFile(zip_); at == UNZ_OK; at = unzGoToNextFile(zip_)) {
    if (Stopped(options)) return failed();
    unz_file_info64 info;
    char name[1024];
    if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof name)  // a name cut short would be another part's
      return failed();
    zip_fileinfo zi{};
    zi.dosDate = info.dosDate;
    zi.internal_fa = info.internal_fa;
    zi.external_fa = info.external_fa;
    const unsigned long utf8_names = info.flag & 0x800;
    if (Lower(name) == Lower(sheet_part_)) {
      // The sheet, annotated as it is inflated.  Zip64 only where its size
      // may need it, since not every reader takes it.
      const int zip64 = info.uncompressed_size > 0x7FFFFFFF;
      if (zipOpenNewFileInZip4_64(out, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                  nullptr, 0, info.version, utf8_names, zip64) != ZIP_OK)
        return failed();
      ExpatParser parser(true);
      Pass pass(this, parser.p);
      pass.write = true;
      pass.zip = out;
      pass.counts = &counts;
      const bool ok = RunPass(pass, options);
      if (!ok || pass.zip_error || zipCloseFileInZip(out) != ZIP_OK) return failed();
      continue;
    }
    // Every other part still compressed, as it was.
    int method = 0, level = 0;
    if (info.flag & 1) return failed();  // an encrypted entry
    if (unzOpenCurrentFile2(zip_, &method, &level, 1) != UNZ_OK) return failed();
    const int zip64 = info.uncompressed_size >= 0xFFFFFFFF || info.compressed_size >= 0xFFFFFFFF;
    if (zipOpenNewFileInZip4_64(out, name, &zi, nullptr, 0, nullptr, 0, nullptr, method, level, 1,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, info.version,
                                utf8_names, zip64) != ZIP_OK)
      return failed();
    for (;;) {
      if (Stopped(options)) return failed();
      const int n = unzReadCurrentFile(zip_, buf.data(), static_cast<unsigned>(buf.size()));
      if (n < 0) return failed();
      if (n == 0) break;
      if (zipWriteInFileInZip(out, buf.data(), static_cast<unsigned>(n)) != ZIP_OK) return failed();
    }
    unzCloseCurrentFile(zip_);
    if (zipCloseFileInZipRaw64(out, info.uncompressed_size, info.crc) != ZIP_OK) return failed();
  }
  const int closed = zipClose(out, global.size_comment ? comment.c_str() : nullptr);
  out = nullptr;
  if (closed != ZIP_OK || target.error || source_.error) return failed();
  return errors;
}

WorkbookStart ExamineWorkbook(platform::TextReader& in, bool to_stdout,
                              const std::string& destination, const NumberTable& table,
                              const ConvertOptions& options) {
  WorkbookStart start;
  std::string head;
  // By offset, so that the CSV reader still starts at the beginning; a
  // pipe is only peeked at (its OLE2 mark holds 0x1A, which ends text).
  const bool by_offset = in.is_regular_file() && platform::ReadFileStart(in.fd(), 8, head);
  if (!by_offset) head = std::string(in.Peek(4).substr(0, 4));
  const bool zip = head.starts_with(kZipSignature);
  if (by_offset && head.starts_with(kOle2Signature)) {
    const Ole2Kind kind = ExamineOle2(in.fd());
    if (kind == Ole2Kind::kEncrypted || kind == Ole2Kind::kLegacyWorkbook) {
      start.workbook = true;
      start.refusal = ConvertResult::kUnsupportedEncoding;
      start.message = kind == Ole2Kind::kEncrypted ? kEncryptedMessage : kLegacyMessage;
    }
    return start;
  }
  if (!zip) return start;
  if (!by_offset) {
    start.workbook = true;
    start.refusal = ConvertResult::kUnsupportedEncoding;
    start.message = kFromPipeMessage;
    return start;
  }
  auto book = std::make_shared<Workbook>(table, in.fd(), in.size());
  book->Examine(start, options);
  if (!start.workbook || start.refusal != ConvertResult::kDone) return start;
  // The ZIP's directory is written last, where the parts' places are put
  // in afterwards: the output must be a file that can be written anywhere.
  const bool named_file = !destination.empty() && (!platform::Exists(destination) ||
                                                   platform::IsRegularFile(destination));
  if (to_stdout || !named_file) {
    start.refusal = ConvertResult::kUnsupportedEncoding;
    start.message = kToStdoutMessage;
    return start;
  }
  start.book = std::move(book);
  return start;
}

WorkbookErrors AnnotateWorkbook(Workbook& book, int out_fd, const ConvertOptions& options,
                                LineCounts& counts) {
  return book.Annotate(out_fd, options, counts);
}

}  // namespace nomvex::annotation
