// A workbook's annotation against the least any tool that rewrites its sheet
// must do, side by side in one run: `nomvex SRC DST` as a whole process on a
// one-sheet workbook of ROWS rows x 6 columns, and, in this process, the
// sheet's XML inflated and deflated again with zlib (the same level) and
// nothing else; their ratio, and the program's peak memory for that
// workbook and for one of a quarter of its rows (memory should not grow
// with the rows beyond the shared strings).
//
// Usage: nomvex_workbook_bench [RUNS [ROWS]]   (defaults: 3, 1000000)
#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/make_workbook.h"
#include "bench/run_process.h"

namespace {

using nomvex::bench::MakeWorkbook;
using nomvex::bench::RunOnce;
using nomvex::bench::Sample;

// The sheet's XML inflated from the workbook and deflated again, at the
// level the annotation writes it, into nothing: the floor of rewriting it.
double InflateDeflate(const std::string& path, uint64_t& xml_bytes) {
  const auto start = std::chrono::steady_clock::now();
  unzFile unz = unzOpen64(path.c_str());
  unzLocateFile(unz, "xl/worksheets/sheet1.xml", 0);
  unzOpenCurrentFile(unz);
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<char> in(1 << 18), out(1 << 18);
  xml_bytes = 0;
  for (;;) {
    const int n = unzReadCurrentFile(unz, in.data(), static_cast<unsigned>(in.size()));
    if (n < 0) std::exit(1);
    xml_bytes += static_cast<uint64_t>(n);
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, n == 0 ? Z_FINISH : Z_NO_FLUSH);
    } while (z.avail_out == 0);
    if (n == 0) break;
  }
  deflateEnd(&z);
  unzCloseCurrentFile(unz);
  unzClose(unz);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const int rows = argc > 2 ? std::atoi(argv[2]) : 1000000;
  char dir_template[] = "/tmp/nomvex-workbook-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string big = dir + "/list.xlsx", small = dir + "/quarter.xlsx", out = dir + "/out.xlsx";
  MakeWorkbook(big, rows);
  MakeWorkbook(small, rows / 4);
  std::vector<double> annotate, floor;
  long peak = 0;
  uint64_t xml_bytes = 0;
  for (int r = 0; r < runs; ++r) {
    unlink(out.c_str());
    const Sample s = RunOnce({NOMVEX_BIN, big, out});
    annotate.push_back(s.seconds);
    peak = std::max(peak, s.peak_kib);
    floor.push_back(InflateDeflate(big, xml_bytes));
  }
  unlink(out.c_str());
  const Sample quarter = RunOnce({NOMVEX_BIN, small, out});
  const double a = *std::min_element(annotate.begin(), annotate.end());
  const double f = *std::min_element(floor.begin(), floor.end());
  std::printf("workbook of %d rows x 6 columns, sheet XML %.1f MB, best of %d runs\n", rows,
              static_cast<double>(xml_bytes) / 1e6, runs);
  std::printf("  nomvex SRC DST (whole process)        %8.3f s\n", a);
  std::printf("  the sheet inflated + deflated (zlib)  %8.3f s\n", f);
  std::printf("  ratio                                 %8.2f\n", a / f);
  std::printf("  peak memory: %d rows %ld KiB, %d rows %ld KiB\n", rows / 4, quarter.peak_kib, rows,
              peak);
  unlink(big.c_str());
  unlink(small.c_str());
  unlink(out.c_str());
  rmdir(dir.c_str());
  return 0;
}
