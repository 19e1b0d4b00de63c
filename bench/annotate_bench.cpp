// Every way users annotate files, each against cp of the same file, side by
// side in one run: for each path, RUNS alternating pairs (nomvex, cp,
// nomvex, cp...) of whole-process timings writing new files, and the median
// of their ratios. The paths, each on 1,000,000 records:
//   plain        Shift-JIS lines of names, numbers and addresses;
//   records      a Google Contacts export in UTF-8 (a header of 44 fields,
//                "+81" numbers, " ::: " between several, one record in 20
//                with a quoted note of two lines, "〒" addresses), by
//                --column name with --header --all;
//   normalize    --normalize on Shift-JIS lines, one number in four written
//                in a form only it reads (full-width, spaces, dots,
//                parentheses);
//   all-numbers  --all-numbers on Shift-JIS lines, half the numbers
//                landlines and service numbers;
//   utf-16       Excel's Unicode text: UTF-16 LE with a BOM and tabs;
//   xlsx         a workbook of 100,000 rows (against cp of the same file,
//                which copies it still compressed: no goal, a reference).
// Then each path's peak memory on 1,000,000 and on 4,000,000 records (the
// workbook: 100,000 and 400,000 rows), the time of a one-line file (the
// program's start-up, which every figure above includes), and Python's
// phonenumbers doing the same annotation of the first 100,000 plain lines.
// The load average is printed at the start and the end: on a busy machine
// the ratios mean little.
//
// Usage: nomvex_annotate_bench [RUNS] [--keep DIR] [--nomvex PROGRAM]
//   RUNS     pairs per path (default 7, at least 5)
//   --keep   make the files in DIR and leave them there (for profiles and
//            for comparing outputs of two builds)
//   --nomvex time PROGRAM instead of this build's nomvex
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/make_workbook.h"
#include "bench/run_process.h"
#include "platform/codepage.h"
#include "platform/transcode.h"

