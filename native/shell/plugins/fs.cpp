#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/replace_file.h"
#include "plugin_args.h"
#include "shell/capability.h"
#include "shell/plugins.h"

namespace shell::plugins {
namespace stdfs = std::filesystem;
namespace {

using Run = std::function<tarvel::Result<Json>(const PluginCall&)>;

// The most a read answers: the page reads cover images, and a bigger answer only fills memory.
constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;

// Every operation names one path; it is taken in its canonical form, as the scope check saw it.
tarvel::Result<stdfs::path> path_arg(const Json& args) {
  auto text = string_arg(args, "path");
  if (!text) return tarvel::make_error(text.error());
  stdfs::path path = canonical_path(text.value());
  if (path.empty()) return tarvel::make_error("the path \"" + text.value() + "\" is not absolute");
  return path;
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Why an entry that is not a regular file is refused.
std::string not_regular(mode_t mode) {
  return S_ISDIR(mode) ? "it is a folder" : "it is not a regular file";
}

// Opens `path` for a read or a write of its content. Never waits: anything but a regular file is
// refused before it is opened, and a FIFO put in its place meanwhile opens at once, so no call
// can hang the pool for the others. The path has its links resolved already; one put in its
// place since is not followed.
tarvel::Result<int> open_regular(const stdfs::path& path, int flags, const std::string& what) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return failed(what + " " + path.string(), not_regular(info.st_mode));
  }
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return failed(what + " " + path.string(), std::strerror(errno));
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return failed(what + " " + path.string(), not_regular(info.st_mode));
  }
  return fd;
}

tarvel::Status write_fd(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tarvel::make_error(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

tarvel::Result<std::string> read_all(const stdfs::path& path) {
  auto opened = open_regular(path, O_RDONLY, "read");
  if (!opened) return tarvel::make_error(opened.error());
  const Descriptor fd(opened.value());
  std::string bytes;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("read " + path.string(), std::strerror(errno));
    if (n == 0) return bytes;
    // Checked while reading, as the file may grow after it was opened.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxReadBytes) {
      return failed("read " + path.string(), "the file is larger than " +
                                                 std::to_string(kMaxReadBytes >> 20) + " MiB");
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

// Replaces the file through a temporary file beside it, so a failure or a power cut leaves the
// old content or the new, never a mix; an append is on the disk before it answers too. Only a
// regular file is replaced or appended to.
tarvel::Status write_all(const stdfs::path& path, const std::string& bytes, bool append) {
  const std::string what = "write " + path.string();
  if (append) {
    auto opened = open_regular(path, O_WRONLY | O_CREAT | O_APPEND, "write");
    if (!opened) return tarvel::make_error(opened.error());
    const Descriptor fd(opened.value());
    tarvel::Status written = write_fd(fd.get(), bytes);
    if (written) written = tarvel::platform::flush_data(fd.get());
    if (!written) return failed(what, written.error());
    return {};
  }
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    return failed(what, not_regular(existing.st_mode));
  }
  if (auto replaced = tarvel::platform::replace_file(path, bytes); !replaced) return failed(what, replaced.error());
  return {};
}

// The bytes of `data`: base64 text, or a list of byte values 0 to 255.
tarvel::Result<std::string> data_arg(const Json& args) {
  const auto data = args.is_object() ? args.find("data") : args.end();
  if (!args.is_object() || data == args.end()) {
    return tarvel::make_error("missing argument `data` (base64 text)");
  }
  if (data->is_string()) {
    const QByteArray bytes =
        QByteArray::fromBase64(QByteArray::fromStdString(data->get_ref<const std::string&>()));
    return bytes.toStdString();
  }
  if (data->is_array()) {
    std::string bytes;
    bytes.reserve(data->size());
    for (const Json& b : *data) {
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
        return tarvel::make_error(std::string("argument `data` must be base64 text or a list of "
                                              "byte values 0 to 255, not a list holding a ") +
                                  b.type_name());
      }
      bytes.push_back(static_cast<char>(b.get<int>()));
    }
    return bytes;
  }
  return tarvel::make_error(std::string("argument `data` must be base64 text or a list of byte "
                                        "values 0 to 255, not ") + data->type_name());
}

Json entry_kind(const stdfs::path& path, bool follow) {
  std::error_code ec;
  const stdfs::file_status status = follow ? stdfs::status(path, ec) : stdfs::symlink_status(path, ec);
  const stdfs::file_status link = stdfs::symlink_status(path, ec);
  return Json{{"isFile", stdfs::is_regular_file(status)},
              {"isDirectory", stdfs::is_directory(status)},
              {"isSymlink", stdfs::is_symlink(link)}};
}

PluginOperation blocking(Run run) { return {RunOn::Blocking, std::move(run)}; }

tarvel::Result<Json> write_op(const PluginCall& call) {
  auto path = path_arg(call.args);
  if (!path) return tarvel::make_error(path.error());
  tarvel::Result<std::string> data = data_arg(call.args);
  if (!data) return tarvel::make_error(data.error());
  if (auto status = write_all(path.value(), data.value(), flag_arg(call.args, "append", false));
      !status) {
    return tarvel::make_error(status.error());
  }
  return Json(nullptr);
}

}  // namespace

