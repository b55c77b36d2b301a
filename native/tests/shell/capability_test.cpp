/*
 * Checks whether a page may call a plugin operation. Each test passes a namespace, operation,
 * window, origin and argument object through `call` to `shell::check_call` and looks at the
 * returned status. The fixture gives every test a fresh folder tree with links in it, a capability
 * set, and a scope whose variables point into that tree. The cases cover refusal by operation,
 * window and origin, refusal by path, arguments that are no path, and folders granted at run time,
 * which are saved, loaded again and given to a second scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/recording_file_calls.h"
#include "shell/capability.h"

namespace {
namespace fs = std::filesystem;

// home/u is $HOME, dl is $DOWNLOAD, tmp is $TEMP; home/u2 and outside lie beyond the scope.
class CapabilityCheck : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the six X, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/capability-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* dir : {"home/u/sub", "home/u2", "dl", "tmp", "outside", "picked"}) {
      fs::create_directories(root_ / dir);
    }
    // A path through this link reads as lying under home/u but resolves to outside, so comparing
    // the text alone would let it pass.
    fs::create_directory_symlink(root_ / "outside", root_ / "home/u/link");
    // Links that point at nothing yet: a create or an appending write would make their target.
    fs::create_symlink(root_ / "outside/new.txt", root_ / "home/u/dangling");
    // A relative target counts from the folder that holds the link: from home/u, ../../outside is
    // root_/outside. Neither none nor deeper exists there.
    fs::create_symlink("../../outside/none/deeper", root_ / "home/u/relative-dangling");
    // Following one link only would stop at home/u/dangling, which looks inside the scope; the
    // second step leads out.
    fs::create_symlink("dangling", root_ / "home/u/to-dangling");
    fs::create_symlink(root_ / "home/u/sub/new.txt", root_ / "home/u/inner-dangling");
    fs::create_symlink("loop", root_ / "home/u/loop");
    caps_.windows = {"main"};
    caps_.allowed = {{"fs", {"mkdir", "write_file", "exists"}}, {"path", {"join"}}};
    caps_.fs_scope = {"$DOWNLOAD", "$DOWNLOAD/**", "$TEMP", "$TEMP/**", "$HOME", "$HOME/**"};
    // The patterns write the variables with a dollar sign, the map keys have none. The values are
    // built from root_, so this must come after mkdtemp.
    scope_ = std::make_unique<shell::FsScope>(
        caps_.fs_scope, std::map<std::string, fs::path, std::less<>>{
                            {"HOME", root_ / "home/u"}, {"DOWNLOAD", root_ / "dl"},
                            {"TEMP", root_ / "tmp"}});
  }
  void TearDown() override { fs::remove_all(root_); }

  tarvel::Status call(std::string_view ns, std::string_view op, const shell::Json& args,
                      std::string_view window = "main",
                      std::string_view origin = shell::kAppOrigin) {
    return shell::check_call(caps_, *scope_, {window, origin}, ns, op, args);
  }
  shell::Json at(const std::string& relative) {
    return {{"path", (root_ / relative).string()}};
  }

  fs::path root_;
  shell::CapabilitySet caps_;
  std::unique_ptr<shell::FsScope> scope_;
};

TEST_F(CapabilityCheck, RefusesCallsOutsideTheSet) {
  struct Case {
    std::string_view ns, op, window, origin, reason;
  };
  // Each row breaks one condition and meets the others, so the reason found in the message belongs
  // to that condition.
  const Case cases[] = {
      {"fs", "copy_file", "main", shell::kAppOrigin, "not in the capability set"},
      {"clipboard", "read_text", "main", shell::kAppOrigin, "not in the capability set"},
      {"path", "join", "main", "http://127.0.0.1:8787", "pages from http://127.0.0.1:8787"},
      {"path", "join", "main", "null", "pages from null"},
      {"path", "join", "other", shell::kAppOrigin, "window \"other\""},
  };
  for (const Case& c : cases) {
    const tarvel::Status status = call(c.ns, c.op, at("home/u/x"), c.window, c.origin);
    ASSERT_FALSE(status.ok()) << c.ns << "|" << c.op;
    EXPECT_NE(status.error().find("plugin:" + std::string(c.ns) + "|" + std::string(c.op)),
              std::string::npos);
    EXPECT_NE(status.error().find(c.reason), std::string::npos) << status.error();
  }
  // Relative names pass here, while the fs cases below refuse them: the arguments of path|join are
  // not held to the scope.
  EXPECT_TRUE(call("path", "join", {{"paths", {"a", "b"}}}).ok());
}

TEST_F(CapabilityCheck, FileSystemPathsMustLieInsideTheScope) {
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::string r = root_.string();
  // A path need not exist to be allowed: new/deeper/file has no folder yet. Backslashes count as
  // separators, so home/u/..\..\outside climbs from u to root_ and ends at root_/outside. The
  // scope does not reach upwards either: home is refused although home/u is allowed.
  const Case cases[] = {
      {r + "/home/u", true},
      {r + "/home/u/sub/sample.wav", true},
      {r + "/home/u/new/deeper/file", true},
      {r + "/dl/pack/readme.txt", true},
      {r + "/tmp", true},
      {r + "\\home\\u\\sub\\x.wav", true},
      {r + "/home/u/./sub/../sub/x", true},
      {r + "/home/u2/x", false},           // a sibling whose name starts like the home folder
      {r + "/home/u/../u2/x", false},      // ".." leaving the scope
      {r + "/home/u/..\\..\\outside", false},
      {r + "/home/u/link/x", false},       // a link out of the scope
      {r + "/home/u/dangling", false},     // a link to a file not there yet, out of the scope
      {r + "/home/u/relative-dangling", false},
      {r + "/home/u/to-dangling", false},  // a link to such a link
      {r + "/home/u/sub/../dangling", false},
      {r + "/home/u/inner-dangling", true},  // its target lies inside
      {r + "/home/u/loop", false},
      {r + "/outside", false},
      {r + "/home", false},
      {"relative/x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // write_file is in the capability set, so the path alone decides the outcome.
    const tarvel::Status status = call("fs", "write_file", {{"path", c.path}});
    EXPECT_EQ(status.ok(), c.allowed) << c.path << ": " << (status.ok() ? "" : status.error());
  }
  // An fs call without any path is refused, not let through for want of something to check.
  EXPECT_FALSE(call("fs", "exists", shell::Json::object()).ok());
}

// An argument that cannot be a path is refused as such, not as a path outside the scope.
TEST_F(CapabilityCheck, ArgumentsThatAreNoPathSaySo) {
  const std::string inside = (root_ / "home/u/x").string();
  // One good path does not cover for a bad value beside it: `newPath` and the null in the list are
  // refused though `inside` comes first. A C file call would end the text with the NUL byte at
  // that byte and see only `inside`, so what is checked and what is opened could differ.
  const shell::Json cases[] = {
      {{"path", 5}},
      {{"path", nullptr}},
      {{"path", true}},
      {{"path", shell::Json::array({inside})}},
      {{"path", {{"path", inside}}}},
      {{"path", inside + std::string(1, '\0') + "/../../../outside"}},
      {{"path", inside}, {"newPath", 1.5}},
      {{"paths", inside}},
      {{"paths", shell::Json::array({inside, nullptr})}},
  };
  for (const shell::Json& args : cases) {
    const tarvel::Status status = call("fs", "exists", args);
    ASSERT_FALSE(status.ok()) << args.dump();
    EXPECT_NE(status.error().find("is not a path"), std::string::npos) << status.error();
    EXPECT_EQ(status.error().find("outside the allowed scope"), std::string::npos) << status.error();
  }
}

TEST_F(CapabilityCheck, PickedFolderJoinsTheScopeAndSurvivesARestart) {
  const std::string inside = (root_ / "picked/pack/x.wav").string();
  EXPECT_FALSE(call("fs", "write_file", {{"path", inside}}).ok());
  // `call` passes this same scope object each time, so the grant counts from the next call on.
  scope_->allow_directory(root_ / "picked");
  EXPECT_TRUE(call("fs", "write_file", {{"path", inside}}).ok());

  // SetUp makes no data folder, so saving has to create it.
  const fs::path grants = root_ / "data/granted_folders.json";
  shell::save_granted_folders(grants, scope_->granted());
  // The empty map gives no variable a folder under root_, so only the loaded grants can let
  // `inside` through.
  shell::FsScope next(caps_.fs_scope, {});
  for (const fs::path& folder : shell::load_granted_folders(grants)) next.allow_directory(folder);
  EXPECT_TRUE(next.allows(inside));
  // picked2 starts with the granted name but is another folder, so the match must be by whole path
  // parts.
  EXPECT_FALSE(next.allows((root_ / "picked2/x").string()));
  EXPECT_TRUE(shell::load_granted_folders(root_ / "missing.json").empty());
}

// A grant is kept as every file is written: whole and on the disk before the call returns.
TEST_F(CapabilityCheck, GrantsAreOnTheDiskOnceSaved) {
  tarvel::testing::RecordingFileCalls calls;
  shell::save_granted_folders(root_ / "data/granted_folders.json", {root_ / "picked"});
  EXPECT_EQ(calls.replacement_events("data"), tarvel::testing::replacement_steps("granted_folders.json", "data"));
}

}  // namespace
