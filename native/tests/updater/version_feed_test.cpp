// Versions, the feed's address and the feed's answer.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <optional>
#include <thread>

#include "download_manager/loopback_server.h"
#include "updater.h"

namespace shell::updater {
namespace {

struct Ordered {
  const char* older;
  const char* newer;
};

class VersionOrder : public ::testing::TestWithParam<Ordered> {};

TEST_P(VersionOrder, OlderComparesBelowNewer) {
  const auto older = parse_semver(GetParam().older), newer = parse_semver(GetParam().newer);
  ASSERT_TRUE(older && newer);
  // Only the sign of the result counts. Both directions are checked, so a comparison that answers
  // the same sign whatever the order of its arguments fails.
  EXPECT_LT(compare(*older, *newer), 0);
  EXPECT_GT(compare(*newer, *older), 0);
  EXPECT_EQ(compare(*newer, *newer), 0);
}

// The pairs follow semver precedence. Numbers compare as numbers (0.9.0 below 0.10.0, beta.2 below
// beta.11), a pre-release is below its release, a shorter list of identifiers is below the longer
// one it begins, and a numeric identifier is below a textual one. The last pair has a major number
// of 2^32, which a 32-bit field would wrap to 0 and so sort below 0.1.0.
INSTANTIATE_TEST_SUITE_P(Table, VersionOrder, ::testing::Values(
    Ordered{"0.1.0", "0.1.1"}, Ordered{"0.1.9", "0.2.0"}, Ordered{"0.9.0", "0.10.0"},
    Ordered{"1.9.9", "2.0.0"}, Ordered{"1.0.0-rc.1", "1.0.0"}, Ordered{"1.0.0-alpha", "1.0.0-alpha.1"},
    Ordered{"1.0.0-alpha.1", "1.0.0-alpha.beta"}, Ordered{"1.0.0-beta.2", "1.0.0-beta.11"},
    Ordered{"1.0.0-beta", "1.0.0-rc"}, Ordered{"0.1.0", "4294967296.0.0"}));

TEST(Version, ALeadingVAndBuildMetadataDoNotCount) {
  for (const char* same : {"v0.2.0", "0.2.0+linux.7", "V0.2.0+b"}) {
    const auto parsed = parse_semver(same);
    ASSERT_TRUE(parsed) << same;
    EXPECT_EQ(compare(*parsed, *parse_semver("0.2.0")), 0) << same;
  }
}

TEST(Version, RefusesWhatIsNotAVersion) {
  // Besides missing or extra parts, the list holds leading zeros (01.0.0, 1.0.0-01), empty
  // identifiers (a..b, a bare - or +), a trailing blank and a number too large for 64 bits, which
  // must be refused and not wrapped.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01",
                           "1.0.0-a..b", "1.0.0+", "-1.0.0", "1.0.0 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

TEST(FeedAddress, FillsTheThreePlaceholders) {
  EXPECT_EQ(feed_address("https://api.example/api/v1/desktop/updates/{{target}}/{{arch}}/{{current_version}}",
                         "linux", "x86_64", "0.1.0"),
            "https://api.example/api/v1/desktop/updates/linux/x86_64/0.1.0");
  EXPECT_EQ(target_name(), "linux");
}

const std::string kOffer =
    R"({"version":"0.2.0","notes":"Быстрее поиск","pub_date":"2026-01-01T00:00:00Z",)"
    R"("url":"http://127.0.0.1/p","signature":"sig"})";

// One answer of the feed, with the running version it is compared to.
struct FeedCase {
  const char* name;
  long status;
  std::string body;
  const char* current;
  const char* expected;  // "none", "offer" or the error text
};

class Feed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(Feed, Reads) {
  const FeedCase& c = GetParam();
  const auto read = read_feed(c.status, c.body, c.current);
  const std::string expected = c.expected;
  // "none" and "offer" are both successes: the result holds an optional release, empty when there
  // is nothing to install. Other texts are compared with the error word for word.
  if (expected == "none" || expected == "offer") {
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().has_value(), expected == "offer");
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), expected);
  }
}

