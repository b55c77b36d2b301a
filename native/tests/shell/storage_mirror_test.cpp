#include "storage_mirror.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace shell {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tarvel-mirror-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  fs::path file() const { return path / "local_storage.journal"; }
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(StorageMirror, NothingKeptAnswersNull) {
  TempDir dir;
  StorageMirror mirror(dir.file());
  EXPECT_EQ(mirror.snapshot_json(), "null");
}

// What the page's script sends for a long value: the changed part, at UTF-16 positions.
TEST(StorageMirror, ChangesReachTheNextRunAsTheyWereApplied) {
  TempDir dir;
  {
    StorageMirror mirror(dir.file());
    ASSERT_TRUE(mirror.apply(R"({"seq":3,"items":{"queue":"[{\"title\":\"Бочка 😀 один\"}]","folder":"/home/a"}})"));
    // "один" becomes "два": after "[{"title":"Бочка 😀 " (20 code units: the emoji counts two).
    ASSERT_TRUE(mirror.apply(R"({"seq":4,"ops":[["queue",20,4,"два"],["folder"],["volume","0.5"]]})"));
  }
  // The journal as a kill leaves it: a last line cut short.
  { std::ofstream(dir.file(), std::ios::app) << R"({"seq":5,"ops":[["volume")"; }
  StorageMirror next(dir.file());
  EXPECT_EQ(next.seq(), 4);
  const std::map<std::string, std::string, std::less<>> expected{{"queue", R"([{"title":"Бочка 😀 два"}])"}, {"volume", "0.5"}};
  EXPECT_EQ(next.items(), expected);
  EXPECT_EQ(next.snapshot_json(), R"({"items":{"queue":"[{\"title\":\"Бочка 😀 два\"}]","volume":"0.5"},"seq":4})");
  // The start has rewritten the journal as one line of the whole content.
  EXPECT_EQ(read_all(dir.file()), next.snapshot_json() + "\n");
}

TEST(StorageMirror, RefusesWhatIsNoBatchAndKeepsTheContent) {
  TempDir dir;
  StorageMirror mirror(dir.file());
  ASSERT_TRUE(mirror.apply(R"({"seq":1,"items":{"a":"xyz"}})"));
  for (const char* batch : {"not json", R"({"ops":[["a"]]})", R"({"seq":2,"ops":[["a",2,5,"q"]]})",
                            R"({"seq":2,"ops":[["missing",0,1,"q"]]})", R"({"seq":2,"ops":[[1]]})",
                            R"({"seq":2,"items":{"a":1}})"}) {
    EXPECT_FALSE(mirror.apply(batch)) << batch;
  }
  EXPECT_EQ(mirror.seq(), 1);
  EXPECT_EQ(mirror.items().at("a"), "xyz");
  EXPECT_EQ(StorageMirror(dir.file()).items().at("a"), "xyz");
}

}  // namespace
}  // namespace shell
