// Build-time generator of the application context: reads the shell configuration, the capability
// set and the build settings from config/, the built web app and the 32x32 icon, and writes C++
// source holding all of it as constant data, plus the blob of brotli-compressed files that the
// source embeds. Nothing is read at run time.
//
// gen_app_context --dist DIR --shell FILE --capabilities FILE --settings FILE --icon PNG
//                 --out-source FILE --out-blob FILE
#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "perfect_hash.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::cerr << "gen_app_context: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Json read_json(const fs::path& path) {
  Json value = Json::parse(read_file(path), nullptr, false);
  if (value.is_discarded()) die(path.string() + " is not valid JSON");
  return value;
}

// A C++ string literal of any bytes.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Replaces "$setting:<key>" in every text of the value by the build setting.
void substitute(Json& value, const Json& settings) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (size_t at; (at = text.find("$setting:")) != std::string::npos;) {
      size_t end = at + 9;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
      const std::string key = text.substr(at + 9, end - at - 9);
      if (!settings.contains(key) || !settings.at(key).is_string()) die("unknown setting " + key);
      text.replace(at, end - at, settings.at(key).get<std::string>());
    }
    value = text;
  } else if (value.is_structured()) {
    for (auto& item : value) substitute(item, settings);
  }
}

// C++ code that builds the JSON value with nlohmann's constructors.
std::string json_code(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::string out = "shell::Json::object({";
      for (auto it = value.begin(); it != value.end(); ++it) {
        out += "{" + literal(it.key()) + ", " + json_code(*it) + "},";
      }
      return out + "})";
    }
    case Json::value_t::array: {
      std::string out = "shell::Json::array({";
      for (const Json& item : value) out += json_code(item) + ",";
      return out + "})";
    }
    case Json::value_t::string:
      return "shell::Json(std::string(" + literal(value.get<std::string>()) + "))";
    case Json::value_t::null:
      return "shell::Json(nullptr)";
    default:
      return "shell::Json::parse(" + literal(value.dump()) + ")";
  }
}

std::string string_list(const Json& list) {
  std::string out = "{";
  for (const Json& item : list) out += literal(item.get<std::string>()) + ",";
  return out + "}";
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 1024, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("sha256-") + b64;
}

std::vector<uint8_t> decode_icon(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.string().c_str())) {
    die("cannot read the icon " + path.string() + ": " + image.message);
  }
  if (image.width != 32 || image.height != 32) die("the window icon must be 32x32 pixels");
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    die("cannot decode the icon " + path.string() + ": " + image.message);
  }
  return pixels;
}

