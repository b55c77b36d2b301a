#include <QByteArray>
#include <QString>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "plugin_args.h"
#include "shell/capability.h"
#include "shell/plugins.h"

namespace shell::plugins {
namespace stdfs = std::filesystem;
namespace {

using Run = std::function<tarvel::Result<Json>(const PluginCall&)>;

// Every operation names one path; it is taken in its canonical form, as the scope check saw it.
tarvel::Result<stdfs::path> path_arg(const Json& args) {
  auto text = string_arg(args, "path");
  if (!text) return tarvel::make_error(text.error());
  stdfs::path path = canonical_path(text.value());
  if (path.empty()) return tarvel::make_error("the path \"" + text.value() + "\" is not absolute");
  return path;
}

tarvel::Result<std::string> read_all(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failed("open " + path.string(), std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return failed("read " + path.string(), std::strerror(errno));
  return bytes;
}

// Writes through a temporary file in the same folder renamed into place, so a failure leaves
// the old content or the new, never a mix.
tarvel::Status write_all(const stdfs::path& path, const std::string& bytes, bool append) {
  if (append) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush()) {
      return failed("write " + path.string(), std::strerror(errno));
    }
    return {};
  }
  std::random_device random;
  const stdfs::path temp = path.parent_path() / ("." + path.filename().string() + "." +
                                              std::to_string(random()) + ".part");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush()) {
      const std::string cause = std::strerror(errno);
      std::error_code ignored;
      stdfs::remove(temp, ignored);
      return failed("write " + path.string(), cause);
    }
  }
  std::error_code ec;
  stdfs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    stdfs::remove(temp, ignored);
    return failed("write " + path.string(), ec.message());
  }
  return {};
}

tarvel::Result<std::string> data_arg(const Json& args) {
  if (args.is_object()) {
    const auto data = args.find("data");
    if (data != args.end() && data->is_string()) {
      const std::string& text = data->get_ref<const std::string&>();
      const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text));
      return bytes.toStdString();
    }
    if (data != args.end() && data->is_array()) {
      std::string bytes;
      for (const Json& b : *data) bytes.push_back(static_cast<char>(b.get<int>()));
      return bytes;
    }
  }
  return tarvel::make_error("missing argument `data` (base64 text)");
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
    std::error_code ec;
    if (flag_arg(call.args, "recursive", false)) {
      stdfs::create_directories(path.value(), ec);
    } else {
      stdfs::create_directory(path.value(), ec);
    }
    if (ec) return failed("mkdir " + path.value().string(), ec.message());
    return Json(nullptr);
  });
  ops["write_file"] = blocking([](const PluginCall& call) { return write_op(call); });
  ops["write"] = ops["write_file"];
  ops["create"] = blocking([](const PluginCall& call) -> tarvel::Result<Json> {
    auto path = path_arg(call.args);
    if (!path) return tarvel::make_error(path.error());
    std::ofstream out(path.value(), std::ios::binary | std::ios::trunc);
    if (!out) return failed("create " + path.value().string(), std::strerror(errno));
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
