// The fetch-and-write road of both download commands, over libcurl.
#include <curl/curl.h>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "download_manager/download_manager.h"
#include "common/stall_rule.h"
#include "download_manager/testing.h"
#include "platform/platform.h"
#include "platform/replace_file.h"
#include "platform/temp_files.h"

namespace tarvel::download_manager {
namespace {

namespace fs = std::filesystem;

std::mutex g_ca_mutex;
std::string g_ca_file;

struct ReasonPhrase {
  long code;
  const char* text;
};

// The reason phrases of the IANA HTTP status code registry.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
    {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {421, "Misdirected Request"},
    {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"},
    {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
};

std::string status_error(long code) {
  const char* reason = "<unknown status code>";
  for (const auto& phrase : kReasonPhrases) {
    if (phrase.code == code) reason = phrase.text;
  }
  return "HTTP " + std::to_string(code) + " " + reason;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(char* text) const { curl_free(text); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  CurlPtr<char> owned(text);
  return text;
}

// The address as error texts show it: without the user name and password.
std::string shown_url(CURLU* url) {
  CurlPtr<CURLU> copy(curl_url_dup(url));
  if (!copy) return {};
  curl_url_set(copy.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_PASSWORD, nullptr, 0);
  return url_part(copy.get(), CURLUPART_URL);
}

// One download in progress: the body goes to a temporary file beside the target.
struct Transfer {
  CURL* curl = nullptr;
  fs::path target;
  std::optional<platform::ReplacementFile> file;
  bool block_has_location = false;
  bool final_headers = false;  // the response that ends the redirects has sent all its headers
  long status = 0;
  bool status_rejected = false;
  std::string write_error;  // why the body could not be written, or the target not replaced
  stall_rule::Watch stall;

  bool open_temp() {
    auto made = platform::ReplacementFile::create(target);
    if (!made) {
      write_error = made.error();
      return false;
    }
    file.emplace(std::move(made).value());
    return true;
  }

  bool write_all(const char* data, std::size_t size) {
    Status written = file->append(std::string_view(data, size));
    if (!written) write_error = written.error();
    return static_cast<bool>(written);
  }

  // Puts the body on the disk under the target's name; false with write_error on failure.
  bool commit() {
    if (!file && !open_temp()) return false;
    // A file made read-only while the body arrived stays as it is too.
    if (auto still = platform::replacement_target(target); !still) {
      write_error = still.error();
      return false;
    }
    Status committed = file->commit();
    if (!committed) write_error = committed.error();
    return static_cast<bool>(committed);
  }
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Watches the header blocks so the final status is known before any body byte is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer.block_has_location = false;
    transfer.final_headers = false;
  } else if (starts_with_nocase(line, "location:")) {
    transfer.block_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &code);
    const bool interim = code >= 100 && code < 200;
    const bool followed = code >= 300 && code < 400 && transfer.block_has_location;
    if (interim || followed) return length;
    transfer.final_headers = true;
    transfer.status = code;
    if (code < 200 || code > 299) {
      transfer.status_rejected = true;
      return 0;  // ends the transfer: the body is not read
    }
    if (!transfer.file && !transfer.open_temp()) return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.file && !transfer.open_temp()) return 0;
  return transfer.write_all(data, length) ? length : 0;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// HTTP clients between transfers. Each keeps its open connections and its address cache, so the
// files of a pack, one after another from the same host, are fetched without a new connection
// each. A client serves one transfer at a time.
class ClientPool {
 public:
  CurlPtr<CURL> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CurlPtr<CURL> client = std::move(idle_.back());
        idle_.pop_back();
        return client;
      }
    }
    return CurlPtr<CURL>(curl_easy_init());
  }

  // Its options go at once: they point into the finished transfer's own data.
  void give_back(CurlPtr<CURL> client) {
    curl_easy_reset(client.get());
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(client));
  }

 private:
  // More than the page's transfers at once; a client beyond it is closed with its connections.
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex mutex_;
  std::vector<CurlPtr<CURL>> idle_;
};

