/*
 * Reads the SSTP settings from an INI-style file. ReadSection scans lines with a three-state
 * machine, collecting the keys of the first [SSTP] section under lower-case names.
 * ReadSstpSettings lays those keys over DefaultSstpSettings. SstpSettingsPath picks the user's
 * copy when one exists, and ProfileInt parses the on/off number.
 */
#include "sstp/settings.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/line_reader.h"

namespace nomvex {
namespace {

// Values longer than this are cut to it after their quotes are removed.
constexpr size_t kValueMax = 1023;  // the profile reader's buffer, less its zero
// Far beyond any real line; only this much of a longer one is looked at.
constexpr size_t kLineMax = 64 << 10;

// Only spaces and tabs count as blanks; an all-blank text gives the empty view.
std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Only ASCII letters change, so the bytes of double-byte code page 932 characters are never
// altered.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The keys of section "SSTP", by lower-case name; the first of a name wins.
std::map<std::string, std::string> ReadSection(const std::string& path) {
  std::map<std::string, std::string> keys;
  // Read at every notification: a FIFO or a device in its place counts as
  // no file rather than holding the window.
  platform::BoundedLineReader in(kLineMax);
  // A file that cannot be opened gives no keys, and so every default.
  if (in.Open(path) != 0) return keys;
  // Any section header met inside [SSTP] moves to kAfter and ends the scan, so a second [SSTP]
  // further down is never read.
  enum { kBefore, kInside, kAfter } state = kBefore;
  std::string_view raw;
  bool cut;
  while (state != kAfter && in.NextLine(raw, cut)) {
    std::string_view line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // The name is what lies between "[" and the first "]", or the rest of the line when there is
      // no "]": "[ Sstp ]" gives "sstp".
      std::string name = Lower(Trim(line.substr(1, close == std::string_view::npos ? close : close - 1)));
      if (state == kInside) state = kAfter;
      else if (name == "sstp") state = kInside;
      continue;
    }
    if (state != kInside) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    // "'abc'" gives abc, but "\"abc'" and a lone quote stay as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // try_emplace keeps the first key of a name; "=x" stores x under the empty name.
    keys.try_emplace(Lower(Trim(line.substr(0, eq))), std::string(value.substr(0, kValueMax)));
  }
  return keys;
}

}  // namespace

SstpSettings DefaultSstpSettings() {
  SstpSettings s;
  // The default templates are held in code page 932, like the box texts that fill them.
  s.SendStr1 = platform::ToCp932("\\h$$N$$ってどう？\\u$$C$$ $$W$$やな。");
  s.SendStr2 = platform::ToCp932("\\h$$N$$ってどう？\\uこれはちょっとわからんな。");
  s.SendStrOnStart = platform::ToCp932("\\hNomvexが起動しました。");
  s.SendStrOnExit = platform::ToCp932("\\hNomvexが終了しました。");
  s.Server = "127.0.0.1";
  s.Port = "9801";
  s.Option = "notranslate";
  return s;
}

// " +42 " gives 42, while "4x", "-", "" and 3000000000 give the fallback. strtoll clamps a longer
// digit run, which then fails the range test too.
int ProfileInt(const std::string& text, int fallback) {
  std::string_view t = Trim(text);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i == t.size() || t.find_first_not_of("0123456789", i) != std::string_view::npos)
    return fallback;
  long long v = std::strtoll(std::string(t).c_str(), nullptr, 10);
  return v > INT32_MAX || v < INT32_MIN ? fallback : static_cast<int>(v);
}

std::string SstpSettingsPath(const std::string& exe_dir) {
  // The folder and the file name are joined without a separator, so dir, and exe_dir below, must
  // already end in one.
  if (const std::string dir = platform::UserSettingsDir(); !dir.empty()) {
    std::string own = dir + "sstp.ini";
    // The error_code form turns a failed check into "absent" instead of an exception.
    std::error_code ec;
    // Names are UTF-8 inside, also on Windows.
    if (std::filesystem::exists(std::filesystem::path(std::u8string(own.begin(), own.end())), ec))
      return own;
  }
  return exe_dir + "sstp.ini";
}

SstpSettings ReadSstpSettings(const std::string& path) {
  SstpSettings s = DefaultSstpSettings();
  auto keys = ReadSection(path);
  // A missing key keeps its default; a key present with an empty value sets the empty text.
  auto text = [&](const char* name, std::string& field) {
    if (auto it = keys.find(Lower(name)); it != keys.end()) field = it->second;
  };
  // A value ProfileInt cannot parse reads as 0, which turns notifications off.
  if (auto it = keys.find("usesstp"); it != keys.end()) s.UseSSTP = ProfileInt(it->second, 0);
  text("SendStr1", s.SendStr1);
  text("SendStr2", s.SendStr2);
  text("SendStrOnStart", s.SendStrOnStart);
  text("SendStrOnExit", s.SendStrOnExit);
  text("Server", s.Server);
  text("Port", s.Port);
  text("Option", s.Option);
  return s;
}

}  // namespace nomvex
