// A one-sheet workbook as Excel saves a customer list, for the benchmarks.
#pragma once

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>

namespace nomvex::bench {

// Adds one entry named `name` to the archive, deflated at zlib's default level with zeroed file
// info, writing all of `data` in a single call before closing the entry.
inline void Put(zipFile zip, const char* name, const std::string& data) {
  zip_fileinfo zi{};
  zipOpenNewFileInZip(zip, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
  zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
  zipCloseFileInZip(zip);
}

// A customer list as Excel saves it: names and addresses in the shared
// strings, the mobile number a number cell without its 0 under 携帯, an
// amount, a date and a formula with its cached value.
inline void MakeWorkbook(const std::string& path, int rows) {
  // APPEND_STATUS_CREATE makes a new archive at `path`; every part below goes into it in turn.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  // Declares the types of the three XML parts that follow; each override's type is the shared `ct`
  // prefix plus its own suffix.
  Put(zip, "[Content_Types].xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + ct + "sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + ct + "worksheet+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + ct + "sharedStrings+xml\"/>"
      "</Types>");
  // The package's one relationship: it names xl/workbook.xml as the main document.
  Put(zip, "_rels/.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
      "</Relationships>");
  // One sheet, 顧客, whose r:id rId1 is resolved by the workbook's relationships below.
  Put(zip, "xl/workbook.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel + "\"><sheets>"
      "<sheet name=\"顧客\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  // rId1 leads to the sheet and rId2 to the shared strings; the workbook part uses rId1 alone.
  Put(zip, "xl/_rels/workbook.xml.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
      "</Relationships>");
  const char* family[] = {"山田", "鈴木", "佐藤", "高橋", "田中", "伊藤", "渡辺", "中村"};
  const char* given[] = {"太郎", "花子", "一郎", "美咲", "健", "さくら", "翔", "陽菜"};
  // Shared-string indices follow the order of appending: 0 to 5 the six titles, 6 to 69 the 8 x 8
  // names (family outer, given inner), 70 to 169 the 100 addresses; the row cells below pick from
  // these ranges.
  std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" + main + "\">";
  for (const char* title : {"氏名", "携帯", "住所", "金額", "日付", "税込"})
    sst += std::string("<si><t>") + title + "</t></si>";
  for (const char* f : family)
    for (const char* g : given) sst += std::string("<si><t>") + f + " " + g + "</t></si>";
  for (int a = 0; a < 100; ++a) sst += "<si><t>東京都千代田区" + std::to_string(a) + "</t></si>";
  sst += "</sst>";
  Put(zip, "xl/sharedStrings.xml", sst);

  // The sheet's entry stays open so that its XML can be written in pieces while the rows are made.
  zip_fileinfo zi{};
  zipOpenNewFileInZip64(zip, "xl/worksheets/sheet1.xml", &zi, nullptr, 0, nullptr, 0, nullptr,
                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
  // The range counts the header row: 100,000 rows give A1:F100001.
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
                  main + "\"><dimension ref=\"A1:F" + std::to_string(rows + 1) + "\"/><sheetData>";
  x += "<row r=\"1\" spans=\"1:6\">";
  // Header cells A1 to F1 refer to shared strings 0 to 5, the titles.
  for (int c = 0; c < 6; ++c)
    x += std::string("<c r=\"") + char('A' + c) + "1\" t=\"s\"><v>" + std::to_string(c) + "</v></c>";
  x += "</row>";
  // A fixed seed, so every call with the same `rows` writes the same cells.
  std::mt19937 rng(7);
  const unsigned firsts[] = {90, 80, 70};
  char row[512];
  for (int i = 2; i <= rows + 1; ++i) {
    const unsigned number = firsts[rng() % 3] * 100000000u + static_cast<unsigned>(rng() % 100000000);
    const unsigned amount = static_cast<unsigned>(rng() % 100000);
    // A and C are shared-string indices (a name, 6 + 0..63; an address, 70 + 0..99); E carries
    // style 1 and a value from 45000 to 45999; F holds the formula D*1.1 with its cached value,
    // amount 500 giving 550.0.
    std::snprintf(row, sizeof row,
                  "<row r=\"%d\" spans=\"1:6\"><c r=\"A%d\" t=\"s\"><v>%u</v></c><c r=\"B%d\"><v>%u</v></c>"
                  "<c r=\"C%d\" t=\"s\"><v>%u</v></c><c r=\"D%d\"><v>%u</v></c><c r=\"E%d\" s=\"1\"><v>%u</v></c>"
                  "<c r=\"F%d\"><f>D%d*1.1</f><v>%.1f</v></c></row>",
                  i, i, 6 + static_cast<unsigned>(rng() % 64), i, number, i,
                  70 + static_cast<unsigned>(rng() % 100), i, amount, i,
                  45000 + static_cast<unsigned>(rng() % 1000), i, i, amount * 1.1);
    x += row;
    // Once the buffer passes 1 MiB it is written out and emptied, so memory stays bounded whatever
    // `rows` is.
    if (x.size() > (1u << 20)) {
      zipWriteInFileInZip(zip, x.data(), static_cast<unsigned>(x.size()));
      x.clear();
    }
  }
  // The last piece, with the closing tags, goes out even when the buffer was just emptied.
  x += "</sheetData></worksheet>";
  zipWriteInFileInZip(zip, x.data(), static_cast<unsigned>(x.size()));
  // The sheet's entry is closed before the archive, which is finished with no comment.
  zipCloseFileInZip(zip);
  zipClose(zip, nullptr);
}

}  // namespace nomvex::bench