// Never destroyed: a detached worker may still be fetching while the program ends.
ClientPool& clients() {
  static ClientPool* const pool = new ClientPool;
  return *pool;
}

// A client taken from the pool for one transfer, handed back after it.
class PooledClient {
 public:
  PooledClient() : client_(clients().take()) {}
  ~PooledClient() {
    if (client_) clients().give_back(std::move(client_));
  }
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;
  CURL* get() const { return client_.get(); }
  explicit operator bool() const { return client_ != nullptr; }

 private:
  CurlPtr<CURL> client_;
};

}  // namespace

namespace testing {
void set_stall_timeout(std::chrono::seconds limit) { stall_rule::set_span(limit); }
void set_ca_file(const std::string& file) {
  std::lock_guard lock(g_ca_mutex);
  g_ca_file = file;
}
}  // namespace testing

Status fetch_to_file(const std::string& url, const fs::path& path) {
  init_curl_once();
  if (platform::holds_nul(path)) return make_error("write failed: " + std::string(platform::kNulInPath));

  // The address must be absolute, with a host, and http or https; nothing is sent otherwise.
  CurlPtr<CURLU> address(curl_url());
  if (!address) return make_error("fetch failed: out of memory");
  if (CURLUcode parsed = curl_url_set(address.get(), CURLUPART_URL, url.c_str(), 0)) {
    const std::string reason = url.find("://") == std::string::npos
                                   ? "relative address without a scheme"
                                   : curl_url_strerror(parsed);
    return make_error("fetch failed: invalid address: " + reason);
  }
  const std::string scheme = url_part(address.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return make_error("fetch failed: invalid address: scheme " + scheme +
                      " is neither http nor https (" + shown_url(address.get()) + ")");
  }
  if (url_part(address.get(), CURLUPART_HOST).empty()) {
    return make_error("fetch failed: invalid address: no host (" + shown_url(address.get()) + ")");
  }

  const PooledClient curl;
  if (!curl) return make_error("fetch failed: could not create the HTTP client");
  // Replaces curl's own Accept header; curl sends no user agent, encoding or cookie header.
  CurlPtr<curl_slist> headers(curl_slist_append(nullptr, "accept: */*"));
  char error_buffer[CURL_ERROR_SIZE] = "";

  // A link at the name is written through; a file the user made read-only is never replaced.
  auto target = platform::replacement_target(path);
  if (!target) return make_error("write failed: " + target.error());
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.target = std::move(target).value();
  // What killed transfers and tag writes left in this folder goes before a new one begins.
  platform::remove_leftover_temps(transfer.target.parent_path());

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_CURLU, address.get());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The proxy's answer to a tunnel request is no answer of the server: only the server's own
  // header blocks reach on_header.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  stall_rule::apply(handle, transfer.stall);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  {
    std::lock_guard lock(g_ca_mutex);
    if (!g_ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, g_ca_file.c_str());
  }
  const CURLcode code = curl_easy_perform(handle);

  if (!transfer.write_error.empty()) return make_error("write failed: " + transfer.write_error);
  if (transfer.status_rejected) return make_error(status_error(transfer.status));
  if (code != CURLE_OK && !transfer.final_headers) {
    long tunnel = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (tunnel >= 300) {
      return make_error("fetch failed: the proxy refused the tunnel: " + status_error(tunnel) +
                        " (" + shown_url(address.get()) + ")");
    }
  }
  if (code != CURLE_OK) {
    std::string cause = stall_rule::cause(code, transfer.stall, error_buffer);
    cause += " (" + shown_url(address.get()) + ")";
    return make_error((transfer.final_headers ? "read bytes failed: " : "fetch failed: ") + cause);
  }
  if (!transfer.final_headers) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return make_error(status_error(status));
  }
  if (!transfer.commit()) return make_error("write failed: " + transfer.write_error);
  return {};
}

}  // namespace tarvel::download_manager
