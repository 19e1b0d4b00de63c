// What the window smoke test needs on the Windows side, under Wine:
//
//   win32_helper host PORTFILE LOGFILE STOPFILE
//     an SSTP host on the loopback that holds the mutex "sakura" as a host
//     on this machine does; writes its port to PORTFILE, appends every
//     request to LOGFILE, answers and closes; ends when STOPFILE exists.
//   win32_helper probe
//     prints the texts and the colours (RRGGBB) of the result boxes of the
//     window titled "Nomvex", one box a line.
//   win32_helper hold FILE READYFILE STOPFILE
//     holds FILE open as Excel holds a workbook (others may read it, not
//     write, rename or delete it); makes READYFILE once it does, and lets
//     go when STOPFILE exists.
//   win32_helper detached COMMAND-LINE
//     runs COMMAND-LINE with no console and no standard handles, as from
//     Explorer; exits with its exit status.
//   win32_helper menuglyphs
//     exits 0 when the menu font (with the fonts it links to) draws the
//     window's menu titles, 1 when it draws them as missing glyphs.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

int Host(const char* port_file, const char* log_file, const char* stop_file) {
  HANDLE running = CreateMutexA(nullptr, FALSE, "sakura");
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  listen(listener, 8);
  std::ofstream(port_file) << ntohs(a.sin_port) << "\n";
  for (;;) {
    if (GetFileAttributesA(stop_file) != INVALID_FILE_ATTRIBUTES) break;
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait{0, 200000};
    if (select(0, &ready, nullptr, nullptr, &wait) != 1) continue;
    SOCKET c = accept(listener, nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    std::string got;
    char buf[512];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const int n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    std::ofstream(log_file, std::ios::binary | std::ios::app) << got;
    send(c, "SSTP/1.4 200 OK\r\n\r\n", 19, 0);
    shutdown(c, SD_BOTH);
    closesocket(c);
  }
  closesocket(listener);
  WSACleanup();
  CloseHandle(running);
  return 0;
}

int Probe() {
  HWND main = FindWindowW(nullptr, L"Nomvex");
  if (!main) {
    std::fprintf(stderr, "no window titled Nomvex\n");
    return 1;
  }
  // The result boxes by their numbers (app/win32/forms.h: kCom, kWhere).
  for (int id : {103, 104}) {
    HWND box = GetDlgItem(main, id);
    if (!box) return 1;
    wchar_t text[64] = {};
    // (GetWindowText would give the box's first text: it is another
    // process's window.)
    SendMessageW(box, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
    char utf8[256] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    RECT r;
    GetClientRect(box, &r);
    // Beside the text's right end: the box's own colour, as the screen
    // shows it.
    POINT at{r.right - 4, r.bottom / 2};
    ClientToScreen(box, &at);
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    std::printf("%s %02X%02X%02X\n", utf8, GetRValue(c), GetGValue(c), GetBValue(c));
  }
  return 0;
}

int Hold(const char* file, const char* ready_file, const char* stop_file) {
  HANDLE held = CreateFileA(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open %s: error %lu\n", file, GetLastError());
    return 1;
  }
  std::ofstream(ready_file) << "held\n";
  while (GetFileAttributesA(stop_file) == INVALID_FILE_ATTRIBUTES) Sleep(100);
  CloseHandle(held);
  return 0;
}

int Detached(const char* command_line) {
  // Not even the console of this helper to borrow.
  FreeConsole();
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;  // all three null
  PROCESS_INFORMATION process{};
  std::string line = command_line;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &start, &process))
    return 127;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

// Draws one character in `font` on a small black-and-white bitmap and
// returns its pixels.
std::string Drawn(HDC dc, HFONT font, wchar_t c) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  HGDIOBJ old_font = SelectObject(dc, font);
  RECT all{0, 0, 32, 32};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawTextW(dc, &c, 1, &all, DT_LEFT | DT_TOP | DT_NOPREFIX);
  GdiFlush();
  std::string pixels(static_cast<const char*>(bits), 32 * 32 * 4);
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  return pixels;
}

// A character no font here has is drawn as the missing-glyph box; a menu
// title drawn the same way was not found in any linked font either.
int MenuGlyphs() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return 2;
  HFONT font = CreateFontIndirectW(&metrics.lfMenuFont);
  HDC dc = CreateCompatibleDC(nullptr);
  const std::string missing = Drawn(dc, font, 0xE0FF);
  int boxes = 0;
  for (wchar_t c : std::wstring(L"ファイル編集表示ヘルプ")) boxes += Drawn(dc, font, c) == missing;
  DeleteDC(dc);
  DeleteObject(font);
  std::printf("%d of 11 menu characters drawn as missing\n", boxes);
  return boxes ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "host" && argc == 5) return Host(argv[2], argv[3], argv[4]);
  if (mode == "probe") return Probe();
  if (mode == "hold" && argc == 5) return Hold(argv[2], argv[3], argv[4]);
  if (mode == "detached" && argc == 3) return Detached(argv[2]);
  if (mode == "menuglyphs" && argc == 2) return MenuGlyphs();
  std::fprintf(stderr,
               "usage: win32_helper host PORTFILE LOGFILE STOPFILE | probe | hold FILE READYFILE "
               "STOPFILE | detached COMMAND-LINE\n");
  return 64;
}
