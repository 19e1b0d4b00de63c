// Whole-process timings, side by side in one run: `nomvex SRC DST` against
// `cp SRC DST` on a generated CSV of names and numbers, writing new files
// and overwriting the previous outputs; the same file in UTF-8 and in
// UTF-16 (Excel's Unicode text), and the options --column, --normalize, -v
// and --all-numbers (also on a file where half the numbers are landlines and
// service numbers), the numbers written "+81 90-..." as Google and phones
// export them, each against cp of its source; a Google Contacts export of
// 50 MB annotated by column name with every row kept; and the program's peak
// memory for a file of 1,000,000 and of 4,000,000 lines.
//
// Overwriting, each program also pays the file system for destroying its
// previous output (on a file system mounted with discard, a wait that grows
// with that file), so both cases are shown.
//
// Usage: nomvex_annotate_bench [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/run_process.h"
#include "platform/codepage.h"
#include "platform/transcode.h"
#include "tests/test_util.h"

namespace {

using nomvex::bench::RunOnce;
using nomvex::bench::Sample;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

enum class Saved { kShiftJis, kUtf8, kUtf16 };

// Shift-JIS; UTF-8 with a BOM as Excel saves it; or Excel's "Unicode text",
// UTF-16LE with a BOM and tabs. `mixed`: every other number a fixed line or
// a service number.  `plus81`: the mobile numbers as "+81 90-...".
void MakeCsv(const std::string& path, int lines, Saved saved = Saved::kShiftJis,
             bool mixed = false, bool plus81 = false) {
  const bool utf8 = saved != Saved::kShiftJis;
  auto text = [utf8](const char* s) { return utf8 ? std::string(s) : nomvex::platform::ToCp932(s); };
  const auto to_utf16 = nomvex::platform::Utf8ToUtf16(false);
  const char* sep = saved == Saved::kUtf16 ? "\t" : ",";
  const std::string names[] = {text("山田 太郎"), text("鈴木 花子"), text("佐藤 一郎"),
                               text("高橋 美咲"), text("田中 健"), text("伊藤 さくら")};
  const char* prefixes[] = {"090", "080", "070"};
  const char* plus_prefixes[] = {"+81 90", "+81 80", "+81 70"};
  struct Other {
    const char* form;
    unsigned a, b;  // the two groups' ranges
  } others[] = {{"03-%04u-%04u", 10000, 10000},  {"06-%04u-%04u", 10000, 10000},
                {"0123-2%u-%04u", 10, 10000},    {"045-%03u-%04u", 1000, 10000},
                {"0120-%03u-%03u", 1000, 1000},  {"050-%04u-%04u", 10000, 10000},
                {"0570-%03u-%03u", 1000, 1000},  {"0800-%03u-%04u", 1000, 10000}};
  const std::string address = text("東京都千代田区");
  std::mt19937 rng(7);
  // Streamed, so that this process stays small: a spawned child's peak
  // memory starts from its parent's.
  std::ofstream file(path, std::ios::binary);
  std::ostringstream out;
  std::string utf16;
  auto flush = [&] {
    if (saved == Saved::kUtf16) {
      utf16.clear();
      to_utf16->Convert(out.str(), false, utf16);
      file << utf16;
    } else {
      file << out.str();
    }
    out.str("");
  };
  out << (utf8 ? "\xEF\xBB\xBF" : "") << text("氏名") << sep << text("電話番号") << sep
      << text("住所") << "\r\n";
  char number[32];
  for (int i = 0; i < lines; ++i) {
    if (mixed && i % 2) {
      const Other& o = others[rng() % std::size(others)];
      std::snprintf(number, sizeof number, o.form, static_cast<unsigned>(rng() % o.a),
                    static_cast<unsigned>(rng() % o.b));
    } else {
      std::snprintf(number, sizeof number, "%s-%04u-%04u", (plus81 ? plus_prefixes : prefixes)[rng() % 3],
                    static_cast<unsigned>(rng() % 10000), static_cast<unsigned>(rng() % 10000));
    }
    out << names[rng() % 6] << sep << number << sep << address << i % 100 << "\r\n";
    if (i % 4096 == 0) flush();
  }
  flush();
}

// A Google Contacts export in UTF-8: its header of 44 fields, most of them
// empty in a row; several numbers joined by " ::: " now and then, and a
// formatted address of two lines (a quoted line break) in one row of ten.
void MakeGoogleCsv(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "Name,Given Name,Additional Name,Family Name,Yomi Name,Given Name Yomi,"
         "Additional Name Yomi,Family Name Yomi,Name Prefix,Name Suffix,Initials,Nickname,"
         "Short Name,Maiden Name,Birthday,Gender,Location,Billing Information,Directory Server,"
         "Mileage,Occupation,Hobby,Sensitivity,Priority,Subject,Notes,Language,Photo,"
         "Group Membership,E-mail 1 - Type,E-mail 1 - Value,Phone 1 - Type,Phone 1 - Value,"
         "Phone 2 - Type,Phone 2 - Value,Address 1 - Type,Address 1 - Formatted,"
         "Address 1 - Street,Address 1 - City,Address 1 - PO Box,Address 1 - Region,"
         "Address 1 - Postal Code,Address 1 - Country,Address 1 - Extended Address\r\n";
  const char* given[] = {"太郎", "花子", "一郎", "美咲", "健", "さくら"};
  const char* family[] = {"山田", "鈴木", "佐藤", "高橋", "田中", "伊藤"};
  const char* prefixes[] = {"090", "080", "070", "03"};
  std::mt19937 rng(11);
  char number[32], other[32];
  size_t written = 0;
  for (int i = 0; written < bytes; ++i) {
    std::snprintf(number, sizeof number, "%s-%04u-%04u", prefixes[rng() % 4],
                  static_cast<unsigned>(rng() % 10000), static_cast<unsigned>(rng() % 10000));
    std::snprintf(other, sizeof other, "080-%04u-%04u", static_cast<unsigned>(rng() % 10000),
                  static_cast<unsigned>(rng() % 10000));
    const std::string g = given[rng() % 6], f = family[rng() % 6];
    std::string row = f + " " + g + "," + g + ",," + f + ",,,,,,,,,,,,,,,,,,,,,,,,," +
                      "* myContacts,* Home,user" + std::to_string(i) + "@example.com,Mobile," +
                      number + (i % 7 == 0 ? std::string(" ::: ") + other : std::string()) +
                      ",,,Home,";
    row += i % 10 == 0 ? "\"千代田1-1\n東京都 100-0001\"" : "";
    row += ",千代田1-1,東京都,,,100-0001,JP,\r\n";
    out << row;
    written += row.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  const std::string nomvex = NOMVEX_BIN;
  nomvex::test::TempDir dir;
  const std::string src = dir / "names.csv", out = dir / "out.csv", copy = dir / "copy.csv";
  const std::string utf8 = dir / "names-utf8.csv", utf16 = dir / "names-utf16.txt";
  const std::string mixed = dir / "names-mixed.csv", plus = dir / "names-plus81.csv";
  MakeCsv(src, 1000000);
  MakeCsv(utf8, 1000000, Saved::kUtf8);
  MakeCsv(utf16, 1000000, Saved::kUtf16);
  MakeCsv(mixed, 1000000, Saved::kShiftJis, true);
  MakeCsv(plus, 1000000, Saved::kShiftJis, false, true);
  const std::string google = dir / "contacts.csv";
  MakeGoogleCsv(google, 50u << 20);

  struct Series {
    const char* what;
    const char* name;
    std::vector<std::string> options;
    std::string source;
    bool fresh;  // the previous outputs removed first
    std::vector<double> ratios = {}, ours = {}, theirs = {};
  };
  Series all[] = {
      {"1,000,000 lines", "new files", {}, src, true},
      {"1,000,000 lines", "overwriting", {}, src, false},
      {"1,000,000 lines", "UTF-8 with BOM, new files", {}, utf8, true},
      {"1,000,000 lines", "UTF-16 with BOM (Unicode text), new files", {}, utf16, true},
      {"1,000,000 lines", "+81 numbers, new files", {}, plus, true},
      {"1,000,000 lines", "--column 2, new files", {"--column", "2"}, src, true},
      {"1,000,000 lines", "--normalize, new files", {"--normalize"}, src, true},
      {"1,000,000 lines", "-v, new files", {"-v"}, src, true},
      {"1,000,000 lines", "--all-numbers, new files", {"--all-numbers"}, src, true},
      {"1,000,000 lines", "--all-numbers, half landlines and service numbers, new files",
       {"--all-numbers"}, mixed, true},
      {"a 50 MB Google export", "--header --all --column \"Phone 1 - Value\", new files",
       {"--header", "--all", "--column", "Phone 1 - Value"}, google, true},
  };
  long peak_1m = 0;
  auto pair = [&](Series& series) {
    std::vector<std::string> args = {nomvex};
    args.insert(args.end(), series.options.begin(), series.options.end());
    args.push_back(series.source);
    args.push_back(out);
    Sample a = RunOnce(args);
    Sample b = RunOnce({"/bin/cp", series.source, copy});
    series.ours.push_back(a.seconds);
    series.theirs.push_back(b.seconds);
    series.ratios.push_back(a.seconds / b.seconds);
    if (series.options.empty() && series.source == src) peak_1m = std::max(peak_1m, a.peak_kib);
  };
  RunOnce({nomvex, src, out});  // warm the page cache and the program
  RunOnce({"/bin/cp", src, copy});
  RunOnce({"/bin/cp", utf8, copy});
  RunOnce({"/bin/cp", mixed, copy});
  RunOnce({"/bin/cp", utf16, copy});
  RunOnce({"/bin/cp", plus, copy});
  RunOnce({"/bin/cp", google, copy});
  for (int i = 0; i < runs; ++i) {
    for (Series& series : all) {
      // The previous outputs are removed outside the timing.
      if (series.fresh) {
        unlink(out.c_str());
        unlink(copy.c_str());
      }
      pair(series);
    }
  }
  for (const Series& series : all) {
    std::printf("annotate %s, %s: nomvex %.1f ms, cp %.1f ms (medians of %d)\n", series.what,
                series.name, Median(series.ours) * 1e3, Median(series.theirs) * 1e3, runs);
    std::printf("annotate vs cp, %s: %.2fx the time of cp (median of pairwise ratios)\n",
                series.name, Median(series.ratios));
  }

  MakeCsv(src, 4000000);
  long peak_4m = 0;
  for (int i = 0; i < 3; ++i) peak_4m = std::max(peak_4m, RunOnce({nomvex, src, out}).peak_kib);
  std::printf("peak memory: %.1f MiB for 1,000,000 lines, %.1f MiB for 4,000,000 lines (%.2fx)\n",
              peak_1m / 1024.0, peak_4m / 1024.0, static_cast<double>(peak_4m) / peak_1m);
}