// An offer needs a version strictly above the running one, so 0.2.0 is offered to 0.2.0-beta.3 but
// not to 0.2.0. The last case shows the order of the checks: 0.0.9 is below 0.1.0 and ends as
// "none" although url and signature are absent, while the same gap in a newer version is an error.
// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, Feed, ::testing::Values(
    FeedCase{"NoContent", 204, "", "0.1.0", "none"},
    FeedCase{"Newer", 200, kOffer, "0.1.0", "offer"},
    FeedCase{"Same", 200, kOffer, "0.2.0", "none"},
    FeedCase{"ReleaseOfRunningPreRelease", 200, kOffer, "0.2.0-beta.3", "offer"},
    FeedCase{"OlderThanRunning", 200, kOffer, "1.0.0", "none"},
    FeedCase{"NotesAbsentOrNull", 200, R"({"version":"0.2.0","notes":null,"url":"u","signature":"s"})", "0.1.0", "offer"},
    FeedCase{"ServerError", 500, "oops", "0.1.0", "the update feed answered HTTP 500"},
    FeedCase{"NotFound", 404, "", "0.1.0", "the update feed answered HTTP 404"},
    FeedCase{"NotJson", 200, "<html>", "0.1.0", "the update feed's answer is not a JSON object"},
    FeedCase{"NotAnObject", 200, "[]", "0.1.0", "the update feed's answer is not a JSON object"},
    FeedCase{"NoVersion", 200, R"({"url":"u","signature":"s"})", "0.1.0", "the update feed's answer has no version"},
    FeedCase{"NumberVersion", 200, R"({"version":2,"url":"u","signature":"s"})", "0.1.0", "the update feed's answer has no version"},
    FeedCase{"BadVersion", 200, R"({"version":"2.x","url":"u","signature":"s"})", "0.1.0", "the update feed's version 2.x is not a version"},
    FeedCase{"NoUrl", 200, R"({"version":"0.2.0","signature":"s"})", "0.1.0", "the update feed's answer has no url"},
    FeedCase{"EmptySignature", 200, R"({"version":"0.2.0","url":"u","signature":""})", "0.1.0", "the update feed's answer has no signature"},
    FeedCase{"OldWithoutPackage", 200, R"({"version":"0.0.9"})", "0.1.0", "none"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's cases register under "Table/Feed", so this plain test forms a suite of its own and
// does not clash with their fixture.
TEST(Feed, KeepsTheOfferedFields) {
  const auto read = read_feed(200, kOffer, "0.1.0");
  ASSERT_TRUE(read && read.value());
  const Release& release = *read.value();
  EXPECT_EQ(release.version, "0.2.0");
  EXPECT_EQ(release.notes, "Быстрее поиск");
  EXPECT_EQ(release.date, "2026-01-01T00:00:00Z");
  EXPECT_EQ(release.url, "http://127.0.0.1/p");
  EXPECT_EQ(release.signature, "sig");
  // Compared as parsed JSON, not as text, so the spacing of the answer does not matter.
  EXPECT_EQ(release.raw, Json::parse(kOffer));
}

Settings settings_for(std::vector<std::string> endpoints) {
  Settings settings;
  settings.endpoints = std::move(endpoints);
  settings.current_version = "0.1.0";
  return settings;
}

TEST(Check, AsksTheFilledInAddressAndAnswersTheHandle) {
  std::vector<std::string> asked;
  // The fake transport replaces the network. It keeps a reference to the list of addresses, which
  // is declared before the updater and so outlives it.
  Updater updater(settings_for({"http://feed/{{target}}/{{arch}}/{{current_version}}"}),
                  [&](const std::string& url, size_t) -> tarvel::Result<HttpAnswer> {
                    asked.push_back(url);
                    return HttpAnswer{200, kOffer};
                  });
  const auto first = updater.check();
  const auto second = updater.check();
  ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
  // Two equal entries: the second check asks the feed again instead of reusing the first answer.
  EXPECT_EQ(asked, std::vector<std::string>(2, "http://feed/linux/" + std::string(arch_name()) + "/0.1.0"));
  const Json& handle = first.value();
  EXPECT_EQ(handle.at("available"), true);
  EXPECT_EQ(handle.at("version"), "0.2.0");
  EXPECT_EQ(handle.at("currentVersion"), "0.1.0");
  EXPECT_EQ(handle.at("date"), "2026-01-01T00:00:00Z");
  EXPECT_EQ(handle.at("body"), "Быстрее поиск");
  EXPECT_EQ(handle.at("rawJson"), Json::parse(kOffer));
  // Each check hands out a handle of its own.
  EXPECT_NE(handle.at("rid"), second.value().at("rid"));
}

// A 204 is a success with a null value, which callers can tell from a failed check.
TEST(Check, NoNewerVersionIsNull) {
  Updater updater(settings_for({"http://feed"}),
                  [](const std::string&, size_t) -> tarvel::Result<HttpAnswer> { return HttpAnswer{204, ""}; });
  const auto answer = updater.check();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer.value().is_null());
}

TEST(Check, TriesTheNextEndpointAndReportsTheLastFailure) {
  std::vector<std::string> asked;
  const auto failing = [&](const std::string& url, size_t) -> tarvel::Result<HttpAnswer> {
    asked.push_back(url);
    // The first endpoint fails in the transport and the second with an HTTP status. Both kinds
    // move the check on to the next address, and the error of the last one, 502, is what the
    // caller sees.
    if (url == "http://a") return tarvel::make_error("fetch failed: Could not connect to server");
    return HttpAnswer{502, ""};
  };
  Updater updater(settings_for({"http://a", "http://b"}), failing);
  const auto answer = updater.check();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the update feed answered HTTP 502");
  EXPECT_EQ(asked, (std::vector<std::string>{"http://a", "http://b"}));
}