namespace {

using nomvex::bench::RunOnce;
using nomvex::bench::Sample;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

double Megabytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

enum class Saved { kShiftJis, kUtf16 };
enum class Numbers { kMobile, kMixed, kForms };

// Lines of a customer list: name, number, address. `Numbers::kMixed`: every
// other number a landline or a service number. `Numbers::kForms`: one
// number in four written full-width, with spaces, with dots or with
// parentheses. Streamed, so that this process stays small: a spawned child's
// peak memory starts from its parent's.
void MakeLines(const std::string& path, int lines, Saved saved, Numbers numbers) {
  const bool utf16 = saved == Saved::kUtf16;
  auto text = [utf16](const char* s) { return utf16 ? std::string(s) : nomvex::platform::ToCp932(s); };
  const auto to_utf16 = nomvex::platform::Utf8ToUtf16(false);
  const char* sep = utf16 ? "\t" : ",";
  const std::string names[] = {text("山田 太郎"), text("鈴木 花子"), text("佐藤 一郎"),
                               text("高橋 美咲"), text("田中 健"), text("伊藤 さくら")};
  const char* prefixes[] = {"090", "080", "070"};
  struct Other {
    const char* form;
    unsigned a, b;  // the two groups' ranges
  } others[] = {{"03-%04u-%04u", 10000, 10000},  {"06-%04u-%04u", 10000, 10000},
                {"0123-2%u-%04u", 10, 10000},    {"045-%03u-%04u", 1000, 10000},
                {"0120-%03u-%03u", 1000, 1000},  {"050-%04u-%04u", 10000, 10000},
                {"0570-%03u-%03u", 1000, 1000},  {"0800-%03u-%04u", 1000, 10000}};
  const char* forms[] = {"%s %04u %04u", "%s.%04u.%04u", "(%s)%04u-%04u"};
  const std::string address = text("東京都千代田区");
  std::mt19937 rng(7);
  std::ofstream file(path, std::ios::binary);
  std::ostringstream out;
  std::string converted;
  auto flush = [&] {
    if (utf16) {
      converted.clear();
      to_utf16->Convert(out.str(), false, converted);
      file << converted;
    } else {
      file << out.str();
    }
    out.str("");
  };
  out << (utf16 ? "\xEF\xBB\xBF" : "") << text("氏名") << sep << text("電話番号") << sep
      << text("住所") << "\r\n";
  char number[64];
  for (int i = 0; i < lines; ++i) {
    const unsigned a = static_cast<unsigned>(rng() % 10000), b = static_cast<unsigned>(rng() % 10000);
    const char* prefix = prefixes[rng() % 3];
    if (numbers == Numbers::kMixed && i % 2) {
      const Other& o = others[rng() % std::size(others)];
      std::snprintf(number, sizeof number, o.form, a % o.a, b % o.b);
    } else if (numbers == Numbers::kForms && i % 4 == 1) {
      const unsigned form = static_cast<unsigned>(rng() % 4);
      if (form < 3) {
        std::snprintf(number, sizeof number, forms[form], prefix, a, b);
      } else {  // full-width digits and dashes
        char ascii[16];
        std::snprintf(ascii, sizeof ascii, "%s-%04u-%04u", prefix, a, b);
        std::string wide;
        for (const char* c = ascii; *c; ++c) {
          if (*c == '-') {
            wide += "－";
          } else {
            const char digit[4] = {'\xEF', '\xBC', static_cast<char>(0x90 + (*c - '0')), 0};
            wide += digit;
          }
        }
        std::snprintf(number, sizeof number, "%s", text(wide.c_str()).c_str());
      }
    } else {
      std::snprintf(number, sizeof number, "%s-%04u-%04u", prefix, a, b);
    }
    out << names[rng() % 6] << sep << number << sep << address << i % 100 << "\r\n";
    if (i % 4096 == 0) flush();
  }
  flush();
}

// A Google Contacts export in UTF-8: its header of 44 fields, most of them
// empty in a row; numbers as "+81 90-...", several joined by " ::: " in one
// record of seven, a landline now and then; a note of two lines (a quoted
// line break) in one record of 20; a formatted address with its "〒".
void MakeGoogleCsv(const std::string& path, int records) {
  std::ofstream file(path, std::ios::binary);
  std::ostringstream out;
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
  const char* prefixes[] = {"+81 90", "+81 80", "+81 70", "090", "+81 3"};
  std::mt19937 rng(11);
  char number[32], other[32];
  for (int i = 0; i < records; ++i) {
    std::snprintf(number, sizeof number, "%s-%04u-%04u", prefixes[rng() % 5],
                  static_cast<unsigned>(rng() % 10000), static_cast<unsigned>(rng() % 10000));
    std::snprintf(other, sizeof other, "+81 80-%04u-%04u", static_cast<unsigned>(rng() % 10000),
                  static_cast<unsigned>(rng() % 10000));
    const std::string g = given[rng() % 6], f = family[rng() % 6];
    out << f << " " << g << "," << g << ",," << f << std::string(22, ',')
        << (i % 20 == 0 ? "\"折り返し希望\n平日の午後のみ\"" : "") << ",,,"
        << "* myContacts,* Home,user" << i << "@example.com,Mobile," << number
        << (i % 7 == 0 ? std::string(" ::: ") + other : std::string()) << ",,,Home,"
        << "〒100-0001 東京都千代田区千代田1-" << i % 100 << ",千代田1-" << i % 100
        << ",千代田区,,東京都,100-0001,JP,\r\n";
    if (i % 4096 == 0) {
      file << out.str();
      out.str("");
    }
  }
  file << out.str();
}

// The first `lines` lines of `from`.
void Head(const std::string& from, const std::string& to, int lines) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::string line;
  for (int i = 0; i < lines && std::getline(in, line); ++i) out << line << '\n';
}

// Runs `make` in a child process, so that this one stays small: a spawned
// child's peak memory starts from its parent's size.
template <class Make>
void InChild(Make make) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    make();
    std::fflush(nullptr);
    _exit(0);
  }
  int status;
  waitpid(pid, &status, 0);
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "making the files failed\n");
    std::exit(1);
  }
}

