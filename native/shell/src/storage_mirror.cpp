#include "storage_mirror.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/replace_file.h"
#include "shell/runtime.h"
#include "shell/types.h"

namespace shell {
namespace {

// A journal longer than this is rewritten as one line, so that a long run's file stays small.
constexpr off_t kRewriteAbove = 16 * 1024 * 1024;

// The byte offset in UTF-8 `text` of the UTF-16 code unit `units` counted from `from`, or nothing
// when the text is shorter. A four-byte sequence is two code units.
std::optional<size_t> utf16_offset(const std::string& text, size_t from, int64_t units) {
  size_t at = from;
  while (units > 0) {
    if (at >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units -= length == 4 ? 2 : 1;
    at += length;
  }
  if (units < 0 || at > text.size()) return std::nullopt;
  return at;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Applies the ops of one batch to a copy of `items`; nothing when one of them is malformed.
std::optional<std::map<std::string, std::string, std::less<>>> applied(
    const std::map<std::string, std::string, std::less<>>& items, const Json& ops) {
  if (!ops.is_array()) return std::nullopt;
  auto out = items;
  for (const Json& op : ops) {
    if (!op.is_array() || op.empty() || !op[0].is_string()) return std::nullopt;
    const std::string& key = op[0].get_ref<const std::string&>();
    if (op.size() == 1) {
      out.erase(key);
    } else if (op.size() == 2 && op[1].is_string()) {
      out[key] = op[1].get<std::string>();
    } else if (op.size() == 4 && op[1].is_number_integer() && op[2].is_number_integer() && op[3].is_string()) {
      auto found = out.find(key);
      if (found == out.end()) return std::nullopt;
      std::string& value = found->second;
      const std::optional<size_t> start = utf16_offset(value, 0, op[1].get<int64_t>());
      if (!start) return std::nullopt;
      const std::optional<size_t> end = utf16_offset(value, *start, op[2].get<int64_t>());
      if (!end) return std::nullopt;
      value.replace(*start, *end - *start, op[3].get_ref<const std::string&>());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

Json items_json(const std::map<std::string, std::string, std::less<>>& items) {
  Json out = Json::object();
  for (const auto& [key, value] : items) out[key] = value;
  return out;
}

}  // namespace

struct StorageMirror::Journal {
  int fd = -1;
  off_t size = 0;
  std::atomic<bool> sync_queued{false};
  ~Journal() {
    if (fd >= 0) ::close(fd);
  }
};

StorageMirror::StorageMirror(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const Json record = Json::parse(line, nullptr, false);
    // A line a kill cut short is the last one; what follows a broken line is not trusted either.
    if (record.is_discarded() || !record.is_object() || !record.contains("seq") || !record["seq"].is_number_integer()) break;
    if (record.contains("items") && record["items"].is_object()) {
      std::map<std::string, std::string, std::less<>> items;
      for (const auto& [key, value] : record["items"].items()) {
        if (value.is_string()) items[key] = value.get<std::string>();
      }
      items_ = std::move(items);
    } else if (auto next = applied(items_, record.value("ops", Json()))) {
      items_ = std::move(*next);
    } else {
      break;
    }
    seq_ = record["seq"].get<int64_t>();
    kept_ = true;
  }
  in.close();
  rewrite();
}

StorageMirror::~StorageMirror() = default;

std::string StorageMirror::snapshot_json() const {
  if (!kept_) return "null";
  return Json{{"seq", seq_}, {"items", items_json(items_)}}.dump();
}

bool StorageMirror::apply(std::string_view batch) {
  const Json record = Json::parse(batch, nullptr, false);
  if (record.is_discarded() || !record.is_object() || !record.contains("seq") || !record["seq"].is_number_integer()) return false;
  if (record.contains("items")) {
    if (!record["items"].is_object()) return false;
    std::map<std::string, std::string, std::less<>> items;
    for (const auto& [key, value] : record["items"].items()) {
      if (!value.is_string()) return false;
      items[key] = value.get<std::string>();
    }
    items_ = std::move(items);
  } else {
    auto next = applied(items_, record.value("ops", Json()));
    if (!next) return false;
    items_ = std::move(*next);
  }
  seq_ = record["seq"].get<int64_t>();
  kept_ = true;
  if (journal_ && journal_->size > kRewriteAbove) {
    rewrite();
  } else {
    append(record.dump() + "\n");
  }
  return true;
}

void StorageMirror::append(const std::string& line) {
  if (!journal_ || journal_->fd < 0) return;
  if (!write_all(journal_->fd, line)) return;
  journal_->size += static_cast<off_t>(line.size());
  // The page goes on at once; the flush of the batches of that moment follows on the pool.
  if (journal_->sync_queued.exchange(true)) return;
  runtime::post_blocking([journal = journal_] {
    journal->sync_queued = false;
    ::fdatasync(journal->fd);
  });
}

// Replaces the journal with the whole content through the program's one replacement rule, so a
// cut at any moment leaves the old journal or the new one.
void StorageMirror::rewrite() {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  const std::string line = kept_ ? Json{{"seq", seq_}, {"items", items_json(items_)}}.dump() + "\n" : std::string();
  if (!tarvel::platform::replace_file(file_, line, 0600)) {
    // The old journal stays valid: later batches go on being appended to it.
    if (!journal_) {
      journal_ = std::make_shared<Journal>();
      journal_->fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    return;
  }
  auto journal = std::make_shared<Journal>();
  journal->fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  journal->size = static_cast<off_t>(line.size());
  journal_ = std::move(journal);
}

}  // namespace shell
