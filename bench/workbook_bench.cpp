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

#include "bench/run_process.h"

namespace {

using nomvex::bench::RunOnce;
using nomvex::bench::Sample;

void Put(zipFile zip, const char* name, const std::string& data) {
  zip_fileinfo zi{};
  zipOpenNewFileInZip(zip, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
  zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
  zipCloseFileInZip(zip);
}

// A customer list as Excel saves it: names and addresses in the shared
// strings, the mobile number a number cell without its 0 under 携帯, an
// amount, a date and a formula with its cached value.
void MakeWorkbook(const std::string& path, int rows) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  Put(zip, "[Content_Types].xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + ct + "sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + ct + "worksheet+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + ct + "sharedStrings+xml\"/>"
      "</Types>");
  Put(zip, "_rels/.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
      "</Relationships>");
  Put(zip, "xl/workbook.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel + "\"><sheets>"
      "<sheet name=\"顧客\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  Put(zip, "xl/_rels/workbook.xml.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
      "</Relationships>");
  const char* family[] = {"山田", "鈴木", "佐藤", "高橋", "田中", "伊藤", "渡辺", "中村"};
  const char* given[] = {"太郎", "花子", "一郎", "美咲", "健", "さくら", "翔", "陽菜"};
  std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" + main + "\">";
  for (const char* title : {"氏名", "携帯", "住所", "金額", "日付", "税込"})
    sst += std::string("<si><t>") + title + "</t></si>";
  for (const char* f : family)
    for (const char* g : given) sst += std::string("<si><t>") + f + " " + g + "</t></si>";
  for (int a = 0; a < 100; ++a) sst += "<si><t>東京都千代田区" + std::to_string(a) + "</t></si>";
  sst += "</sst>";
  Put(zip, "xl/sharedStrings.xml", sst);

  zip_fileinfo zi{};
  zipOpenNewFileInZip64(zip, "xl/worksheets/sheet1.xml", &zi, nullptr, 0, nullptr, 0, nullptr,
                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
                  main + "\"><dimension ref=\"A1:F" + std::to_string(rows + 1) + "\"/><sheetData>";
  x += "<row r=\"1\" spans=\"1:6\">";
  for (int c = 0; c < 6; ++c)
    x += std::string("<c r=\"") + char('A' + c) + "1\" t=\"s\"><v>" + std::to_string(c) + "</v></c>";
  x += "</row>";
  std::mt19937 rng(7);
  const unsigned firsts[] = {90, 80, 70};
  char row[512];
  for (int i = 2; i <= rows + 1; ++i) {
    const unsigned number = firsts[rng() % 3] * 100000000u + static_cast<unsigned>(rng() % 100000000);
    const unsigned amount = static_cast<unsigned>(rng() % 100000);
    std::snprintf(row, sizeof row,
                  "<row r=\"%d\" spans=\"1:6\"><c r=\"A%d\" t=\"s\"><v>%u</v></c><c r=\"B%d\"><v>%u</v></c>"
                  "<c r=\"C%d\" t=\"s\"><v>%u</v></c><c r=\"D%d\"><v>%u</v></c><c r=\"E%d\" s=\"1\"><v>%u</v></c>"
                  "<c r=\"F%d\"><f>D%d*1.1</f><v>%.1f</v></c></row>",
                  i, i, 6 + static_cast<unsigned>(rng() % 64), i, number, i,
                  70 + static_cast<unsigned>(rng() % 100), i, amount, i,
                  45000 + static_cast<unsigned>(rng() % 1000), i, i, amount * 1.1);
    x += row;
    if (x.size() > (1u << 20)) {
      zipWriteInFileInZip(zip, x.data(), static_cast<unsigned>(x.size()));
      x.clear();
    }
  }
  x += "</sheetData></worksheet>";
  zipWriteInFileInZip(zip, x.data(), static_cast<unsigned>(x.size()));
  zipCloseFileInZip(zip);
  zipClose(zip, nullptr);
}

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
