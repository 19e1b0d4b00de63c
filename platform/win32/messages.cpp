// Messages on Windows: the catalogues of po/ are built into the program as
// resources (CATALOGUE_<LANG>, RCDATA), one chosen by the user's display
// language, and read with MoFile.  UTF-8 all the way to the console
// (platform/win32/console.cpp converts there).
#include <windows.h>

#include <cwctype>
#include <string>
#include <string_view>

#include "platform/messages.h"
#include "platform/mo_file.h"

namespace nomvex::platform {
namespace {

MoFile catalogue;

// The program's resource of the catalogue for `language` ("ja"), or empty.
std::string_view CatalogueResource(std::wstring language) {
  for (wchar_t& c : language) c = static_cast<wchar_t>(std::towupper(c));
  HRSRC found = FindResourceW(nullptr, (L"CATALOGUE_" + language).c_str(), RT_RCDATA);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return {};
  return {static_cast<const char*>(bytes), SizeofResource(nullptr, found)};
}

}  // namespace

// The language Windows shows its own texts in, as Windows programs choose
// theirs: the user's display language, not the environment.
void InitMessages(const std::string&) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (!LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                        LOCALE_NAME_MAX_LENGTH, 0))
    return;
  std::wstring language(name);
  language = language.substr(0, language.find(L'-'));  // "ja-JP": "ja"
  catalogue = MoFile(CatalogueResource(language));
}

const char* Tr(const char* msgid) {
  const char* translated = catalogue.Find(msgid);
  return translated ? translated : msgid;
}

std::string TerminalCodeset() { return {}; }
std::string ToCodeset(std::string_view utf8, const std::string&) { return std::string(utf8); }

}  // namespace nomvex::platform
