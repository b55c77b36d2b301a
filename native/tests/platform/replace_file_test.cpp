// The one replacement rule every writer uses: the record names the temporary file on the disk
// before it exists, the data is on the disk before the rename, the folder after it; a device that
// fails on the way leaves the old file and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/recording_file_calls.h"
#include "platform/replace_file.h"
#include "platform/temp_files.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using tarvel::testing::entries;
using tarvel::testing::read_file;
using tarvel::testing::RecordingFileCalls;
using tarvel::testing::TempFolder;
using tarvel::testing::write_file;

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pack_);
    write_file(pack_ / "notes.txt", "old");
    tarvel::platform::open_temp_record(record_);
  }

  TempFolder root_;
  fs::path pack_ = root_ / "pack";
  fs::path record_ = root_ / "config" / "temp_folders";
};

TEST_F(ReplaceFile, RecordsTheTempOnDiskThenFlushesDataRenamesAndFlushesTheFolder) {
  RecordingFileCalls calls;
  ASSERT_TRUE(tarvel::platform::replace_file(pack_ / "notes.txt", "new"));
  const std::vector<std::string> record_written = {
      "open temp_folders.new", "write temp_folders.new", "datasync temp_folders.new",
      "rename temp_folders.new temp_folders", "fsync config"};
  // A record that only drops a name need not wait for the disk.
  const std::vector<std::string> record_emptied = {"open temp_folders.new", "rename temp_folders.new temp_folders"};
  std::vector<std::string> expected = record_written;
  expected.insert(expected.end(), {"open <temp>", "write <temp>", "datasync <temp>", "rename <temp> notes.txt"});
  expected.insert(expected.end(), record_emptied.begin(), record_emptied.end());
  expected.push_back("fsync pack");
  EXPECT_EQ(calls.events(), expected);
  EXPECT_EQ(read_file(pack_ / "notes.txt"), "new");
  EXPECT_EQ(entries(pack_), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(read_file(record_), "");
}

struct Failure {
  const char* label;
  int writes;          // writes that succeed before the device is full; -1: all
  const char* failing;  // a kind of call that fails, or ""
  bool replaced;       // the new content is in place after all
  const char* cause;
};

class FailingDevice : public ReplaceFile, public ::testing::WithParamInterface<Failure> {};

// Whatever fails, the call says so; before the rename the old file stays, after it the new one
// is whole; no temporary file stays behind and none stays in the record.
TEST_P(FailingDevice, LeavesTheOldFileOrTheNewAndNoLeftover) {
  const Failure& failure = GetParam();
  const std::string content(10000, 'n');
  {
    RecordingFileCalls calls;
    if (failure.writes >= 0) calls.fail_writes_after(failure.writes, 4096);
    calls.fail_calls(failure.failing);
    const tarvel::Status replaced = tarvel::platform::replace_file(pack_ / "notes.txt", content);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), failure.cause);
  }
  EXPECT_EQ(read_file(pack_ / "notes.txt"), failure.replaced ? content : "old");
  EXPECT_EQ(entries(pack_), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(read_file(record_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingDevice,
    ::testing::Values(Failure{"full_at_once", 0, "", false, "No space left on device (os error 28)"},
                      Failure{"full_after_two_writes", 2, "", false, "No space left on device (os error 28)"},
                      Failure{"data_flush", -1, "datasync", false, "Input/output error (os error 5)"},
                      Failure{"rename", -1, "rename", false, "Input/output error (os error 5)"},
                      Failure{"folder_flush", -1, "fsync", true, "Input/output error (os error 5)"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