TEST(HttpGet, AnswersStatusAndBodyAndNamesTheCauseOfAFailure) {
  tarvel::testing::LoopbackServer server([](const tarvel::testing::Request& request, int socket, auto&) {
    if (request.target == "/none") {
      tarvel::testing::LoopbackServer::send_all(socket, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    } else if (request.target == "/moved") {
      tarvel::testing::LoopbackServer::send_all(socket, tarvel::testing::http_response(302, "", "Location: /feed\r\n"));
    } else {
      tarvel::testing::LoopbackServer::send_all(socket, tarvel::testing::http_response(200, "{\"a\":1}"));
    }
  });
  const HttpGet get = curl_get("test/0.1.0");
  const auto feed = get(server.url("/moved"), kFeedMaxBytes);
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed.value().status, 200);
  EXPECT_EQ(feed.value().body, "{\"a\":1}");
  // The last request is the one made after the redirect, so the user agent has to be sent on that
  // one as well.
  EXPECT_EQ(server.requests().back().header("user-agent"), "test/0.1.0");
  const auto none = get(server.url("/none"), kFeedMaxBytes);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.value().status, 204);

  // The test counts on nothing listening on port 1 of the loopback address, so the connection is
  // refused at once.
  const auto refused = get("http://127.0.0.1:1/feed", kFeedMaxBytes);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("fetch failed: ")) << refused.error();
  const auto other_scheme = get("file:///etc/passwd", kFeedMaxBytes);
  ASSERT_FALSE(other_scheme);
}

// The stall rule of every transfer, with a window of 1 s: a server that falls silent, before its
// answer or after the headers and a few bytes, or that drips its body far under the rate, ends the
// request with the rule's error.
struct Stall {
  const char* name;
  std::string sent;  // what the server sends before it falls silent or drips
  bool drips;        // then 16 bytes every 50 ms (320 B/s) of its long body
};

class Stalled : public ::testing::TestWithParam<Stall> {};

TEST_P(Stalled, TheRequestEndsWithAnError) {
  const Stall stall = GetParam();
  tarvel::testing::LoopbackServer server([&](const tarvel::testing::Request&, int socket, auto& self) {
    tarvel::testing::LoopbackServer::send_all(socket, stall.sent);
    if (!stall.drips) return self.hold();
    // Until the client hangs up: 320 B/s would bring the whole body in about 5 minutes.
    const std::string drop(16, 'x');
    // MSG_NOSIGNAL turns a write to a closed connection into an error that ends the loop; without
    // it SIGPIPE would end the whole test program.
    while (::send(socket, drop.data(), drop.size(), MSG_NOSIGNAL) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // The limits are a window of 1 s and 1024 bytes per second. The dripping server sends about 320
  // bytes per second, so data keeps arriving and a rule that waited only for complete silence
  // would not fire.
  const auto answer = curl_get("test/0.1.0", {std::chrono::seconds(1), 1024})(server.url("/pkg"), kPackageMaxBytes);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "fetch failed: the transfer made no progress: under 1 KiB/s for 1 s");
}

// Both answers with headers announce more than has been sent (1000 bytes against 3, 100000 against
// a slow drip), so the client has a reason to keep waiting and cannot take the answer as finished.
INSTANTIATE_TEST_SUITE_P(Table, Stalled, ::testing::Values(
    Stall{"BeforeTheAnswer", "", false},
    Stall{"AfterHeadersAndThreeBytes", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nELF", false},
    Stall{"DrippingItsBody", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer over the bound is refused and no more of it is read, whether it announces its length
// or streams without end.
struct Huge {
  const char* name;
  std::string head;
};

class HugeAnswer : public ::testing::TestWithParam<Huge> {};

TEST_P(HugeAnswer, IsRefusedWithoutReadingOn) {
  // Written by the server's handler while the test waits in the request, hence atomic. It is
  // declared before the server so that it outlives the handler that counts into it.
  std::atomic<uint64_t> sent = 0;
  // Held in an optional so that the server can be destroyed before the count is read.
  std::optional<tarvel::testing::LoopbackServer> server;
  server.emplace([&](const tarvel::testing::Request&, int socket, auto&) {
    tarvel::testing::LoopbackServer::send_all(socket, GetParam().head);
    const std::string block(64 * 1024, '{');
    // Sends without end and counts only what the socket accepted; the loop stops when a write
    // fails because the client has gone.
    for (ssize_t n; (n = ::send(socket, block.data(), block.size(), MSG_NOSIGNAL)) > 0;) sent += n;
  });
  const auto answer = curl_get("test/0.1.0")(server->url("/feed"), kFeedMaxBytes);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "fetch failed: the answer is larger than 1 MiB");
  // The server's writes end when the client hangs up, near the bound (socket buffers aside).
  server.reset();
  // The margin of 16 times the bound leaves room for data that sits in socket buffers unread. With
  // a bound of 1 MiB that is 16 MiB, far below the 512 MiB the first case announces.
  EXPECT_LT(sent.load(), 16u * kFeedMaxBytes);
}

// The first head announces 536870912 bytes, so the size is known before the body. The second has
// no length, and the client can find out only by counting what arrives.
INSTANTIATE_TEST_SUITE_P(Table, HugeAnswer, ::testing::Values(
    Huge{"Announced", "HTTP/1.1 200 OK\r\nContent-Length: 536870912\r\n\r\n"},
    Huge{"Streamed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shell::updater
