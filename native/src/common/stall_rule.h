// The rule that ends a stalled HTTP transfer, one for every libcurl transfer of the program (the
// file downloads and the updater): no byte for the whole span ends it, and so does a connection
// that takes that long to open.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>

namespace tarvel::stall_rule {

inline std::atomic<long> g_span_seconds{60};

// The span a transfer may go without receiving a byte: 60 s unless a test or a test build
// shortens it.
inline std::chrono::seconds span() { return std::chrono::seconds(g_span_seconds.load()); }
inline void set_span(std::chrono::seconds span) { g_span_seconds = span.count(); }

inline void apply(CURL* handle) {
  const long seconds = g_span_seconds.load();
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, seconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, seconds);
}

}  // namespace tarvel::stall_rule
