// The scene of the download tests: a loopback server with a fixed set of routes, a scratch
// folder that is home, config home, temporary folder and working folder at once, and no proxy.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "download_manager/testing.h"
#include "loopback_server.h"
#include "platform/test_support.h"

namespace tarvel::testing {

inline std::string pattern(int size) {
  std::string body;
  for (int i = 0; i < size; ++i) body += static_cast<char>('a' + i % 26);
  return body;
}

// Routes:
//   /body/N        200 with N bytes of a repeating pattern
//   /status/N      status N with a small body that must never be written
//   /redirect/N    N redirects in a row, then 200 "landed"
//   /cut           200 promising 1000 bytes, sending 10, then closing
//   /stall-head    reads the request and sends nothing
//   /stall-body    200 promising 1000 bytes, sending 1, then nothing
//   /slow          200 "slow body" after 300 ms
inline void route(const Request& request, int socket, LoopbackServer& server) {
  std::string path = request.target;
  if (path.rfind("http://", 0) == 0) path = path.substr(path.find('/', 7));  // proxy form
  path = path.substr(0, path.find('?'));
  auto number = [&](const std::string& prefix) { return std::stoi(path.substr(prefix.size())); };
  if (path.rfind("/body/", 0) == 0) {
    LoopbackServer::send_all(socket, http_response(200, pattern(number("/body/"))));
  } else if (path.rfind("/status/", 0) == 0) {
    LoopbackServer::send_all(socket, http_response(number("/status/"), "must not be written"));
  } else if (path.rfind("/redirect/", 0) == 0) {
    const int left = number("/redirect/");
    LoopbackServer::send_all(socket, left == 0 ? http_response(200, "landed")
                                               : http_response(302, "", "Location: /redirect/" +
                                                                            std::to_string(left - 1) +
                                                                            "\r\n"));
  } else if (path == "/cut") {
    LoopbackServer::send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
  } else if (path == "/stall-body") {
    // One byte only: the stall check looks at the rate of the last seconds.
    LoopbackServer::send_all(socket, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0");
    server.hold();
  } else if (path == "/stall-head") {
    server.hold();
  } else if (path == "/slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    LoopbackServer::send_all(socket, http_response(200, "slow body"));
  } else {
    LoopbackServer::send_all(socket, http_response(404, "no route"));
  }
}

class DownloadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      env_.set(name, std::nullopt);
    }
    for (const char* folder : {"home", "config", "tmp", "cwd"}) {
      std::filesystem::create_directory(root_ / folder);
    }
    env_.set("HOME", (root_ / "home").string())
        .set("XDG_CONFIG_HOME", (root_ / "config").string())
        .set("TMPDIR", (root_ / "tmp").string());
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_ / "cwd");
    download_manager::testing::set_stall_timeout(std::chrono::seconds(1));
  }
  void TearDown() override {
    download_manager::testing::set_stall_timeout(std::chrono::seconds(60));
    std::filesystem::current_path(old_cwd_);
  }

  std::size_t request_count() { return server_.requests().size(); }

  TempFolder root_;
  ScopedEnv env_;
  std::filesystem::path old_cwd_;
  LoopbackServer server_{route};
};

}  // namespace tarvel::testing
