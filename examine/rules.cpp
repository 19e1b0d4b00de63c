/*
 * Turns a prefix and a typed number into an Examination. CheckInput rejects a prefix outside the
 * four accepted ones or an empty number. MakeLookupNumber joins and cuts the two for
 * NumberTable::LookupNumber. MergeOperator can rename two carriers and one region, OperatorColor
 * picks a fill from kColors, and an unknown result gets a shortened number for its dialog. Examine
 * runs these steps in that order; each is also callable alone, as the fuzz reference does with
 * MergeOperator.
 */
#include "examine/rules.h"

#include <utility>

#include "platform/codepage.h"
#include "table/number_table.h"

namespace nomvex {
namespace {

// Fixed texts in code page 932.  Spelt as bytes so that the rules, which run
// once per line of an annotated file, need no conversion or set-up.
constexpr std::string_view kIdo = "IDO";
constexpr std::string_view kCellular = "\x83\x5A\x83\x8B\x83\x89\x81\x5B";  // セルラー
constexpr std::string_view kAu = "au";
constexpr std::string_view kShuto = "\x8E\xF1\x93\x73";  // 首都
constexpr std::string_view kKanto = "\x8A\xD6\x93\x8C";  // 関東

// Matched by exact byte equality, the first match winning; a carrier not listed gets kWhite.
// Several carriers share one colour, so a colour does not identify a carrier.
constexpr std::pair<std::string_view, uint32_t> kColors[] = {
    {"DoCoMo", 0x00BFFFFF},
    {"IDO", 0x00BFFFBF},
    {"au", 0x00BFFFBF},
    {"J-PHONE", 0x00BFBFFF},
    {"SoftBank", 0x00BFBFFF},  // J-PHONE's successor keeps its colour
    {"\x83\x5A\x83\x8B\x83\x89\x81\x5B", 0x00FFBFBF},                  // セルラー
    {"\x83\x63\x81\x5B\x83\x4A\x81\x5B", 0x00FFFFBF},                  // ツーカー
    {"DDI\x83\x7C\x83\x50\x83\x62\x83\x67", 0x00FFBFBF},               // DDIポケット
    {"\x83\x66\x83\x57\x83\x5E\x83\x8B\x83\x63\x81\x5B\x83\x4A\x81\x5B", 0x00BFBFFF},  // デジタルツーカー
    {"\x83\x41\x83\x58\x83\x65\x83\x8B", 0x00BFBFFF},                  // アステル
    {"\x8A\x79\x93\x56\x83\x82\x83\x6F\x83\x43\x83\x8B", 0x00FFBFFF},  // 楽天モバイル, pale magenta
};

}  // namespace

InputError CheckInput(std::string_view prefix, std::string_view number) {
  // 060 is allotted to mobiles too, and 070 has been mobile since PHS ended.
  if (prefix != "090" && prefix != "080" && prefix != "070" && prefix != "060")
    return InputError::kPrefix;
  // Checked after the prefix, so a wrong prefix with an empty number reports kPrefix.
  if (number.empty()) return InputError::kNumber;
  return InputError::kNone;
}

std::string_view InputErrorMessage(InputError error) {
  switch (error) {
    case InputError::kPrefix:
      return "携帯は \"090/080/070/060\" です。";
    case InputError::kNumber:
      return "電話番号が入力されていません。";
    case InputError::kNone:
      break;
  }
  // Reached for kNone and for any value outside the enum, giving an empty view.
  return {};
}

// The key is prefix then number, cut to at most kLookupDigits bytes; a shorter join is passed on
// as it is, not padded. Example: "090" and "12345678" join to "09012345678" before the cut.
std::string MakeLookupNumber(std::string_view prefix, std::string_view number) {
  std::string joined(prefix);
  joined.append(number);
  if (joined.size() > kLookupDigits) joined.resize(kLookupDigits);
  return joined;
}

// Only a carrier equal to kIdo or kCellular is renamed to kAu, and only then is a kShuto region
// turned into kKanto; renamed views point at these constants, not at the caller's text.
void MergeOperator(std::string_view& carrier, std::string_view& region) {
  if (carrier != kIdo && carrier != kCellular) return;
  carrier = kAu;
  if (region == kShuto) region = kKanto;
}

void MergeOperator(std::string& carrier, std::string& region) {
  std::string_view c = carrier, r = region;
  MergeOperator(c, r);
  // A renamed view points at a constant, so its data pointer differs from the string's; only then
  // is the string reassigned, which saves a copy when nothing was renamed.
  if (c.data() != carrier.data()) carrier = std::string(c);
  if (r.data() != region.data()) region = std::string(r);
}

uint32_t OperatorColor(std::string_view carrier) {
  for (const auto& [name, color] : kColors)
    if (carrier == name) return color;
  return kWhite;
}

// Either field equal to UnknownMarker counts, so a known carrier with an unknown region is still
// unknown.
bool IsUnknownResult(std::string_view carrier, std::string_view region) {
  return carrier == UnknownMarker() || region == UnknownMarker();
}

std::string UnknownDialogNumber(std::string_view prefix, std::string_view number) {
  std::string shown(prefix);
  // At most four bytes of the number are kept, and no two-byte character is split: "090" with
  // "12345678" shows as "0901234".
  shown.append(platform::CutCp932(number, 4));
  return shown;
}

Examination Examine(const NumberTable& table, std::string_view prefix, std::string_view number,
                    bool keep_apart) {
  Examination e;
  e.error = CheckInput(prefix, number);
  if (e.error != InputError::kNone) return e;
  LookupResult r = table.LookupNumber(MakeLookupNumber(prefix, number));
  e.carrier = r.Carrier;
  e.region = r.Region;
  // With keep_apart the merge is skipped, so the colour and the unknown test see the names as the
  // table stores them.
  if (!keep_apart) MergeOperator(e.carrier, e.region);
  e.color = OperatorColor(e.carrier);
  e.unknown = IsUnknownResult(e.carrier, e.region);
  // dialog_number stays empty unless the result is unknown; after an input error every field but
  // error keeps its default.
  if (e.unknown) e.dialog_number = UnknownDialogNumber(prefix, number);
  return e;
}

}  // namespace nomvex
