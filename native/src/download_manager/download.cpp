// The two download commands: into a folder, and into the temporary sample cache.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

#include "common/log.h"
#include "download_manager/download_manager.h"
#include "download_manager/file_steps.h"
#include "platform/platform.h"
#include "platform/replace_file.h"
#include "platform/temp_files.h"

namespace tarvel::download_manager {
namespace {

namespace fs = std::filesystem;

// The folder for download_file: the one asked for, else Downloads, else home, else ".".
fs::path choose_folder(const std::optional<std::string>& dest_folder) {
  if (dest_folder) return platform::path_from_utf8(*dest_folder);
  if (auto downloads = platform::downloads_dir()) return *downloads;
  if (auto home = platform::home_dir()) return *home;
  return ".";
}

// One cache download per path at a time within the process, so that a second call for a name
// in progress waits for the first and then finds the finished file instead of fetching again.
class PathLocks {
 public:
  class Hold {
   public:
    Hold(PathLocks& locks, fs::path path) : locks_(locks), path_(std::move(path)) {
      std::unique_lock lock(locks_.mutex_);
      locks_.released_.wait(lock, [&] { return !locks_.held_.contains(path_); });
      locks_.held_.insert(path_);
    }
    ~Hold() {
      {
        std::lock_guard lock(locks_.mutex_);
        locks_.held_.erase(path_);
      }
      locks_.released_.notify_all();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    PathLocks& locks_;
    fs::path path_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<fs::path> held_;
};

PathLocks g_cache_locks;

// A quoted rendering of a path for log lines: backslashes and double quotes escaped, control
// characters written as escapes.
std::string debug_rendering(std::string_view text) {
  std::string out = "\"";
  char escape[16];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u{%x}", c);
      out += escape;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += escape;  // a C1 control character
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// create_folder for a download folder, whose new folders reach the disk before a file in them is
// said to.
Status create_kept_folder(const fs::path& folder) {
  if (folder.empty() || platform::holds_nul(folder)) return create_folder(folder);
  if (Status created = platform::create_folders(folder); !created) {
    return make_error("create_dir failed: " + created.error());
  }
  return {};
}

}  // namespace

Result<std::string> download_file(const std::string& url, const std::string& filename,
                                  std::optional<std::string> dest_folder) {
  const std::string name = sanitize_file_name(filename);
  const fs::path folder = choose_folder(dest_folder);
  if (Status created = create_kept_folder(folder); !created) return make_error(created.error());
  const fs::path path = folder / platform::path_from_utf8(name);
  if (Status fetched = fetch_to_file(url, path); !fetched) return make_error(fetched.error());
  return platform::path_to_utf8(path);
}

Result<std::string> download_to_temp(const std::string& url, const std::string& filename,
                                     const std::string& sample_id) {
  const std::string name = sanitize_file_name(filename);
  auto folder = open_temp_samples_dir();
  if (!folder) return make_error(folder.error());
  const fs::path path = folder.value() / platform::path_from_utf8(name);
  const std::string answer = platform::path_to_utf8(path);

  PathLocks::Hold hold(g_cache_locks, path);
  // Nothing in the cache is followed through a link: a link at the name is no entry, and goes
  // before the download writes the name, so that the write lands in the folder itself.
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) == 0) {
    if (!S_ISLNK(entry.st_mode)) return answer;
    ::unlink(path.c_str());
  }
  if (Status fetched = fetch_to_file(url, path); !fetched) return make_error(fetched.error());
  log::info("[download_manager] cached " + sample_id + " → " + debug_rendering(answer));
  return answer;
}

void start_leftover_sweep(const fs::path& record, const std::function<void(std::function<void()> sweep)>& run) {
  platform::open_temp_record(record);
  run([] { platform::sweep_temp_folders(); });
}

}  // namespace tarvel::download_manager