// This process's own peak memory, below which no child's can be measured.
double OwnPeakMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  return 0;
}

struct Path {
  const char* name;
  std::vector<std::string> options;
  double goal;  // 0: none
  std::string file, file_4m;
  std::vector<double> ratios = {}, ours = {}, theirs = {};
  long peak_1m = 0, peak_4m = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::string keep, nomvex = NOMVEX_BIN;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--nomvex" && i + 1 < argc) {
      nomvex = argv[++i];
    } else if (a.find_first_not_of("0123456789") == std::string::npos) {
      runs = std::max(5, std::atoi(a.c_str()));
    } else {
      std::fprintf(stderr, "usage: %s [RUNS] [--keep DIR] [--nomvex PROGRAM]\n", argv[0]);
      return 2;
    }
  }
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  std::fflush(stdout);
  std::string dir = keep;
  if (dir.empty()) {
    char dir_template[] = "/tmp/nomvex-annotate-bench-XXXXXX";
    dir = mkdtemp(dir_template);
  } else {
    mkdir(dir.c_str(), 0755);
  }
  const std::string out = dir + "/out", copy = dir + "/copy";
  constexpr int kRecords = 1000000, kRows = 100000;

  std::vector<Path> paths = {
      {"plain", {}, 1.3, dir + "/plain.csv", dir + "/plain-4m.csv"},
      {"records", {"--header", "--all", "--column", "Phone 1 - Value"}, 1.5,
       dir + "/contacts.csv", dir + "/contacts-4m.csv"},
      {"normalize", {"--normalize"}, 1.5, dir + "/forms.csv", dir + "/forms-4m.csv"},
      {"all-numbers", {"--all-numbers"}, 1.5, dir + "/mixed.csv", dir + "/mixed-4m.csv"},
      {"utf-16", {}, 2.0, dir + "/unicode.txt", dir + "/unicode-4m.txt"},
      {"xlsx", {}, 0, dir + "/list.xlsx", dir + "/list-4x.xlsx"},
  };
  auto make = [&](const Path& path, int records) {
    const std::string& to = records == kRecords || records == kRows ? path.file : path.file_4m;
    const std::string name = path.name;
    if (name == "plain") MakeLines(to, records, Saved::kShiftJis, Numbers::kMobile);
    if (name == "records") MakeGoogleCsv(to, records);
    if (name == "normalize") MakeLines(to, records, Saved::kShiftJis, Numbers::kForms);
    if (name == "all-numbers") MakeLines(to, records, Saved::kShiftJis, Numbers::kMixed);
    if (name == "utf-16") MakeLines(to, records, Saved::kUtf16, Numbers::kMobile);
    if (name == "xlsx") nomvex::bench::MakeWorkbook(to, records);
  };
  const std::string peer_file = dir + "/plain-100k.csv", tiny = dir + "/one.csv";
  InChild([&] {
    for (const Path& path : paths) make(path, path.goal ? kRecords : kRows);
    Head(paths[0].file, peer_file, 100000);
    std::ofstream(tiny, std::ios::binary) << nomvex::platform::ToCp932("山田,090-1234-5678\r\n");
  });

  auto nomvex_args = [&](const Path& path, const std::string& file) {
    std::vector<std::string> args = {nomvex};
    args.insert(args.end(), path.options.begin(), path.options.end());
    args.push_back(file);
    args.push_back(out + (std::string(path.name) == "xlsx" ? ".xlsx" : ""));
    return args;
  };
  auto fresh = [&] {  // the previous outputs removed outside the timing
    unlink(out.c_str());
    unlink((out + ".xlsx").c_str());
    unlink(copy.c_str());
  };
  // Warm the page cache and the program.
  for (const Path& path : paths) {
    fresh();
    RunOnce(nomvex_args(path, path.file));
    RunOnce({"/bin/cp", path.file, copy});
  }
  for (int r = 0; r < runs; ++r) {
    for (Path& path : paths) {
      fresh();
      const Sample a = RunOnce(nomvex_args(path, path.file));
      fresh();
      const Sample b = RunOnce({"/bin/cp", path.file, copy});
      path.ours.push_back(a.seconds);
      path.theirs.push_back(b.seconds);
      path.ratios.push_back(a.seconds / b.seconds);
      path.peak_1m = std::max(path.peak_1m, a.peak_kib);
    }
  }
  std::vector<double> start_up;
  for (int r = 0; r < runs; ++r) {
    fresh();
    start_up.push_back(RunOnce({nomvex, tiny, out}).seconds);
  }

  // The peer: status 3 from the script when its module is missing.
  const std::string peer = std::string(NOMVEX_SOURCE_DIR) + "/bench/phonenumbers_peer.py";
  const std::string peer_out = dir + "/peer-out";
  std::vector<double> peer_ratios, peer_ours, peer_theirs;
  const bool have_peer = nomvex::bench::RunStatus({"/usr/bin/python3", peer, tiny, peer_out}) == 0;
  if (have_peer) {
    for (int r = 0; r < 5; ++r) {
      fresh();
      const Sample a = RunOnce({nomvex, peer_file, out});
      const Sample b = RunOnce({"/usr/bin/python3", peer, peer_file, peer_out});
      peer_ours.push_back(a.seconds);
      peer_theirs.push_back(b.seconds);
      peer_ratios.push_back(a.seconds / b.seconds);
    }
  }

  std::printf("\nwhole-process timings writing new files, medians of %d alternating pairs\n", runs);
  std::printf("%-12s %9s %11s %9s %8s %6s %s\n", "path", "size", "nomvex", "cp", "ratio", "goal", "");
  for (const Path& path : paths) {
    const double ratio = Median(path.ratios);
    char goal[16] = "-";
    if (path.goal) std::snprintf(goal, sizeof goal, "%.1fx", path.goal);
    std::printf("%-12s %6.0f MB %8.1f ms %6.1f ms %7.2fx %6s %s\n", path.name, Megabytes(path.file),
                Median(path.ours) * 1e3, Median(path.theirs) * 1e3, ratio, goal,
                !path.goal ? "" : ratio <= path.goal ? "within" : "OVER");
  }
  std::printf("start-up (a one-line file): %.1f ms\n", Median(start_up) * 1e3);
  if (have_peer)
    std::printf("peer, 100,000 plain lines: nomvex %.1f ms, Python phonenumbers %.0f ms: "
                "nomvex takes %.4fx its time (1/%.0f), median of 5 pairs\n",
                Median(peer_ours) * 1e3, Median(peer_theirs) * 1e3, Median(peer_ratios),
                1 / Median(peer_ratios));
  else
    std::printf("peer: Python phonenumbers is missing (/usr/bin/python3 cannot import it); "
                "scripts/deps installs python3-phonenumbers\n");
  std::fflush(stdout);

  // Memory on four times the records, one path's file at a time.
  for (Path& path : paths) {
    InChild([&] { make(path, (path.goal ? kRecords : kRows) * 4); });
    fresh();
    path.peak_4m = RunOnce(nomvex_args(path, path.file_4m)).peak_kib;
    if (keep.empty()) unlink(path.file_4m.c_str());
  }
  std::printf("\npeak memory (limit 16 MiB; this program's own, which no figure can go below: "
              "%.1f MiB)\n", OwnPeakMiB());
  for (const Path& path : paths) {
    const bool rows = !path.goal;
    std::printf("%-12s %s: %5.1f MiB   %s: %5.1f MiB %s\n", path.name,
                rows ? "  100,000 rows" : "1,000,000 records", path.peak_1m / 1024.0,
                rows ? "  400,000 rows" : "4,000,000 records", path.peak_4m / 1024.0,
                std::max(path.peak_1m, path.peak_4m) < 16 * 1024 ? "" : "OVER");
  }
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  if (keep.empty()) {
    fresh();
    for (const Path& path : paths) unlink(path.file.c_str());
    for (const std::string& f : {peer_file, tiny, peer_out}) unlink(f.c_str());
    rmdir(dir.c_str());
  }
  return 0;
}
