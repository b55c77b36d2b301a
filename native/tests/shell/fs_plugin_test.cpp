/*
 * Runs the fs plugin's operations straight from its operation table and looks at both the answer
 * and the files left behind. The fixture's `call` picks an operation by name and runs it with JSON
 * arguments on a temporary folder that holds a folder, a fifo and old.txt. Bad targets and data
 * must come back as errors, writes and new folders are compared with the recorded file calls, and
 * one write is killed in a child process to see what the next start clears away. A separate test
 * passes throwing operations through `run_operation`.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/recording_file_calls.h"
#include "platform/temp_files.h"
#include "platform/test_support.h"
#include "shell/app.h"
#include "shell/plugins.h"

namespace {
namespace fs = std::filesystem;
using shell::Json;
using tarvel::testing::entries;
using tarvel::testing::read_file;
using tarvel::testing::RecordingFileCalls;
using tarvel::testing::write_file;

class FsPlugin : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_ / "folder");
    // A plain open of a fifo waits for the other end, which nobody opens here, so an operation
    // that did so would hang the test.
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    write_file(root_ / "old.txt", "old");
  }

  tarvel::Result<Json> call(const std::string& operation, Json args) {
    // `at` throws for an unknown name, so a misspelt operation fails the test and cannot pass for
    // an expected error.
    const auto& op = plugin_.operations.at(operation);
    const shell::InvokeAccess access;
    // This bypasses `run_operation`, which turns exceptions into errors, so an operation that
    // throws on bad input fails the test.
    return op.run(shell::PluginCall{shell::App(nullptr), args, access});
  }
  std::string at(const std::string& name) { return (root_ / name).string(); }

  tarvel::testing::TempFolder root_;
  shell::Plugin plugin_ = shell::plugins::fs();
};

// Each call answers an error naming what is wrong, at once: nothing throws, nothing waits for a
// writer or reader that never comes, and the files in place stay as they were.
TEST_F(FsPlugin, BadTargetsAndDataAnswerAnError) {
  struct Case {
    std::string operation;
    Json args;
    std::string cause;
  };
  // 104 and 105 are the bytes of "hi", which is aGk= in base64, so both forms of `data` carry the
  // same content.
  const Json bytes = Json::array({104, 105});
  // An element of a `data` array must be a whole number from 0 to 255; 256 and -1 are the nearest
  // values outside. /dev/zero never ends, so reading it to the end would not return. The empty
  // cause for `create` on a folder is found in any text, so that row asks only for an error. The
  // last row passes an array where the arguments should be an object.
  const Case cases[] = {
      {"read_file", {{"path", at("folder")}}, "it is a folder"},
      {"read_text_file", {{"path", at("folder")}}, "it is a folder"},
      {"read_file", {{"path", at("fifo")}}, "not a regular file"},
      {"read_text_file", {{"path", at("fifo")}}, "not a regular file"},
      {"read_file", {{"path", "/dev/zero"}}, "not a regular file"},
      {"write_file", {{"path", at("fifo")}, {"data", "aGk="}}, "not a regular file"},
      {"write", {{"path", at("fifo")}, {"data", bytes}, {"append", true}}, "not a regular file"},
      {"write_file", {{"path", at("folder")}, {"data", "aGk="}}, "it is a folder"},
      {"create", {{"path", at("fifo")}}, "not a regular file"},
      {"create", {{"path", at("folder")}}, ""},
      {"write_file", {{"path", at("old.txt")}, {"data", Json::array({"a"})}}, "`data`"},
      {"write_file", {{"path", at("old.txt")}, {"data", Json::array({nullptr})}}, "`data`"},
      {"write_file", {{"path", at("old.txt")}, {"data", Json::array({Json::array({1})})}}, "`data`"},
      {"write_file", {{"path", at("old.txt")}, {"data", Json::array({Json::object()})}}, "`data`"},
      {"write_file", {{"path", at("old.txt")}, {"data", Json::array({256})}}, "`data`"},
      {"write_file", {{"path", at("old.txt")}, {"data", Json::array({-1})}}, "`data`"},
      {"write_file", {{"path", at("old.txt")}, {"data", Json::array({1.5})}}, "`data`"},
      {"write", {{"path", at("old.txt")}, {"data", 5}}, "`data`"},
      {"write", {{"path", at("old.txt")}, {"data", nullptr}}, "`data`"},
      {"write", {{"path", at("old.txt")}}, "`data`"},
      {"read_file", {{"path", 5}}, "`path`"},
      {"read_file", Json::array({at("old.txt")}), "`path`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.args.dump());
    const auto answer = call(c.operation, c.args);
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().find(c.cause), std::string::npos) << answer.error();
  }
  // The rows with bad `data` all aim at old.txt, so this shows that the data is checked before the
  // file is emptied or replaced.
  EXPECT_EQ(read_file(root_ / "old.txt"), "old");
  // A write that renames a new file into place could swap the fifo for a regular file without ever
  // opening it.
  EXPECT_TRUE(fs::is_fifo(root_ / "fifo"));
  EXPECT_TRUE(fs::is_directory(root_ / "folder"));
}

TEST_F(FsPlugin, ReadsAndWritesRegularFiles) {
  ASSERT_TRUE(call("write_file", {{"path", at("new.txt")}, {"data", "aGk="}}).ok());
  // 33 is "!" and 255 a byte that is not valid UTF-8. `append` stands inside `options` here and at
  // the top level in other calls; both places count.
  ASSERT_TRUE(call("write", {{"path", at("new.txt")}, {"data", Json::array({33, 255})},
                             {"options", {{"append", true}}}}).ok());
  EXPECT_EQ(read_file(root_ / "new.txt"), "hi!\xff");
  const auto read = call("read_file", {{"path", at("new.txt")}});
  ASSERT_TRUE(read.ok()) << read.error();
  // The four bytes 68 69 21 ff encode as aGkh for the first three and /w== for the last one.
  EXPECT_EQ(read.value(), Json("aGkh/w=="));
  // On a file that exists, `create` succeeds and empties it.
  ASSERT_TRUE(call("create", {{"path", at("old.txt")}}).ok());
  EXPECT_EQ(read_file(root_ / "old.txt"), "");
}

// A read stops at its bound instead of filling memory with a huge file.
TEST_F(FsPlugin, ReadsAreBounded) {
  const fs::path huge = root_ / "huge.bin";
  write_file(huge, "");
  // 64 << 20 is 67,108,864 bytes, so this is one byte over the bound, the smallest size that must
  // be refused.
  fs::resize_file(huge, (std::uintmax_t{64} << 20) + 1);  // sparse: no disk space used
  for (const char* operation : {"read_file", "read_text_file"}) {
    const auto answer = call(operation, {{"path", huge.string()}});
    ASSERT_FALSE(answer.ok()) << operation;
    EXPECT_NE(answer.error().find("larger than 64 MiB"), std::string::npos) << answer.error();
  }
  // Exactly 64 MiB is still read: the bound itself is allowed.
  fs::resize_file(huge, std::uintmax_t{64} << 20);
  EXPECT_TRUE(call("read_file", {{"path", huge.string()}}).ok());
}

// Whatever an operation throws comes back as the call's error.
TEST(PluginOperation, AThrownErrorBecomesTheAnswer) {
  // The unfinished JSON text makes `parse` throw, an exception derived from std::exception.
  const shell::PluginOperation throws{shell::RunOn::Worker, [](const shell::PluginCall&) -> tarvel::Result<Json> {
    return Json(Json::parse("{").get<int>());
  }};
  // An int is no std::exception, so a handler for that type alone would let it escape.
  const shell::PluginOperation throws_other{shell::RunOn::Worker, [](const shell::PluginCall&) -> tarvel::Result<Json> {
    throw 3;
  }};
  const Json args = Json::object();
  const shell::InvokeAccess access;
  for (const auto* op : {&throws, &throws_other}) {
    const auto answer = shell::run_operation(*op, {shell::App(nullptr), args, access}, "plugin:x|y");
    ASSERT_FALSE(answer.ok());
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the name of the call.
    EXPECT_EQ(answer.error().rfind("plugin:x|y failed: ", 0), 0u) << answer.error();
  }
}

// A written file (the pack's readme) is on the disk when the call answers: replaced, its data
// before the rename and the folder after it; appended, its data.
TEST_F(FsPlugin, WritesAreOnTheDiskBeforeTheyAnswer) {
  write_file(root_ / "folder/readme.txt", "old");
  // Made after the old readme is written, so that the setup does not show among the recorded
  // calls.
  RecordingFileCalls calls;
  ASSERT_TRUE(call("write_file", {{"path", at("folder/readme.txt")}, {"data", "aGk="}}).ok());
  EXPECT_EQ(calls.replacement_events("folder"), tarvel::testing::replacement_steps("readme.txt", "folder"));
  calls.clear();
  ASSERT_TRUE(call("write", {{"path", at("folder/readme.txt")}, {"data", "aGk="}, {"append", true}}).ok());
  // The name is already in the folder, so an append has only data to flush; a rename or a folder
  // flush would show up here as an extra event.
  EXPECT_EQ(calls.events(), std::vector<std::string>{"datasync readme.txt"});
  EXPECT_EQ(read_file(root_ / "folder/readme.txt"), "hihi");
}

// A pack's new folders are on the disk too: each one's name is flushed in its parent.
TEST_F(FsPlugin, NewFoldersAreOnTheDiskBeforeTheyAnswer) {
  RecordingFileCalls calls;
  ASSERT_TRUE(call("mkdir", {{"path", at("folder/packs/pack")}, {"options", {{"recursive", true}}}}).ok());
  // The name packs is kept in folder and the name pack in packs, so those two are flushed, from
  // the top down. The new pack folder is empty and is not flushed itself.
  EXPECT_EQ(calls.events(), (std::vector<std::string>{"fsync folder", "fsync packs"}));
  EXPECT_TRUE(fs::is_directory(root_ / "folder/packs/pack"));
}

// A readme write killed mid-way leaves the old readme and a temporary file, which the next start
// removes as it removes every other one of ours.
TEST_F(FsPlugin, AKilledWritesLeftoverGoesAtTheNextStart) {
  // The record lies outside `folder`, so it does not count among the entries checked below.
  const fs::path record = root_ / "config/temp_folders";
  write_file(root_ / "folder/readme.txt", "old");
  // SIGKILL cannot be caught, so the write has to die in a process of its own. The record file is
  // what links the child's write to the later start in the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    tarvel::platform::open_temp_record(record);
    RecordingFileCalls calls;
    // Should the kill not come, `_exit(1)` ends the child without running destructors or the rest
    // of the test, and the signal check in the parent fails.
    calls.kill_at("write <temp>");
    (void)call("write_file", {{"path", at("folder/readme.txt")}, {"data", "aGk="}});
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Two entries mean that the kill came after the temporary file was made and before its rename;
  // with one entry the cleanup below would prove nothing.
  ASSERT_EQ(entries(root_ / "folder").size(), 2u);
  EXPECT_EQ(read_file(root_ / "folder/readme.txt"), "old");

  tarvel::platform::start_temp_record(record);
  EXPECT_EQ(entries(root_ / "folder"), std::vector<std::string>{"readme.txt"});
}

}  // namespace
