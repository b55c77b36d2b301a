/*
 * Answers path questions for the page: where the well-known folders are, and how paths are joined,
 * normalised and taken apart. resolve_directory looks a name up through base_directory on the main
 * thread; the other operations go through pure() and run on a worker. The operations that build or
 * split a path pass it through normalized(), so they agree on separators and trailing slashes. No
 * operation checks that the path it answers exists.
 */
#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "../src/internal.h"
#include "plugin_args.h"
#include "shell/plugins.h"

namespace shell::plugins {
namespace stdfs = std::filesystem;
namespace {

std::string lower(std::string text) {
  // The character goes in as unsigned char because std::tolower is undefined for negative values,
  // which bytes of UTF-8 text can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string location(QStandardPaths::StandardLocation where) {
  // Qt answers an empty text when it cannot determine the folder; resolve_directory then reports
  // the name as unknown.
  return QStandardPaths::writableLocation(where).toStdString();
}

// The folder a base-directory name stands for; empty for an unknown name.
std::string base_directory(const detail::AppState& app, const std::string& name) {
  // Names match in any letter case: "AppData" and "appdata" give the same folder.
  const std::string key = lower(name);
  if (key == "appcache") return app.cache_dir.string();
  if (key == "appdata" || key == "applocaldata") return app.data_dir.string();
  if (key == "appconfig") return location(QStandardPaths::AppConfigLocation);
  if (key == "cache") return location(QStandardPaths::GenericCacheLocation);
  if (key == "config") return location(QStandardPaths::GenericConfigLocation);
  if (key == "data" || key == "localdata") return location(QStandardPaths::GenericDataLocation);
  if (key == "download") return location(QStandardPaths::DownloadLocation);
  if (key == "desktop") return location(QStandardPaths::DesktopLocation);
  if (key == "document") return location(QStandardPaths::DocumentsLocation);
  if (key == "picture") return location(QStandardPaths::PicturesLocation);
  if (key == "audio") return location(QStandardPaths::MusicLocation);
  if (key == "video") return location(QStandardPaths::MoviesLocation);
  if (key == "home") return QDir::homePath().toStdString();
  if (key == "temp") return QDir::tempPath().toStdString();
  return {};
}

// Joins with "/" and normalises; a trailing separator goes.
std::string normalized(const stdfs::path& path) {
  // Works on the text alone, so links are not followed: "/a/link/../b" becomes "/a/b" wherever the
  // link leads. "/a/b/../c/" becomes "/a/c/" and then loses its last slash, while the root "/"
  // keeps its only one. An empty path becomes ".".
  std::string text = path.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

PluginOperation pure(std::function<tarvel::Result<Json>(const PluginCall&)> run) {
  return {RunOn::Worker, std::move(run)};
}

}  // namespace

Plugin path() {
  Plugin plugin{"path", {}, nullptr};
  auto& ops = plugin.operations;
  ops["resolve_directory"] = {RunOn::Main, [](const PluginCall& call) -> tarvel::Result<Json> {
    auto name = string_arg(call.args, "directory");
    if (!name) return tarvel::make_error(name.error());
    const std::string base = base_directory(*call.app.state(), name.value());
    if (base.empty()) return tarvel::make_error("unknown base directory \"" + name.value() + "\"");
    stdfs::path result(base);
    // `path` is optional: when it is missing, empty or not a string, the answer is the base folder
    // itself.
    if (auto sub = string_arg(call.args, "path"); sub && !sub.value().empty()) result /= sub.value();
    return Json(normalized(result));
  }};
  ops["join"] = pure([](const PluginCall& call) -> tarvel::Result<Json> {
    const auto paths = call.args.is_object() ? call.args.find("paths") : call.args.end();
    if (!call.args.is_object() || paths == call.args.end() || !paths->is_array()) {
      return tarvel::make_error("missing argument `paths` (a list of texts)");
    }
    stdfs::path joined;
    for (const Json& part : *paths) {
      if (!part.is_string()) return tarvel::make_error("every item of `paths` must be a text");
      std::string text = part.get<std::string>();
      // Backslashes count as separators here on every platform: "a\b" and "../c" join to
      // "a/b/../c", which normalises to "a/c". An empty list gives ".".
      std::replace(text.begin(), text.end(), '\\', '/');
      joined /= text;
    }
    return Json(normalized(joined));
  });
  ops["normalize"] = pure([](const PluginCall& call) -> tarvel::Result<Json> {
    auto text = string_arg(call.args, "path");
    if (!text) return tarvel::make_error(text.error());
    return Json(normalized(text.value()));
  });
  ops["resolve"] = pure([](const PluginCall& call) -> tarvel::Result<Json> {
    const auto paths = call.args.is_object() ? call.args.find("paths") : call.args.end();
    // Starts at the process's working directory, which is also the answer without a list. On POSIX
    // an absolute part replaces all before it: "a", "/b", "c" give "/b/c". Items that are not
    // texts are skipped, where join refuses them.
    stdfs::path resolved = stdfs::current_path();
    if (paths != call.args.end() && paths->is_array()) {
      for (const Json& part : *paths) {
        if (part.is_string()) resolved /= part.get<std::string>();
      }
    }
    return Json(normalized(resolved));
  });
  ops["basename"] = pure([](const PluginCall& call) -> tarvel::Result<Json> {
    auto text = string_arg(call.args, "path");
    if (!text) return tarvel::make_error(text.error());
    // Normalising first drops the trailing slash, so "/a/b/" gives "b"; filename() alone would
    // give an empty text.
    return Json(stdfs::path(normalized(text.value())).filename().string());
  });
  ops["dirname"] = pure([](const PluginCall& call) -> tarvel::Result<Json> {
    auto text = string_arg(call.args, "path");
    if (!text) return tarvel::make_error(text.error());
    // "/a/b/" gives "/a" and the root gives itself, but a bare name such as "b" gives an empty
    // text, not ".".
    return Json(stdfs::path(normalized(text.value())).parent_path().string());
  });
  ops["extname"] = pure([](const PluginCall& call) -> tarvel::Result<Json> {
    auto text = string_arg(call.args, "path");
    if (!text) return tarvel::make_error(text.error());
    const std::string ext = stdfs::path(text.value()).extension().string();
    // The answer has no dot: "a.tar.gz" gives "gz". A name without an extension, or one like
    // ".profile", gives an empty text, which must not reach substr(1), as that would throw.
    return Json(ext.empty() ? ext : ext.substr(1));
  });
  ops["is_absolute"] = pure([](const PluginCall& call) -> tarvel::Result<Json> {
    auto text = string_arg(call.args, "path");
    if (!text) return tarvel::make_error(text.error());
    return Json(stdfs::path(text.value()).is_absolute());
  });
  return plugin;
}

}  // namespace shell::plugins
