// Linux: XDG user folders, TMPDIR, and the file manager's D-Bus interface with the desktop's
// default handler as fallback.
#include <dbus/dbus.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/platform.h"

#include "common/spawn.h"
#include "common/utf8.h"

extern char** environ;

namespace tarvel::platform {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The value of `key` in user-dirs.dirs: lines of the form KEY="$HOME/folder" or KEY="/folder",
// the last one winning, as when the shell sources the file.
std::optional<fs::path> user_dir(const std::string& key) {
  auto config = roaming_app_data_dir();
  auto home = home_dir();
  if (!config || !home) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(file, line)) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, key.size(), key) != 0) continue;
    i = line.find_first_not_of(" \t", i + key.size());
    if (i == std::string::npos || line[i] != '=') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line[i] != '"') continue;
    std::string value;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      found = fs::path(home->native() + value.substr(5));
    } else if (!value.empty() && value[0] == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";

bool bus_name_activatable(DBusConnection* bus, const char* name) {
  DBusMessage* call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                   DBUS_INTERFACE_DBUS, "ListActivatableNames");
  if (!call) return false;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 2000, &error);
  dbus_message_unref(call);
  dbus_error_free(&error);
  if (!reply) return false;
  bool found = false;
  DBusMessageIter args, names;
  if (dbus_message_iter_init(reply, &args) &&
      dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&args, &names);
    while (!found && dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING) {
      const char* entry = nullptr;
      dbus_message_iter_get_basic(&names, &entry);
      found = std::strcmp(entry, name) == 0;
      dbus_message_iter_next(&names);
    }
  }
  dbus_message_unref(reply);
  return found;
}

// Sends ShowItems to the session bus's file manager when one runs or can be started by the bus.
// The call expects no reply, so nothing waits for the file manager.
bool ask_file_manager(const std::string& uri) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  dbus_error_free(&error);
  if (!bus) return false;
  dbus_connection_set_exit_on_disconnect(bus, FALSE);

  bool sent = false;
  const bool available = dbus_bus_name_has_owner(bus, kFileManagerName, nullptr) ||
                         bus_name_activatable(bus, kFileManagerName);
  if (available) {
    DBusMessage* call = dbus_message_new_method_call(kFileManagerName, "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
    if (call) {
      const char* item = uri.c_str();
      const char* items[] = {item};
      const char** items_ptr = items;
      const char* startup_id = "";
      dbus_message_set_no_reply(call, TRUE);
      if (dbus_message_append_args(call, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &items_ptr, 1,
                                   DBUS_TYPE_STRING, &startup_id, DBUS_TYPE_INVALID)) {
        sent = dbus_connection_send(bus, call, nullptr);
        dbus_connection_flush(bus);
      }
      dbus_message_unref(call);
    }
  }
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return sent;
}

std::string file_uri(const fs::path& absolute) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute.native()) {
    if (std::isalnum(c) || std::strchr("-._~/", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

// What the desktop's default handler's exit codes mean (see xdg-utils).
std::string opener_failure(int code) {
  switch (code) {
    case 2: return "the folder does not exist";
    case 3: return "no program to open folders is installed";
    case 4: return "the program to open folders failed";
    default: return "exit code " + std::to_string(code);
  }
}

// Starts `program` from PATH with one argument. The handler normally hands the folder to a file
// manager and ends at once, so its failure is waited for a short while; one still running after
// that (a file manager started in its place) is left to a thread of its own that reaps it.
Status start_opener(const char* program, const std::string& argument) {
  pid_t pid = 0;
  const int rc = spawn::start({program, argument}, &pid);
  if (rc == ENOENT) return make_error("program not found");
  if (rc != 0) return make_error(os_error_cause(rc));
  using clock = std::chrono::steady_clock;
  const auto give_up = clock::now() + std::chrono::seconds(5);
  int wait_status = 0;
  while (clock::now() < give_up) {
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return {};
      if (WIFEXITED(wait_status)) return make_error(opener_failure(WEXITSTATUS(wait_status)));
      return make_error(std::string(program) + " ended by signal " + std::to_string(WTERMSIG(wait_status)));
    }
    if (done < 0) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace

std::optional<fs::path> home_dir() {
  std::string home = env("HOME");
  if (!home.empty()) return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && *result->pw_dir) {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data_dir() {
  fs::path config = env("XDG_CONFIG_HOME");
  if (config.is_absolute()) return config;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<fs::path> downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR"); }

fs::path temp_dir() {
  std::string tmp = env("TMPDIR");
  return tmp.empty() ? fs::path("/tmp") : fs::path(tmp);
}

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::string path_to_utf8(const fs::path& path) {
  // Keeps every well-formed UTF-8 sequence and puts U+FFFD for each maximal ill-formed part.
  const std::string& bytes = path.native();
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto seq = tarvel::utf8::sequence_at(bytes, i);
    if (seq.valid()) {
      text.append(bytes, i, seq.length);
      i += seq.length;
    } else {
      text += "\xEF\xBF\xBD";
      i += seq.good ? seq.good : 1;
    }
  }
  return text;
}

std::string os_error_cause(int code) {
  char buffer[256];
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_cause(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_cause(error.value());
  }
  return error.message();
}

Status show_in_file_manager(const std::string& path) {
  if (path.find('\0') != std::string::npos) return make_error("nul byte found in provided data");
  static const bool threads_ready = dbus_threads_init_default();
  (void)threads_ready;

  std::error_code error;
  fs::path absolute = path.empty() ? fs::current_path(error) : fs::absolute(path, error);
  if (error) return make_error(os_error_cause(error));
  // Only a folder is ever handed to the system: the parent of ".../run-me.sh/x" is a program,
  // which the default handler would open, and so run.
  const fs::path folder = absolute.parent_path();
  struct stat info {};
  const bool exists = ::stat(folder.c_str(), &info) == 0;
  if (exists && !S_ISDIR(info.st_mode)) return make_error(folder.string() + " is not a folder");
  if (ask_file_manager(file_uri(absolute))) return {};
  if (!exists) return make_error(opener_failure(2));
  return start_opener("xdg-open", folder.native());
}

}  // namespace tarvel::platform