std::string optional_number(const Json& window, const char* key) {
  return window.contains(key) ? window.at(key).dump() : std::string("std::nullopt");
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* key : {"--dist", "--shell", "--capabilities", "--settings", "--icon",
                          "--out-source", "--out-blob"}) {
    if (!args.count(key)) die(std::string("missing ") + key);
  }
  if (sodium_init() < 0) die("libsodium failed to start");

  const fs::path dist = args["--dist"];
  if (!fs::is_directory(dist) || !fs::exists(dist / "index.html")) {
    die("the built web app is missing: " + dist.string() +
        " has no index.html (build it first with `make web-build-desktop`)");
  }
  const Json settings = read_json(args["--settings"]);
  Json shell_config = read_json(args["--shell"]);
  Json capabilities = read_json(args["--capabilities"]);
  substitute(shell_config, settings);
  substitute(capabilities, settings);

  // Every file of the web app, in a stable order.
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> keys;
  std::vector<std::future<std::string>> compressed;
  std::vector<std::string> script_hashes;
  for (const fs::path& file : files) {
    keys.push_back("/" + fs::relative(file, dist).generic_string());
    std::string bytes = read_file(file);
    const std::string ext = file.extension().string();
    if (ext == ".js" || ext == ".mjs") script_hashes.push_back(script_hash(bytes));
    compressed.push_back(std::async(std::launch::async, [b = std::move(bytes)] { return compress(b); }));
  }
  const auto hash = tarvel::tools::build_perfect_hash(keys);
  if (!hash) die("no perfect hash found for the asset paths");

  std::vector<size_t> key_at_slot(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) key_at_slot[hash->slot_of_key[i]] = i;
  std::vector<std::string> blobs(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) blobs[i] = compressed[i].get();

  std::ofstream blob(args["--out-blob"], std::ios::binary | std::ios::trunc);
  std::vector<std::pair<size_t, size_t>> ranges(keys.size());
  size_t offset = 0;
  for (size_t slot = 0; slot < keys.size(); ++slot) {
    const std::string& bytes = blobs[key_at_slot[slot]];
    blob.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ranges[slot] = {offset, bytes.size()};
    offset += bytes.size();
  }
  if (!blob.flush()) die("cannot write " + args["--out-blob"]);

  const std::vector<uint8_t> icon = decode_icon(args["--icon"]);
  const Json& window = shell_config.at("app").at("windows").at(0);
  const Json& package = shell_config.at("package");

  std::ostringstream src;
  src << "// Generated by gen_app_context from config/ and the built web app. Do not edit.\n"
      << "#include <array>\n#include \"lib/app_context.h\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.global tarvel_asset_blob\\n"
      << "tarvel_asset_blob:\\n.incbin \\\"" << fs::absolute(args["--out-blob"]).string()
      << "\\\"\\n.byte 0\\n.previous\\n\");\n"
      << "extern \"C\" const uint8_t tarvel_asset_blob[];\n\nnamespace {\n"
      << "const std::array<shell::AssetEntry, " << keys.size() << "> kEntries{{\n";
  for (size_t slot = 0; slot < keys.size(); ++slot) {
    src << "  {" << literal(keys[key_at_slot[slot]]) << ", {tarvel_asset_blob + "
        << ranges[slot].first << ", " << ranges[slot].second << "}},\n";
  }
  src << "}};\nconst std::array<uint32_t, " << keys.size() << "> kDisplacements{{";
  for (uint32_t d : hash->displacements) src << d << ",";
  src << "}};\nconst std::array<std::string_view, " << script_hashes.size() << "> kScriptHashes{{";
  for (const std::string& h : script_hashes) src << literal(h) << ",";
  src << "}};\nconst std::array<uint8_t, " << icon.size() << "> kIcon{{";
  for (size_t i = 0; i < icon.size(); ++i) src << (i % 32 == 0 ? "\n  " : "") << int(icon[i]) << ",";
  src << "}};\n}  // namespace\n\nnamespace tarvel::app {\n\n"
      << "shell::EmbeddedAssets embedded_assets() {\n"
      << "  return shell::EmbeddedAssets{kEntries, kDisplacements, kScriptHashes, {}};\n}\n\n"
      << "shell::AppContext build_app_context(shell::EmbeddedAssets assets) {\n"
      << "  shell::AppContext context;\n"
      << "  shell::ShellConfig& config = context.config;\n"
      << "  config.product_name = " << literal(shell_config.at("productName").get<std::string>()) << ";\n"
      << "  config.version = " << literal(shell_config.at("version").get<std::string>()) << ";\n"
      << "  config.identifier = " << literal(shell_config.at("identifier").get<std::string>()) << ";\n"
      << "  config.dev_server_url = " << literal(shell_config.at("build").at("devUrl").get<std::string>()) << ";\n"
      << "  config.frontend_dist = " << literal(shell_config.at("build").at("frontendDist").get<std::string>()) << ";\n"
      << "  config.bundle_icons = " << string_list(shell_config.at("bundle").at("icon")) << ";\n"
      << "  config.global_script_object = " << (shell_config.at("app").value("withGlobalScriptObject", true) ? "true" : "false") << ";\n"
      << "  config.plugins = " << json_code(shell_config.at("plugins")) << ";\n"
      << "  shell::WindowEntry window;\n"
      << "  window.label = " << literal(window.at("label").get<std::string>()) << ";\n"
      << "  window.url = " << literal(window.at("url").get<std::string>()) << ";\n"
      << "  window.title = " << literal(window.at("title").get<std::string>()) << ";\n"
      << "  window.width = " << window.at("width").dump() << ";\n"
      << "  window.height = " << window.at("height").dump() << ";\n";
  for (const auto& [key, member] : std::vector<std::pair<const char*, const char*>>{
           {"minWidth", "min_width"}, {"minHeight", "min_height"}, {"maxWidth", "max_width"},
           {"maxHeight", "max_height"}, {"x", "x"}, {"y", "y"}}) {
    src << "  window." << member << " = " << optional_number(window, key) << ";\n";
  }
  if (window.contains("backgroundColor")) {
    src << "  window.background_color = " << literal(window.at("backgroundColor").get<std::string>()) << ";\n";
  }
  src << "  config.windows.push_back(window);\n"
      << "  context.assets = assets;\n"
      << "  context.default_window_icon = shell::Icon{kIcon, 32, 32};\n"
      << "  context.package.name = " << literal(package.at("name").get<std::string>()) << ";\n"
      << "  context.package.version = shell::parse_version(" << literal(package.at("version").get<std::string>()) << ");\n"
      << "  context.package.authors = " << literal(package.at("authors").get<std::string>()) << ";\n"
      << "  context.package.description = " << literal(package.at("description").get<std::string>()) << ";\n"
      << "  context.package.module_name = " << literal(package.at("moduleName").get<std::string>()) << ";\n"
      << "  shell::CapabilitySet& capabilities = context.capabilities;\n"
      << "  capabilities.identifier = " << literal(capabilities.at("identifier").get<std::string>()) << ";\n"
      << "  capabilities.windows = " << string_list(capabilities.at("windows")) << ";\n"
      << "  capabilities.local_only = " << (capabilities.value("local", true) ? "true" : "false") << ";\n";
  for (auto it = capabilities.at("allowed").begin(); it != capabilities.at("allowed").end(); ++it) {
    src << "  capabilities.allowed[" << literal(it.key()) << "] = " << string_list(*it) << ";\n";
  }
  src << "  capabilities.fs_scope = " << string_list(capabilities.at("fsScope")) << ";\n"
      << "  capabilities.http_scope = " << string_list(capabilities.at("httpScope")) << ";\n"
      << "  return context;\n}\n\n}  // namespace tarvel::app\n";

  std::ofstream out(args["--out-source"], std::ios::binary | std::ios::trunc);
  out << src.str();
  if (!out.flush()) die("cannot write " + args["--out-source"]);
  return 0;
}
