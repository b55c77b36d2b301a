#include <thread>

#include "common/log.h"
#include "download_fixture.h"
#include "download_manager/download_manager.h"

namespace {

namespace fs = std::filesystem;
using tarvel::download_manager::clear_temp_cache;
using tarvel::download_manager::download_to_temp;
using tarvel::download_manager::temp_samples_dir;
using tarvel::testing::entries;
using tarvel::testing::read_file;
using tarvel::testing::write_file;

class TempCache : public tarvel::testing::DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    tarvel::log::set_sink([this](tarvel::log::Level level, std::string_view line) {
      if (level == tarvel::log::Level::Info) lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    tarvel::log::set_sink(nullptr);
    DownloadFixture::TearDown();
  }
  fs::path cache() const { return root_ / "tmp" / "tarvel_samples"; }

  std::vector<std::string> lines_;
};

TEST_F(TempCache, FolderIsInTheTemporaryFolder) { EXPECT_EQ(temp_samples_dir(), cache()); }

TEST_F(TempCache, MissFetchesAndLogsOnceThenEveryNameOfTheSameEntryHits) {
  auto first = download_to_temp(server_.url("/body/26"), " Kick?.wav ", "42");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), (cache() / "Kick_.wav").string());
  EXPECT_EQ(read_file(first.value()), tarvel::testing::pattern(26));
  EXPECT_EQ(lines_, std::vector<std::string>{"[download_manager] cached 42 → \"" +
                                             first.value() + "\""});

  // Other urls (even invalid ones) and sample ids: the sanitised name alone finds the entry.
  for (const std::string name : {"Kick?.wav", "Kick*.wav", "\tKick|.wav\u3000"}) {
    auto again = download_to_temp("not an address", name, "7");
    ASSERT_TRUE(again.ok()) << name << ": " << again.error();
    EXPECT_EQ(again.value(), first.value());
  }
  EXPECT_EQ(request_count(), 1u);
  EXPECT_EQ(lines_.size(), 1u);
}

TEST_F(TempCache, LogLineRendersThePathWithEscapes) {
  auto cached = download_to_temp(server_.url("/body/1"), "a\tb'c\x01\\.wav", "s\"1");
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_EQ(lines_, std::vector<std::string>{"[download_manager] cached s\"1 → \"" +
                                             cache().string() + "/a\\tb'c\\u{1}_.wav\""});
}

TEST_F(TempCache, AnyPresentEntryIsAnsweredWithoutARequest) {
  fs::create_directories(cache() / "folder.wav");
  write_file(cache() / "empty.wav", "");
  struct Case {
    std::string name;
    std::string answer;
  };
  const Case cases[] = {
      {"empty.wav", (cache() / "empty.wav").string()},
      {"folder.wav", (cache() / "folder.wav").string()},
      {" ", cache().string() + "/"},
      {".", cache().string() + "/."},
      {"..", cache().string() + "/.."},
  };
  for (const auto& c : cases) {
    auto answer = download_to_temp("::", c.name, "1");
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error();
    EXPECT_EQ(answer.value(), c.answer);
  }
  EXPECT_EQ(request_count(), 0u);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(TempCache, FailureLeavesNoEntrySoTheNextCallFetchesAgain) {
  struct Case {
    std::string route;
    std::string error_prefix;
  };
  const Case cases[] = {{"/status/404", "HTTP 404 Not Found"},
                        {"/cut", "read bytes failed: "},
                        {"/stall-body", "read bytes failed: "}};
  for (const auto& c : cases) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto answer = download_to_temp(server_.url(c.route), "kick.wav", "1");
      ASSERT_FALSE(answer.ok()) << c.route;
      EXPECT_TRUE(answer.error().starts_with(c.error_prefix)) << answer.error();
      EXPECT_TRUE(entries(cache()).empty()) << c.route;
    }
  }
  EXPECT_EQ(request_count(), 6u);
  EXPECT_TRUE(lines_.empty());
  auto absent = download_to_temp("no scheme", "kick.wav", "1");
  EXPECT_TRUE(absent.error().starts_with("fetch failed: ")) << absent.error();
}

TEST_F(TempCache, ConcurrentCallsForOneNameFetchOnceAndAnswerTheWholeFile) {
  std::vector<std::thread> callers;
  std::vector<tarvel::Result<std::string>> answers(4, tarvel::make_error("not run"));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    callers.emplace_back([&, i] { answers[i] = download_to_temp(server_.url("/slow"), "s.wav", "1"); });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(read_file(answer.value()), "slow body");
  }
  EXPECT_EQ(request_count(), 1u);
  EXPECT_EQ(entries(cache()), std::vector<std::string>{"s.wav"});
}

TEST_F(TempCache, ClearRemovesTheFolderAndIsQuietWithoutOne) {
  EXPECT_TRUE(clear_temp_cache().ok());
  ASSERT_TRUE(download_to_temp(server_.url("/body/3"), "a.wav", "1").ok());
  fs::create_directory_symlink(root_ / "home", cache() / "link");
  EXPECT_TRUE(clear_temp_cache().ok());
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_TRUE(fs::is_directory(root_ / "home"));  // a link inside is removed, not followed
  EXPECT_TRUE(clear_temp_cache().ok());

  ASSERT_TRUE(download_to_temp(server_.url("/body/3"), "a.wav", "1").ok());
  EXPECT_EQ(request_count(), 2u);
}

TEST_F(TempCache, AFileInPlaceOfTheFolderFailsBothCommands) {
  write_file(cache(), "not a folder");
  auto answer = download_to_temp(server_.url("/body/3"), "a.wav", "1");
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("create_dir failed: ")) << answer.error();
  EXPECT_NE(answer.error().find(" (os error "), std::string::npos) << answer.error();
  auto cleared = clear_temp_cache();
  EXPECT_EQ(cleared.error(), "remove_dir_all failed: Not a directory (os error 20)");
  EXPECT_EQ(request_count(), 0u);
}

}  // namespace
