// Windows: known folders, the temporary path, and starting the explorer with a selection.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/platform.h"

namespace tarvel::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &folder);
  std::optional<fs::path> path;
  // Only a plain success counts; the memory is freed on every road.
  if (result == S_OK && folder) path = fs::path(folder);
  // The path above already holds its own copy, so the shell's string can go; on failure the
  // pointer may be null, which CoTaskMemFree accepts.
  CoTaskMemFree(folder);
  return path;
}

// Measures first, then converts into a string of exactly that size. With flags 0, invalid UTF-8
// becomes U+FFFD instead of failing the call.
std::wstring to_wide(std::string_view text) {
  // MultiByteToWideChar treats a byte count of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Expects a code point that is no surrogate and at most U+10FFFF, which to_utf8 ensures. U+FFFD
// takes the three-byte branch: 0xE0|0xF, 0x80|0x3F, 0x80|0x3D, giving EF BF BD.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 to UTF-8, an unpaired surrogate becoming U+FFFD.
std::string to_utf8(std::wstring_view wide) {
  std::string text;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t unit = wide[i];
    // The pair test must come before the lone-surrogate test, whose range includes high surrogates
    // too. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the extra step of i skips
    // the second half. A high surrogate at the very end has no partner and falls through to
    // U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(text, 0xFFFD);
    } else {
      append_utf8(text, unit);
    }
  }
  return text;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The program search for a bare name: the program's own folder, the system folder, the Windows
// folder, then the folders of PATH.
std::optional<std::wstring> find_program(const std::wstring& file_name) {
  std::vector<std::wstring> folders;
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // One test covers every bad outcome here and below: 0 is failure, and a length not below the
  // buffer size means the text was cut or did not fit. Such a folder is left out and the search
  // goes on.
  if (length > 0 && length < buffer.size()) {
    std::wstring own(buffer.data(), length);
    folders.push_back(own.substr(0, own.find_last_of(L"\\/")));
  }
  length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length > 0 && length < buffer.size()) folders.emplace_back(buffer.data(), length);
  length = GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length > 0 && length < buffer.size()) folders.emplace_back(buffer.data(), length);
  length = GetEnvironmentVariableW(L"PATH", buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length > 0 && length < buffer.size()) {
    std::wstring list(buffer.data(), length);
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(L';', start);
      // The last entry has no semicolon and ends at the list's end; start then becomes size + 1,
      // which stops the loop.
      if (end == std::wstring::npos) end = list.size();
      std::wstring folder = list.substr(start, end - start);
      if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
        folder = folder.substr(1, folder.size() - 2);
      }
      // Tested after the quotes are off, since an entry of two quotes alone becomes empty too. The
      // search below calls back() on each folder, which an empty string does not allow.
      if (!folder.empty()) folders.push_back(folder);
      start = end + 1;
    }
  }
  for (const auto& folder : folders) {
    std::wstring candidate = folder;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += file_name;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

using GetTempPath2WFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

}  // namespace

std::optional<fs::path> downloads_dir() { return known_folder(FOLDERID_Downloads); }
std::optional<fs::path> home_dir() { return known_folder(FOLDERID_Profile); }
std::optional<fs::path> roaming_app_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

fs::path temp_dir() {
  // GetTempPath2W exists from Windows 11 and Server 2022 on; older systems have GetTempPathW.
  static const auto temp_path2 = reinterpret_cast<GetTempPath2WFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = temp_path2 ? temp_path2(MAX_PATH + 1, buffer)
                                  : GetTempPathW(MAX_PATH + 1, buffer);
  // 0 means failure, and a larger value is the size needed, with the buffer not filled. Either way
  // the caller gets an empty path.
  if (length == 0 || length > MAX_PATH + 1) return {};
  return fs::path(std::wstring(buffer, length));
}

// Converted by hand because a path built from a narrow string on Windows is read in the active
// code page, not as UTF-8.
fs::path path_from_utf8(std::string_view text) { return fs::path(to_wide(text)); }

std::string path_to_utf8(const fs::path& path) { return to_utf8(path.native()); }

std::string os_error_cause(int code) {
  wchar_t* message = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `message`, hence
  // the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 as they are,
  // since no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length ? std::wstring(message, length) : std::wstring();
  LocalFree(message);
  // System messages end in a line break, which would otherwise stand before the " (os error N)"
  // suffix.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return to_utf8(text) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_cause(const std::error_code& error) {
  // Only this category's values are Windows codes. A generic errno value looked up as one would
  // yield an unrelated message, so other categories supply their own text.
  if (error.category() == std::system_category()) return os_error_cause(error.value());
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Status show_in_file_manager(const std::string& path) {
  if (path.find('\0') != std::string::npos) return make_error("nul byte found in provided data");
  const auto program = find_program(L"explorer.exe");
  if (!program) return make_error("program not found");
  // Kept in a writable string because CreateProcessW may modify the command line it is given. The
  // program to run comes from `program`; the quoted "explorer" at the start of the line only
  // serves as its first argument.
  std::wstring command_line = to_wide(explorer_command_line(path));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return make_error(os_error_cause(static_cast<int>(GetLastError())));
  }
  // Not waited for: the explorer runs on by itself.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace tarvel::platform
