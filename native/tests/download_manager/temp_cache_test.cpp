/*
 * Exercises the cache of samples in the temporary folder through download_to_temp and
 * clear_temp_cache, against the fixture's loopback server. An entry is found by its sanitised name
 * alone, so the tests count requests to tell a hit from a fetch and collect the Info log lines to
 * see when something was cached. The later tests plant folders and links at the cache's name and
 * check that the cache moves to a private name beside it, or refuses when that one is unusable
 * too.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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
    // The line is a view, so it is copied into lines_.
    tarvel::log::set_sink([this](tarvel::log::Level level, std::string_view line) {
      if (level == tarvel::log::Level::Info) lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink holds this fixture's address, so it is taken out before the fixture goes away.
    tarvel::log::set_sink(nullptr);
    DownloadFixture::TearDown();
  }
  fs::path cache() const { return root_ / "tmp" / "tarvel_samples"; }
  // The fallback name carries the effective user id: for user 1000 it is tarvel_samples-1000.
  fs::path private_cache() const {
    return root_ / "tmp" / ("tarvel_samples-" + std::to_string(::geteuid()));
  }

  std::vector<std::string> lines_;
};

TEST_F(TempCache, FolderIsInTheTemporaryFolder) { EXPECT_EQ(temp_samples_dir(), cache()); }

TEST_F(TempCache, MissFetchesAndLogsOnceThenEveryNameOfTheSameEntryHits) {
  auto first = download_to_temp(server_.url("/body/26"), " Kick?.wav ", "42");
  ASSERT_TRUE(first.ok()) << first.error();
  // " Kick?.wav " loses its outer spaces and its question mark becomes an underscore.
  EXPECT_EQ(first.value(), (cache() / "Kick_.wav").string());
  EXPECT_EQ(read_file(first.value()), tarvel::testing::pattern(26));
  EXPECT_EQ(lines_, std::vector<std::string>{"[download_manager] cached 42 → \"" +
                                             first.value() + "\""});

  // Other urls (even invalid ones) and sample ids: the sanitised name alone finds the entry.
  for (const std::string name : {"Kick?.wav", "Kick*.wav", "\tKick|.wav\u3000"}) {
    // All three names sanitise to Kick_.wav, and the address can't be fetched, so success proves
    // that the entry answered.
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
  // The backslash has already become an underscore by sanitising. The tab and the \x01 stay in the
  // file name and are escaped when the path is printed; the apostrophe is not, and the sample id
  // is printed raw, quote included.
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
  // Being present is enough: an empty file and a folder both count. The name " " sanitises to
  // nothing, so its answer is the cache folder with a slash, and the two dot names are folders
  // that exist.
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
    // The second attempt has to reach the server again, which gives 3 routes times 2 attempts, or
    // 6 requests.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto answer = download_to_temp(server_.url(c.route), "kick.wav", "1");
      ASSERT_FALSE(answer.ok()) << c.route;
      EXPECT_TRUE(answer.error().starts_with(c.error_prefix)) << answer.error();
      // A body that breaks off midway must not leave a partial file, which the next call would
      // take for a hit.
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
  // Each slot starts as an error, so a caller that never stored its answer would fail the check.
  std::vector<tarvel::Result<std::string>> answers(4, tarvel::make_error("not run"));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Each thread writes its own slot and the vector is not resized, so no lock is needed; i is
    // captured by value because the loop goes on changing it.
    callers.emplace_back([&, i] { answers[i] = download_to_temp(server_.url("/slow"), "s.wav", "1"); });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(read_file(answer.value()), "slow body");
  }
  EXPECT_EQ(request_count(), 1u);
  // No temporary file may remain beside the finished one.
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
  // The clear in between dropped the entry, so the same name was fetched twice.
  EXPECT_EQ(request_count(), 2u);
}

TEST_F(TempCache, AFileInPlaceOfTheFolderFailsBothCommands) {
  write_file(cache(), "not a folder");
  auto answer = download_to_temp(server_.url("/body/3"), "a.wav", "1");
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("create_dir failed: ")) << answer.error();
  EXPECT_NE(answer.error().find(" (os error "), std::string::npos) << answer.error();
  auto cleared = clear_temp_cache();
  // Error 20 is ENOTDIR on Linux: the name exists but is a file, which is not treated like a
  // missing cache.
  EXPECT_EQ(cleared.error(), "remove_dir_all failed: Not a directory (os error 20)");
  EXPECT_EQ(request_count(), 0u);
}

// The folder is the user's own: made for the user alone. One at the cache's name that is not (of
// another account, open to others, a link) is never used as it stands: nothing planted there is
// answered or written through, and a private name beside it holds the cache instead.
TEST_F(TempCache, IsMadeForTheUserAlone) {
  ASSERT_TRUE(download_to_temp(server_.url("/body/3"), "a.wav", "1").ok());
  struct stat info {};
  // lstat looks at the name itself, so a link to a folder would not pass for one.
  ASSERT_EQ(::lstat(cache().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
  // The mask keeps the nine permission bits: everything for the owner and nothing for group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// One way of occupying the cache's name before the first download, with what clearing should then
// do to it.
struct Planted {
  const char* name;
  bool needs_root;  // to play another account, the test gives the folder away
  bool cleared;     // whether clearing the cache removes what was planted at its name
  std::function<void(const fs::path& cache, const fs::path& outside)> plant;
};

class PlantedCache : public TempCache, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedCache, IsNeverUsedAsItStands) {
  // Giving a folder to another account takes root, so that row is skipped for ordinary users.
  if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  const fs::path outside = root_ / "home" / ".config" / "autostart";
  GetParam().plant(cache(), outside);
  auto answer = download_to_temp(server_.url("/body/5"), "Snare.wav", "1");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Two rows plant a Snare.wav of their own at the usual name, so both the path and the contents
  // must show that the private folder was used.
  EXPECT_EQ(answer.value(), (private_cache() / "Snare.wav").string());
  EXPECT_EQ(read_file(answer.value()), tarvel::testing::pattern(5));
  EXPECT_EQ(request_count(), 1u);
  EXPECT_FALSE(fs::exists(outside / "pwn.desktop"));
  // Clearing removes the user's own cache, and a link of the user's as a link; another's
  // folder is left alone.
  EXPECT_TRUE(clear_temp_cache().ok());
  EXPECT_FALSE(fs::exists(private_cache()));
  std::error_code error;
  // symlink_status examines the name without following it, so a link still in place would count
  // even if its target were gone.
  EXPECT_EQ(fs::exists(fs::symlink_status(cache(), error)), !GetParam().cleared);
  // Where a link was cleared, its target folder must survive; the other rows never create outside
  // and pass by the second half.
  EXPECT_TRUE(fs::exists(outside) || !GetParam().cleared);
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedCache, ::testing::Values(
    Planted{"OfAnotherAccount", true, false, [](const fs::path& cache, const fs::path&) {
      fs::create_directories(cache);
      write_file(cache / "Snare.wav", "planted");
      // Set explicitly, because the umask would normally take write access away from others at
      // creation.
      fs::permissions(cache, fs::perms::all);
      ASSERT_EQ(::chown(cache.c_str(), 4242, 4242), 0);
    }},
    Planted{"OpenToOthers", false, false, [](const fs::path& cache, const fs::path&) {
      fs::create_directories(cache);
      write_file(cache / "Snare.wav", "planted");
      fs::permissions(cache, fs::perms::all);
    }},
    Planted{"ALinkToAFolderElsewhere", false, true, [](const fs::path& cache, const fs::path& outside) {
      fs::create_directories(outside);
      fs::create_directory_symlink(outside, cache);
    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TempCache, ALinkInsideIsNotFollowed) {
  ASSERT_TRUE(download_to_temp(server_.url("/body/3"), "a.wav", "1").ok());
  const fs::path outside = root_ / "home" / ".config" / "autostart";
  fs::create_directories(outside);
  // The target's folder exists but the target does not, so writing through the link would create
  // pwn.desktop there.
  fs::create_symlink(outside / "pwn.desktop", cache() / "pwn.wav");  // dangling
  auto answer = download_to_temp(server_.url("/body/5"), "pwn.wav", "1");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), (cache() / "pwn.wav").string());
  // The download replaces the link by a regular file.
  EXPECT_FALSE(fs::is_symlink(cache() / "pwn.wav"));
  EXPECT_EQ(read_file(cache() / "pwn.wav"), tarvel::testing::pattern(5));
  EXPECT_FALSE(fs::exists(outside / "pwn.desktop"));
}

TEST_F(TempCache, RefusesWhenThePrivateNameIsNotTheUsersOwnEither) {
  // With both names open to everyone there is nowhere left to store, and the call must fail before
  // it sends a request.
  for (const fs::path& folder : {cache(), private_cache()}) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
  }
  auto answer = download_to_temp(server_.url("/body/3"), "a.wav", "1");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "create_dir failed: " + private_cache().string() +
                                " belongs to another account or is open to others");
  EXPECT_EQ(request_count(), 0u);
}

}  // namespace