Plugin fs() {
  Plugin plugin{"fs", {}, nullptr};
  auto& ops = plugin.operations;
  ops["mkdir"] = blocking([](const PluginCall& call) -> tarvel::Result<Json> {
    auto path = path_arg(call.args);
    if (!path) return tarvel::make_error(path.error());
    // A new folder's name is on the disk before the call answers, as a written file is.
    if (flag_arg(call.args, "recursive", false)) {
      if (auto made = tarvel::platform::create_folders(path.value()); !made) {
        return failed("mkdir " + path.value().string(), made.error());
      }
      return Json(nullptr);
    }
    std::error_code ec;
    stdfs::create_directory(path.value(), ec);
    if (ec) return failed("mkdir " + path.value().string(), ec.message());
    if (auto flushed = tarvel::platform::flush_folder(path.value()); !flushed) {
      return failed("mkdir " + path.value().string(), flushed.error());
    }
    return Json(nullptr);
  });
  ops["write_file"] = blocking([](const PluginCall& call) { return write_op(call); });
  ops["write"] = ops["write_file"];
  ops["create"] = blocking([](const PluginCall& call) -> tarvel::Result<Json> {
    auto path = path_arg(call.args);
    if (!path) return tarvel::make_error(path.error());
    auto opened = open_regular(path.value(), O_WRONLY | O_CREAT | O_TRUNC, "create");
    if (!opened) return tarvel::make_error(opened.error());
    ::close(opened.value());
    return Json(nullptr);
  });
  ops["read_file"] = blocking([](const PluginCall& call) -> tarvel::Result<Json> {
    auto path = path_arg(call.args);
    if (!path) return tarvel::make_error(path.error());
    auto bytes = read_all(path.value());
    if (!bytes) return tarvel::make_error(bytes.error());
    return Json(QByteArray::fromStdString(bytes.value()).toBase64().toStdString());
  });
  ops["read_text_file"] = blocking([](const PluginCall& call) -> tarvel::Result<Json> {
    auto path = path_arg(call.args);
    if (!path) return tarvel::make_error(path.error());
    auto bytes = read_all(path.value());
    if (!bytes) return tarvel::make_error(bytes.error());
    return Json(QString::fromUtf8(bytes.value()).toStdString());
  });
  ops["exists"] = blocking([](const PluginCall& call) -> tarvel::Result<Json> {
    auto path = path_arg(call.args);
    if (!path) return tarvel::make_error(path.error());
    std::error_code ec;
    return Json(stdfs::exists(path.value(), ec));
  });
  ops["remove"] = blocking([](const PluginCall& call) -> tarvel::Result<Json> {
    auto path = path_arg(call.args);
    if (!path) return tarvel::make_error(path.error());
    std::error_code ec;
    if (flag_arg(call.args, "recursive", false)) {
      stdfs::remove_all(path.value(), ec);
    } else if (!stdfs::remove(path.value(), ec) && !ec) {
      return failed("remove " + path.value().string(), "No such file or directory");
    }
    if (ec) return failed("remove " + path.value().string(), ec.message());
    return Json(nullptr);
  });
  ops["read_dir"] = blocking([](const PluginCall& call) -> tarvel::Result<Json> {
    auto path = path_arg(call.args);
    if (!path) return tarvel::make_error(path.error());
    std::error_code ec;
    Json entries = Json::array();
    for (const auto& entry : stdfs::directory_iterator(path.value(), ec)) {
      Json item = entry_kind(entry.path(), true);
      item["name"] = entry.path().filename().string();
      entries.push_back(std::move(item));
    }
    if (ec) return failed("read_dir " + path.value().string(), ec.message());
    return entries;
  });
  ops["stat"] = blocking([](const PluginCall& call) -> tarvel::Result<Json> {
    auto path = path_arg(call.args);
    if (!path) return tarvel::make_error(path.error());
    std::error_code ec;
    const auto status = stdfs::status(path.value(), ec);
    if (ec) return failed("stat " + path.value().string(), ec.message());
    Json info = entry_kind(path.value(), true);
    info["size"] = stdfs::is_regular_file(status) ? stdfs::file_size(path.value(), ec) : 0;
    const auto mtime = stdfs::last_write_time(path.value(), ec);
    info["mtime"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                        .count();
    return info;
  });
  return plugin;
}

}  // namespace shell::plugins
