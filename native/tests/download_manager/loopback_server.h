// A small HTTP/1.1 server on a loopback port for the download tests. Each connection carries one
// request; the handler writes whatever bytes it likes (a whole response, a cut one, or nothing).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvel::testing {

struct Request {
  std::string method;
  std::string target;
  // Order and duplicates are kept as received, so a test can check exactly which header lines
  // arrived.
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order

  std::vector<std::string> header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
  }
  // Matches against names already in lower case, so pass "range", not "Range". The first match
  // wins, and an absent header gives the same empty string as one with an empty value.
  std::string header(const std::string& name) const {
    for (const auto& header : headers) {
      if (header.first == name) return header.second;
    }
    return {};
  }
};

// A complete response with a Content-Length and "Connection: close".
inline std::string http_response(int status, const std::string& body,
                                 const std::string& extra_headers = "") {
  // The blank line follows extra_headers directly, so each header passed there must end with its
  // own "\r\n".
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// One thread accepts connections and each connection gets its own thread, so handlers can run at
// the same time. mutex_ guards what those threads share with the test: the recorded requests, the
// connection list and the stop flag.
class LoopbackServer {
 public:
  // Writes the answer to `socket`; the connection is closed when it returns.
  using Handler = std::function<void(const Request&, int socket, LoopbackServer&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    // sin_port was left at zero, so the system picked a free port at bind; it is read back here
    // for url().
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses listener_ at once.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    {
      // Setting the flag under the mutex keeps a handler in hold() from missing the wake-up
      // between its check and its wait.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // The acceptor must end first: after that nothing adds to connections_, so the loop below can
    // walk it without the lock.
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // For handlers that play a peer which stops sending: waits until the server is stopped.
  void hold() {
    std::unique_lock lock(mutex_);
    stop_.wait(lock, [this] { return stopping_; });
  }

  static void send_all(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would end the test process. send may take only part of the bytes, hence the loop.
      const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

 private:
  void accept_loop() {
    for (;;) {
      const int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) return;
      std::lock_guard lock(mutex_);
      // A connection can still be accepted after the destructor set the flag; it is closed without
      // a thread.
      if (stopping_) {
        ::close(socket);
        return;
      }
      connections_.emplace_back([this, socket] { serve(socket); });
    }
  }

  void serve(int socket) {
    std::string head;
    char buffer[4096];
    // The whole head is searched each time because the blank line may be split across two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(socket);
        return;
      }
      head.append(buffer, static_cast<std::size_t>(n));
    }
    Request request = parse(head.substr(0, head.find("\r\n\r\n")));
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so a client that has its answer finds its request in
      // requests().
      requests_.push_back(request);
    }
    handler_(request, socket, *this);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
  }

  static Request parse(const std::string& head) {
    Request request;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t space = first.find(' ');
    request.method = first.substr(0, space);
    // For "GET /body/300000 HTTP/1.1" the spaces are at 3 and 16, giving 12 characters from index
    // 4.
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    // The head was cut before its blank line, so the last header has no "\r\n"; line_end becomes
    // npos there and ends the loop.
    while (line_end != std::string::npos && line_end < head.size()) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos
                                                                                : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      std::string value = line.substr(colon + 1);
      // A value of spaces only gives npos, which erases all of it.
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(name, value);
    }
    return request;
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::vector<Request> requests_;
};

}  // namespace tarvel::testing
