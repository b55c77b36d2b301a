// The updater's HTTP GET over libcurl: the stall rule of every transfer, and a bound on how much
// of an answer is read.
#include <curl/curl.h>

#include <limits>

#include "updater.h"

namespace shell::updater {
namespace {

// Makes the function the updater fetches with: each call runs one blocking libcurl transfer and
// returns the status and body, or an error text. libcurl hands the body in pieces to append, which
// collects them through a Reading that points into the answer being built. The size bound is
// applied to the announced length and again to the bytes that arrive, while the stall rule ends a
// transfer through the Watch made for that call.
struct Reading {
  std::string* body;
  size_t max_bytes;
  bool over = false;
};

size_t append(char* data, size_t size, size_t count, void* out) {
  auto* reading = static_cast<Reading*>(out);
  const size_t bytes = size * count;
  // The body never grows past max_bytes, so the subtraction cannot wrap. With a bound of 100 and
  // 90 bytes held, a piece of 10 is taken and one of 11 ends the transfer.
  if (bytes > reading->max_bytes - reading->body->size()) {
    // Returning less than was given ends the transfer: nothing more is read.
    reading->over = true;
    return 0;
  }
  reading->body->append(data, bytes);
  return bytes;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

std::string size_text(size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

HttpGet curl_get(std::string user_agent, tarvel::stall_rule::Limits limits) {
  // A function-local static is set up once, on the first call and even with several threads, so
  // libcurl's global state exists before any handle is made.
  static CurlGlobal global;
  return [user_agent = std::move(user_agent), limits](
             const std::string& url, size_t max_bytes) -> tarvel::Result<HttpAnswer> {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return tarvel::make_error("fetch failed: libcurl could not start");
    HttpAnswer answer;
    Reading reading{&answer.body, max_bytes};
    tarvel::stall_rule::Watch stall(limits);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // An announced length over the bound is refused before the body.
    if (max_bytes < static_cast<size_t>(std::numeric_limits<curl_off_t>::max())) {
      curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    }
    tarvel::stall_rule::apply(curl.get(), stall);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reading);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    if (const CURLcode code = curl_easy_perform(curl.get()); code != CURLE_OK) {
      // A short return from append reaches this point as a general write error, so the flag is
      // what tells an oversized answer from other failures.
      if (reading.over || code == CURLE_FILESIZE_EXCEEDED) {
        return tarvel::make_error("fetch failed: the answer is larger than " + size_text(max_bytes));
      }
      return tarvel::make_error("fetch failed: " + tarvel::stall_rule::cause(code, stall, error));
    }
    // An HTTP error status is still a successful fetch here; judging the status is left to the
    // caller.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
  };
}

}  // namespace shell::updater
