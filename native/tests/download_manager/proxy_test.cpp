// HTTPS downloads through a proxy: a CONNECT proxy and a TLS server, both on loopback.
#include <openssl/ssl.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>

#include "download_fixture.h"
#include "download_manager/download_manager.h"

namespace {

namespace fs = std::filesystem;
using tarvel::download_manager::download_file;
using tarvel::testing::DownloadFixture;
using tarvel::testing::entries;
using tarvel::testing::LoopbackServer;
using tarvel::testing::pattern;
using tarvel::testing::read_file;

// A listening loopback socket whose connections each get a thread; stops at destruction.
class Listener {
 public:
  using Serve = std::function<void(int socket)>;
  // The constructor returns with the socket already listening, so a client may connect at once
  // even if the acceptor thread has not run yet: the connection waits in the backlog.
  explicit Listener(Serve serve) : serve_(std::move(serve)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves the port at 0, which makes the kernel pick a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_, 16);
    // The kernel's choice has to be read back, since address still holds port 0 after bind.
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // This thread alone adds to connections_ while it runs, so the vector needs no lock.
    acceptor_ = std::thread([this] {
      for (;;) {
        const int connection = ::accept(socket_, nullptr, nullptr);
        if (connection < 0) return;
        connections_.emplace_back([this, connection] {
          serve_(connection);
          ::close(connection);
        });
      }
    });
  }
  // The order matters. Shutting the socket down makes the blocked accept fail, which ends the
  // acceptor; once that is joined, connections_ can no longer grow and can be walked. Joining the
  // connections waits for each serve_ call to return, so a serve function has to end by itself
  // when its peer closes.
  ~Listener() {
    ::shutdown(socket_, SHUT_RDWR);
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(socket_);
  }
  int port() const { return port_; }

 private:
  Serve serve_;
  int socket_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// Reads one byte at a time so that nothing after the blank line is taken from the socket: in a
// tunnel, the bytes that follow belong to the TLS handshake and must be left for relay. If the
// peer closes early, the part read so far is returned.
std::string read_head(int socket) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(socket, &c, 1, 0) == 1) head += c;
  return head;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    if (::poll(fds, 2, -1) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // A hang-up or an error is read like data: recv then gives 0 or -1, which ends the relay.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      // With two entries, 1 - i is the other side: bytes from fds[0] go to fds[1] and the reverse.
      LoopbackServer::send_all(fds[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)));
    }
  }
}

// A tunnelling proxy: answers CONNECT with 200 and relays, or refuses every request with 407.
class ConnectProxy {
 public:
  explicit ConnectProxy(bool refuse)
      : listener_([this, refuse](int client) {
          const std::string head = read_head(client);
          {
            // Each connection runs on its own thread while the test may be reading the list.
            std::lock_guard lock(mutex_);
            request_lines_.push_back(head.substr(0, head.find("\r\n")));
          }
          // The request line is recorded before this choice, so a refused CONNECT can be checked
          // like an accepted one.
          if (refuse) {
            LoopbackServer::send_all(client,
                                     "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     "Proxy-Authenticate: Basic realm=\"office\"\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
          }
          const auto colon = head.find(':');
          const int port = std::atoi(head.c_str() + colon + 1);
          const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          address.sin_port = htons(static_cast<uint16_t>(port));
          // The 200 is sent after the upstream connection stands, because the client starts its
          // handshake as soon as it sees it.
          if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            LoopbackServer::send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
            relay(client, upstream);
          }
          ::close(upstream);
        }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  std::vector<std::string> request_lines() {
    std::lock_guard lock(mutex_);
    return request_lines_;
  }

 private:
  // Declared before listener_, so the mutex and the list exist before the first connection thread
  // can start and outlive the last one, which the listener's destructor joins.
  std::mutex mutex_;
  std::vector<std::string> request_lines_;
  Listener listener_;
};

// An HTTPS server for 127.0.0.1 answering every request with 200 and `body`.
class TlsServer {
 public:
  TlsServer(const fs::path& certificate, const fs::path& key, std::string body)
      : context_(SSL_CTX_new(TLS_server_method())),
        body_(std::move(body)),
        listener_([this](int socket) { serve(socket); }) {
    SSL_CTX_use_certificate_file(context_, certificate.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
  }
  ~TlsServer() { SSL_CTX_free(context_); }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

 private:
  void serve(int socket) {
    SSL* tls = SSL_new(context_);
    SSL_set_fd(tls, socket);
    if (SSL_accept(tls) == 1) {
      std::string head;
      char buffer[4096];
      // A request may arrive in several TLS records, so reading goes on until the blank line that
      // ends the head.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(tls, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string answer = tarvel::testing::http_response(200, body_);
      SSL_write(tls, answer.data(), static_cast<int>(answer.size()));
      // Sends the TLS closing alert, which tells the client that the stream ended on purpose and
      // was not cut off.
      SSL_shutdown(tls);
    }
    // Freeing the session leaves the descriptor open, as SSL_set_fd does not take ownership; the
    // Listener closes it.
    SSL_free(tls);
  }

  SSL_CTX* context_;
  std::string body_;
  Listener listener_;
};

class ProxiedDownload : public DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                                "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                                "-keyout '" + key_.string() + "' -out '" + certificate_.string() +
                                "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // A self-signed certificate is its own issuer, so the same file serves as the CA file that
    // lets the client verify the server.
    tarvel::download_manager::testing::set_ca_file(certificate_.string());
    server_ = std::make_unique<TlsServer>(certificate_, key_, pattern(200000));
  }
  void TearDown() override {
    tarvel::download_manager::testing::set_ca_file("");
    DownloadFixture::TearDown();
  }

  // These initialisers use root_, which the base class has already built by then.
  fs::path certificate_ = root_ / "server.pem";
  fs::path key_ = root_ / "server.key";
  std::unique_ptr<TlsServer> server_;
};

TEST_F(ProxiedDownload, HttpsGoesThroughTheTunnelAndARefusalSaysSo) {
  struct Case {
    std::string label;
    bool refuse;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"tunnel", false, ""},
      {"407", true, "fetch failed: the proxy refused the tunnel: HTTP 407 Proxy Authentication Required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectProxy proxy(c.refuse);
    // Every case has a proxy on a port of its own, so the variable is set anew each time.
    env_.set("https_proxy", proxy.url());
    const fs::path folder = root_ / c.label;
    fs::create_directory(folder);

    auto saved = download_file(server_->url("/kick.wav"), "kick.wav", folder.string());

    // Cutting the fixed prefix off the bare address leaves the digits of the port.
    const std::string port = server_->url("").substr(std::string("https://127.0.0.1:").size());
    // Comparing the whole list also proves that one download makes a single CONNECT, even when it
    // is refused.
    EXPECT_EQ(proxy.request_lines(),
              std::vector<std::string>{"CONNECT 127.0.0.1:" + port + " HTTP/1.1"});
    if (c.error.empty()) {
      ASSERT_TRUE(saved.ok()) << saved.error();
      EXPECT_EQ(read_file(folder / "kick.wav"), pattern(200000));
    } else {
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error().substr(0, c.error.size()), c.error);
      // A refused tunnel must not leave an empty or partial file behind.
      EXPECT_TRUE(entries(folder).empty());
    }
  }
}

}  // namespace
