// The rule that ends an HTTP transfer making no real progress, one for every libcurl transfer of
// the program (the file downloads and the updater): fewer bytes than `min_bytes_per_second` times
// the window in any span of the window ends it, and so does a connection that takes that long to
// open. Under 1 KiB/s for 60 s ends a transfer; a steady slow line far above that goes on.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tarvel::stall_rule {

struct Limits {
  std::chrono::seconds window{60};
  uint64_t min_bytes_per_second = 1024;
};

inline std::atomic<long> g_span_seconds{60};

// The limits of the file downloads: a 60 s window unless a test shortens it.
inline Limits limits() { return {std::chrono::seconds(g_span_seconds.load()), 1024}; }
inline void set_span(std::chrono::seconds span) { g_span_seconds = span.count(); }

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Watches one transfer's progress against the limits.
class Watch {
 public:
  explicit Watch(Limits limits = stall_rule::limits(), Clock clock = std::chrono::steady_clock::now)
      : limits_(limits), clock_(std::move(clock)) {}

  // Told the bytes received so far; false once the transfer has stalled (and from then on).
  bool progress(uint64_t received) {
    if (stalled_) return false;
    const auto now = clock_();
    if (!started_) {
      started_ = true;
      mark_time_ = now;
      mark_bytes_ = received;
    }
    const uint64_t needed = limits_.min_bytes_per_second * limits_.window.count();
    if (received - mark_bytes_ >= needed) {
      mark_time_ = now;
      mark_bytes_ = received;
    } else if (now - mark_time_ >= limits_.window) {
      stalled_ = true;
    }
    return !stalled_;
  }

  bool stalled() const { return stalled_; }
  std::chrono::seconds window() const { return limits_.window; }

  // Why the watch ended the transfer.
  std::string cause() const {
    return "the transfer made no progress: under " + rate_text() + " for " +
           std::to_string(limits_.window.count()) + " s";
  }

 private:
  std::string rate_text() const {
    const uint64_t rate = limits_.min_bytes_per_second;
    return rate % 1024 == 0 ? std::to_string(rate / 1024) + " KiB/s" : std::to_string(rate) + " B/s";
  }

  Limits limits_;
  Clock clock_;
  bool started_ = false;
  bool stalled_ = false;
  std::chrono::steady_clock::time_point mark_time_{};
  uint64_t mark_bytes_ = 0;
};

// Puts `watch` on the transfer `handle`; the watch must outlive the transfer.
inline void apply(CURL* handle, Watch& watch) {
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(watch.window().count()));
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION,
                   +[](void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) -> int {
                     return static_cast<Watch*>(data)->progress(static_cast<uint64_t>(received)) ? 0 : 1;
                   });
}

// The cause of a failed transfer: the watch's when it ended it, else libcurl's.
inline std::string cause(CURLcode code, const Watch& watch, const char* error_buffer) {
  if (watch.stalled()) return watch.cause();
  return error_buffer && error_buffer[0] ? error_buffer : curl_easy_strerror(code);
}

}  // namespace tarvel::stall_rule
