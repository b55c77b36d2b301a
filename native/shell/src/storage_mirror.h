// A copy of the app page's local storage that reaches the disk as soon as the page changes it.
// The web engine writes local storage to its own files seconds to a minute late, so a killed
// program would start again with what the page stored long before; the page's script takes this
// copy back at the first page of the next run when it is the newer one.
//
// The file is a journal of JSON lines: a line with "items" holds the whole content, a line with
// "ops" the changes of one batch. Each batch is appended with one write and flushed on the
// blocking pool; a line a kill cut short is ignored. A start rewrites the journal as one line.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

class StorageMirror {
 public:
  // Reads what an earlier run kept at `file` and rewrites it as one line.
  explicit StorageMirror(std::filesystem::path file);
  ~StorageMirror();
  StorageMirror(const StorageMirror&) = delete;
  StorageMirror& operator=(const StorageMirror&) = delete;

  // What the page's script takes back: {"seq":N,"items":{key:value}}, or "null" when nothing was
  // kept.
  std::string snapshot_json() const;

  // Takes one batch from the page and appends it to the file: {"seq":N,"items":{...}} replaces the
  // whole content; {"seq":N,"ops":[...]} changes it, each op being [key] (removed), [key, value]
  // (set) or [key, at, cut, text] (in the old value, `cut` UTF-16 code units from `at` on become
  // `text`). False, and nothing changed, for anything else.
  bool apply(std::string_view batch);

  // The content as it stands; for tests.
  const std::map<std::string, std::string, std::less<>>& items() const { return items_; }
  int64_t seq() const { return seq_; }

 private:
  struct Journal;
  void append(const std::string& line);
  void rewrite();

  std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> items_;
  int64_t seq_ = 0;
  bool kept_ = false;
  std::shared_ptr<Journal> journal_;
};

}  // namespace shell
