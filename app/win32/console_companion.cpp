// nomvex.com, the console face of nomvex.exe.  cmd looks for .COM before
// .EXE, so a typed `nomvex` lands here: a console program, which cmd waits
// for.  It runs nomvex.exe beside it with the same arguments and the same
// standard handles, waits, and gives back its exit status, so that output
// stays above the next prompt and %ERRORLEVEL% is the program's.  Without
// arguments, or for --annotate-dialog, it only starts the window and
// returns at once, as a window program started from cmd does.
#include <windows.h>

#include <string>
#include <string_view>

namespace {

// The command line after the program's own name, exactly as typed: the
// first argument is quoted or ends at a blank, as CommandLineToArgvW reads it.
std::wstring_view Arguments(std::wstring_view line) {
  size_t i = 0;
  if (i < line.size() && line[i] == L'"') {
    i = line.find(L'"', 1);
    i = i == std::wstring_view::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  return line.substr(i);
}

// Whether nomvex.exe will only open its window for these arguments.
bool OpensWindow(int argc, wchar_t** argv) {
  if (argc <= 1) return true;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    if (arg == L"--") break;
    if (arg == L"--annotate-dialog" || arg.starts_with(L"--annotate-dialog=")) return true;
  }
  return false;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void WriteError(const std::wstring& text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode, written;
  if (GetConsoleMode(err, &mode)) {
    WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring SystemReason(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = text ? text : L"error " + std::to_wstring(code);
  LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.'))
    reason.pop_back();
  return reason;
}

// The status of a program that could not start at all, as a shell gives
// for a command it cannot run.
constexpr int kCannotRun = 126;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring exe = ModulePath();
  const size_t name = exe.find_last_of(L"\\/") + 1;
  const size_t dot = exe.rfind(L'.');
  exe.replace(dot != std::wstring::npos && dot >= name ? dot : exe.size(), std::wstring::npos, L".exe");
  std::wstring command = L"\"" + exe + L"\"";
  if (const std::wstring_view args = Arguments(GetCommandLineW()); !args.empty())
    command.append(L" ").append(args);

  const bool window = OpensWindow(argc, argv);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (!window) {
    // The same standard handles, redirections included: they must be
    // inheritable to reach a child.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
      if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, window ? FALSE : TRUE, 0, nullptr,
                      nullptr, &si, &pi)) {
    WriteError(L"nomvex: " + exe + L": " + SystemReason(GetLastError()) + L"\r\n");
    return kCannotRun;
  }
  CloseHandle(pi.hThread);
  if (window) {
    CloseHandle(pi.hProcess);
    return 0;
  }
  // Ctrl+C reaches every program of the console: nomvex.exe stops its run
  // and cleans up, and its status is the one to give back.
  SetConsoleCtrlHandler(nullptr, TRUE);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}
