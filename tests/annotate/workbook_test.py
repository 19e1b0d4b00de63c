#!/usr/bin/python3
"""Workbooks annotated by the real program: made with openpyxl, annotated,
read back with openpyxl.  The operator and region a number should get are
what the same program writes for it in a CSV, so that the table may change.

usage: workbook_test.py PROGRAM   (Nomvex.dat beside it)
NOMVEX_PROGRAM_RUNNER (wine) runs the Windows program.
"""
import csv
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import openpyxl
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName

PROGRAM = None
RUNNER = [os.environ["NOMVEX_PROGRAM_RUNNER"]] if os.environ.get("NOMVEX_PROGRAM_RUNNER") else []


def said(r):
    """The message, in UTF-8, or as Windows' Japanese console has it."""
    try:
        return r.stderr.decode()
    except UnicodeDecodeError:
        return r.stderr.decode("cp932", errors="replace")


def run(*args, cwd=None, file_limit=None):
    if file_limit and RUNNER:
        # Wine's server, which a program starts when none runs, must not
        # inherit the limit: a fresh one is started first, to stay a while.
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"])
        subprocess.run(["wineserver", "-p30"], check=True)
    def limit():
        # Writing past the limit then fails (EFBIG) as on a full disk.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
    return subprocess.run([*RUNNER, PROGRAM, *args], cwd=cwd, capture_output=True, timeout=120,
                          preexec_fn=limit if file_limit else None)


class WorkbookTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nomvex-workbook-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def expected(self, number):
        """The operator and region a CSV line with this number gets."""
        src, dst = self.path("one.csv"), self.path("one-out.csv")
        with open(src, "w", encoding="utf-8") as f:
            f.write("名前," + number + "\n")
        r = run("--encoding", "utf-8", src, dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(dst, encoding="utf-8") as f:
            fields = f.read().rstrip("\r\n").split(",")
        return fields[-2], fields[-1]

    def customers(self, name="list.xlsx"):
        """A customer list as office users keep it: a styled header, numbers
        as text and as number cells, a formula, a merged cell, a defined
        name, a column width, a second sheet."""
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "顧客"
        ws.append(["名前", "携帯", "メモ", "金額"])
        ws["A1"].font = Font(bold=True)
        ws["A1"].fill = PatternFill("solid", fgColor="FFFF00")
        ws.append(["山田", "090-1234-5678", "至急, 折り返し", 100])
        ws.append(["佐藤", 8012345678, "番号は数値", 200])   # lost its 0
        ws.append(["鈴木", "03-1234-5678", "固定", 300])      # no mobile number
        ws.append(["合計", None, None, "=SUM(D2:D4)"])
        ws["D2"].number_format = "#,##0"
        ws.column_dimensions["C"].width = 30
        ws.merge_cells("B6:C6")
        ws["B6"] = "結合"
        wb.defined_names.append(DefinedName("金額欄", attr_text="'顧客'!$D$2:$D$4"))
        other = wb.create_sheet("別表")
        other.append(["電話", "備考"])
        other.append([9011112222, "x"])
        path = self.path(name)
        wb.save(path)
        return path

    def test_libreoffice_reads_the_result(self):
        """A reader besides openpyxl: LibreOffice loads the annotated
        workbook without a complaint and sees the new cells and the kept
        formula where openpyxl does."""
        soffice = shutil.which("soffice")
        if not soffice:
            if os.environ.get("CI") == "true":
                self.fail("soffice is not installed (scripts/deps installs it)")
            self.skipTest("no soffice here (scripts/deps installs it)")
        src, dst = self.customers(), self.path("out.xlsx")
        r = run("--header", src, dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        converted = subprocess.run(
            [soffice, "--headless", "-env:UserInstallation=file://" + self.path("profile"),
             "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
             "--outdir", self.path("lo"), dst], capture_output=True, timeout=300)
        self.assertEqual(converted.returncode, 0, converted.stderr)
        with open(self.path("lo/out.csv"), encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0][:6], ["名前", "携帯", "メモ", "金額", "事業者名", "地方"])
        self.assertEqual(rows[1][4:6], list(self.expected("090-1234-5678")))
        self.assertEqual(rows[2][4:6], list(self.expected("080-1234-5678")))  # a number cell
        self.assertEqual(rows[3][4:6], ["", ""])                               # no mobile
        self.assertEqual(rows[4][3], "600")                                    # the formula

    def check_whole(self, before, after, sheet_part="xl/worksheets/sheet1.xml"):
        """Every part but the annotated sheet is the same, byte for byte."""
        with zipfile.ZipFile(before) as a, zipfile.ZipFile(after) as b:
            self.assertEqual(a.namelist(), b.namelist())
            self.assertIsNone(b.testzip())
            for name in a.namelist():
                if name != sheet_part:
                    self.assertEqual(a.read(name), b.read(name), name)

    def test_annotates_rows_and_keeps_everything_else(self):
        src = self.customers()
        dst = self.path("out.xlsx")
        r = run(src, dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_whole(src, dst)
        wb = openpyxl.load_workbook(dst)
        ws = wb["顧客"]
        # Two new columns right of D, on the rows with a number only.
        self.assertEqual((ws["E2"].value, ws["F2"].value), self.expected("090-1234-5678"))
        self.assertEqual((ws["E3"].value, ws["F3"].value), self.expected("080-1234-5678"))
        for row in (1, 4, 5, 6):
            self.assertIsNone(ws.cell(row, 5).value, row)
        self.assertEqual(ws["E2"].data_type, "s")
        # The cells as they were: values, the number cell without its 0,
        # the formula, styles, widths, merges, names, the other sheet.
        self.assertEqual([c.value for c in ws[2]][:4], ["山田", "090-1234-5678", "至急, 折り返し", 100])
        self.assertEqual(ws["B3"].value, 8012345678)
        self.assertEqual(ws["D5"].value, "=SUM(D2:D4)")
        self.assertTrue(ws["A1"].font.b)
        self.assertEqual(ws["A1"].fill.fgColor.rgb, "00FFFF00")
        self.assertEqual(ws["D2"].number_format, "#,##0")
        self.assertEqual(ws["E2"].style_id, 0)
        self.assertEqual(ws.column_dimensions["C"].width, 30)
        self.assertIn("B6:C6", [str(m) for m in ws.merged_cells.ranges])
        self.assertEqual(ws.max_column, 6)
        self.assertIn("金額欄", wb.defined_names)
        self.assertEqual([[c.value for c in row] for row in wb["別表"].iter_rows()],
                         [["電話", "備考"], [9011112222, "x"]])

    def test_in_place_keeps_the_original_as_backup(self):
        src = self.customers()
        with open(src, "rb") as f:
            original = f.read()
        r = run("--header", src)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(src + ".bak", "rb") as f:
            self.assertEqual(f.read(), original)
        ws = openpyxl.load_workbook(src)["顧客"]
        self.assertEqual((ws["E1"].value, ws["F1"].value), ("事業者名", "地方"))
        self.assertEqual((ws["E2"].value, ws["F2"].value), self.expected("090-1234-5678"))
        # A second run in place finds the backup and changes nothing.
        with open(src, "rb") as f:
            annotated = f.read()
        self.assertEqual(run(src).returncode, 5)
        with open(src, "rb") as f:
            self.assertEqual(f.read(), annotated)

    def test_number_cells_without_their_zero(self):
        # Which columns' 10-digit number cells are mobile numbers: those a
        # title or --column names, never others.
        cases = [
            # title of B, options, annotated
            ("携帯電話", [], True),
            ("Mobile Phone", [], True),
            ("TEL", [], True),
            ("備考", [], False),
            ("備考", ["--column", "2"], True),
            ("備考", ["--column", "備考"], True),
        ]
        for title, options, annotated in cases:
            with self.subTest(title=title, options=options):
                wb = openpyxl.Workbook()
                wb.active.append(["名前", title])
                wb.active.append(["山田", 9012345678])
                wb.active.append(["佐藤", 612345678])  # nine digits: never
                src, dst = self.path("n.xlsx"), self.path("n-out.xlsx")
                wb.save(src)
                if os.path.exists(dst):
                    os.remove(dst)
                r = run(*options, src, dst)
                self.assertEqual(r.returncode, 0, r.stderr)
                ws = openpyxl.load_workbook(dst).active
                got = (ws["C2"].value, ws["D2"].value)
                self.assertEqual(got, self.expected("090-1234-5678") if annotated else (None, None))
                self.assertEqual(ws["B2"].value, 9012345678)
                self.assertIsNone(ws["C3"].value)

    def test_sheet_as_excel_writes_it(self):
        """Excel's own ways, which openpyxl does not write: shared strings
        (with furigana), a formula's cached value, row spans, cells and rows
        without their place, an empty row; and a sheet whose elements carry
        a prefix."""
        main = b"http://schemas.openxmlformats.org/spreadsheetml/2006/main"
        strings = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                   b'<sst xmlns="' + main + b'" count="3" uniqueCount="3">'
                   b'<si><t>\xe9\x9b\xbb\xe8\xa9\xb1</t><rPh sb="0" eb="2"><t>\xe3\x83\x87\xe3\x83\xb3\xe3\x83\xaf</t>'
                   b'</rPh></si><si><r><t>090-</t></r><r><t>1234-5678</t></r></si><si><t>x</t></si></sst>')
        for prefix in (b"", b"x:"):
            with self.subTest(prefix=prefix):
                p = prefix
                sheet = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<' + p +
                         b'worksheet xmlns' + (b":x" if p else b"") + b'="' + main + b'">'
                         b'<' + p + b'dimension ref="A1:C4"/><' + p + b'sheetData>'
                         b'<' + p + b'row r="1" spans="1:3"><' + p + b'c r="A1" t="s"><' + p + b'v>0</' + p +
                         b'v></' + p + b'c></' + p + b'row>'
                         b'<' + p + b'row r="2" spans="1:3"><' + p + b'c t="s"><' + p + b'v>2</' + p + b'v></' +
                         p + b'c><' + p + b'c t="s"><' + p + b'v>1</' + p + b'v></' + p + b'c><' + p +
                         b'c r="C2"><' + p + b'f>1+1</' + p + b'f><' + p + b'v>2</' + p + b'v></' + p + b'c></' +
                         p + b'row><' + p + b'row r="3"/>'
                         b'<' + p + b'row><' + p + b'c r="A4"><' + p + b'v>9012345678</' + p + b'v></' + p +
                         b'c></' + p + b'row>'
                         b'</' + p + b'sheetData><' + p + b'mergeCells count="1"><' + p +
                         b'mergeCell ref="A3:B3"/></' + p + b'mergeCells></' + p + b'worksheet>')
                wb = openpyxl.Workbook()
                wb.active.append(["placeholder"])
                base, src, dst = self.path("base.xlsx"), self.path("ss.xlsx"), self.path("ss-out.xlsx")
                wb.save(base)
                self.rewrite(base, src, {
                    "xl/worksheets/sheet1.xml": lambda d: sheet,
                    "[Content_Types].xml": lambda d: d.replace(b"</Types>", (
                        b'<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
                        b'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')),
                    "xl/_rels/workbook.xml.rels": lambda d: d.replace(b"</Relationships>", (
                        b'<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/'
                        b'officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
                        b"</Relationships>")),
                }, add={"xl/sharedStrings.xml": strings})
                for name in (dst, dst + ".bak"):
                    if os.path.exists(name):
                        os.remove(name)
                r = run("--header", src, dst)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.check_whole(src, dst)
                ws = openpyxl.load_workbook(dst).active
                mobile = self.expected("090-1234-5678")
                rows = [[c.value for c in row] for row in ws.iter_rows(min_row=1, max_row=4)]
                self.assertEqual(rows, [
                    ["電話", None, None, "事業者名", "地方"],
                    ["x", "090-1234-5678", "=1+1", *mobile],
                    [None] * 5,
                    [9012345678, None, None, *self.expected("090-1234-5678")],
                ])
                with zipfile.ZipFile(dst) as z:
                    written = z.read("xl/worksheets/sheet1.xml")
                self.assertIn(b"<" + p + b"f>1+1</" + p + b"f><" + p + b"v>2</", written)
                self.assertIn(b'dimension ref="A1:E4"', written)

    def test_a_failed_write_leaves_the_original_whole(self):
        src = self.customers()
        with open(src, "rb") as f:
            original = f.read()
        dst = self.path("out.xlsx")
        for args in ([src, dst], [src]):
            with self.subTest(args=len(args)):
                r = run(*args, file_limit=len(original) // 2)
                self.assertEqual(r.returncode, 4, r.stderr)
                with open(src, "rb") as f:
                    self.assertEqual(f.read(), original)
                self.assertEqual(sorted(os.listdir(self.dir)), ["list.xlsx"])

    def test_sheet_option(self):
        src = self.customers()
        dst = self.path("out.xlsx")
        r = run("--sheet", "別表", src, dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_whole(src, dst, "xl/worksheets/sheet2.xml")
        wb = openpyxl.load_workbook(dst)
        self.assertEqual((wb["別表"]["C2"].value, wb["別表"]["D2"].value),
                         self.expected("090-1111-2222"))
        self.assertEqual(wb["顧客"].max_column, 4)
        # A sheet the workbook lacks: refused, nothing written.
        os.remove(dst)
        r = run("--sheet", "ない", src, dst)
        self.assertEqual(r.returncode, 8)
        self.assertIn("no sheet of the name given", said(r))
        self.assertFalse(os.path.exists(dst))

    def test_told_by_content_not_name(self):
        src = self.customers("list.csv")
        dst = self.path("out.dat")
        r = run(src, dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        os.rename(dst, self.path("out.xlsx"))  # openpyxl goes by the name
        self.assertEqual(openpyxl.load_workbook(self.path("out.xlsx")).active["E2"].value,
                         self.expected("090-1234-5678")[0])

    def rewrite(self, src, dst, replace, add={}):
        """A copy of a workbook with some parts' bytes changed, some added."""
        with zipfile.ZipFile(src) as a, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as b:
            for name in a.namelist():
                data = a.read(name)
                b.writestr(name, replace.get(name, lambda d: d)(data))
            for name, data in add.items():
                b.writestr(name, data)

    def test_refused_before_anything_is_written(self):
        good = self.customers()
        macro = self.path("macro.xlsx")
        self.rewrite(good, macro, {"[Content_Types].xml": lambda d: d.replace(
            b"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
            b"application/vnd.ms-excel.sheet.macroEnabled.main+xml")})
        broken = self.path("broken.xlsx")
        self.rewrite(good, broken, {"xl/worksheets/sheet1.xml": lambda d: d[:len(d) // 2]})
        cases = [
            ("macro", macro, ".xlsm"),
            ("broken sheet", broken, "sheet cannot be read"),
            ("encrypted", self.ole2("locked.xlsx", ["EncryptionInfo", "EncryptedPackage"]),
             "password"),
            ("old binary", self.ole2("old.xls", ["Workbook", "SummaryInformation"]), ".xlsx or CSV"),
        ]
        for what, src, message in cases:
            with self.subTest(what):
                with open(src, "rb") as f:
                    original = f.read()
                for args in ([src, self.path("dest.xlsx")], [src]):
                    r = run(*args)
                    self.assertEqual(r.returncode, 8, r.stderr)
                    self.assertIn(message, said(r))
                    self.assertFalse(os.path.exists(self.path("dest.xlsx")))
                    self.assertFalse(os.path.exists(src + ".bak"))
                    with open(src, "rb") as f:
                        self.assertEqual(f.read(), original)

    def ole2(self, name, streams):
        """An OLE2 compound file whose directory names these streams (empty)."""
        sector = 512
        header = bytearray(512)
        header[0:8] = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
        struct.pack_into("<HHH", header, 0x18, 0x3E, 3, 0xFFFE)
        struct.pack_into("<H", header, 0x1E, 9)
        struct.pack_into("<H", header, 0x20, 6)
        struct.pack_into("<I", header, 0x2C, 1)      # one FAT sector
        struct.pack_into("<I", header, 0x30, 1)      # the directory at sector 1
        struct.pack_into("<I", header, 0x38, 4096)
        struct.pack_into("<I", header, 0x3C, 0xFFFFFFFE)
        struct.pack_into("<I", header, 0x44, 0xFFFFFFFE)
        struct.pack_into("<I", header, 0x4C, 0)      # the FAT at sector 0
        for i in range(1, 109):
            struct.pack_into("<I", header, 0x4C + 4 * i, 0xFFFFFFFF)
        fat = bytearray(b"\xFF" * sector)
        struct.pack_into("<II", fat, 0, 0xFFFFFFFD, 0xFFFFFFFE)
        entries = ["Root Entry"] + streams
        directory = bytearray()
        for i, entry in enumerate(entries):
            e = bytearray(128)
            encoded = entry.encode("utf-16-le") + b"\0\0"
            e[0:len(encoded)] = encoded
            struct.pack_into("<H", e, 0x40, len(encoded))
            e[0x42] = 5 if i == 0 else 2
            struct.pack_into("<III", e, 0x44, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
            directory += e
        directory += b"\0" * (-len(directory) % sector)
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(bytes(header) + bytes(fat) + bytes(directory))
        return path


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
