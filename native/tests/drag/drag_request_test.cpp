/*
 * Feeds JSON arguments to parse_drag_request and checks the request it builds or the reason it
 * gives for refusing. Each test works in a fresh folder tree under /tmp, where a scope covers home
 * and all below it, while outside and a link to it give paths that must be rejected. Accepted
 * paths come back in canonical form, and the mode is Copy unless the options ask for Move.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "drag_request.h"

namespace {
namespace fs = std::filesystem;
using shell::Json;
using shell::plugins::DragMode;
using shell::plugins::parse_drag_request;

// home is the whole scope; it holds a sample, an icon and a folder; outside lies beyond it, and
// home/link points there.
class DragRequest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a modifiable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/drag-request-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "home/Pack");
    fs::create_directories(root_ / "outside");
    for (const char* file : {"home/Pack/Kick.wav", "home/icon.png", "outside/secret.wav"}) {
      std::ofstream(root_ / file) << "x";
    }
    fs::create_directory_symlink(root_ / "outside", root_ / "home/link");
    // The first pattern matches the home folder itself and the second what lies beneath it. HOME
    // is bound to the test's folder here, so the user's real home plays no part.
    scope_ = std::make_unique<shell::FsScope>(
        std::vector<std::string>{"$HOME", "$HOME/**"},
        std::map<std::string, fs::path, std::less<>>{{"HOME", root_ / "home"}});
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string at(const std::string& relative) const { return (root_ / relative).string(); }
  // Takes files and icon as any JSON, so that the refusal cases can pass values of the wrong type.
  Json drag(const Json& files, const Json& icon) const { return {{"files", files}, {"icon", icon}}; }

  fs::path root_;
  std::unique_ptr<shell::FsScope> scope_;
};

TEST_F(DragRequest, TakesFilesAndIconInScopeInTheirCanonicalForm) {
  const auto request = parse_drag_request(
      drag(Json::array({at("home/Pack/../Pack//Kick.wav")}), at("home/./icon.png")), *scope_);
  ASSERT_TRUE(request.ok()) << request.error();
  ASSERT_EQ(request.value().files.size(), 1u);
  // The expected path is made canonical too, which keeps the comparison right if the temporary
  // folder is itself reached through a link.
  EXPECT_EQ(request.value().files[0], fs::canonical(root_ / "home/Pack/Kick.wav"));
  EXPECT_EQ(request.value().icon, fs::canonical(root_ / "home/icon.png"));
  EXPECT_EQ(request.value().mode, DragMode::Copy);
}

TEST_F(DragRequest, ModeComesFromTheOptions) {
  struct Case {
    Json options;
    DragMode mode;
  };
  // Empty options, null options and a null mode all mean the default, Copy.
  const Case cases[] = {
      {Json::object(), DragMode::Copy},
      {nullptr, DragMode::Copy},
      {{{"mode", nullptr}}, DragMode::Copy},
      {{{"mode", "copy"}}, DragMode::Copy},
      {{{"mode", "move"}}, DragMode::Move},
  };
  for (const Case& c : cases) {
    Json args = drag(Json::array({at("home/Pack/Kick.wav")}), at("home/icon.png"));
    args["options"] = c.options;
    const auto request = parse_drag_request(args, *scope_);
    ASSERT_TRUE(request.ok()) << c.options.dump() << ": " << request.error();
    EXPECT_EQ(request.value().mode, c.mode) << c.options.dump();
  }
}

TEST_F(DragRequest, RefusesWhatCannotBeDraggedAndSaysWhy) {
  const std::string kick = at("home/Pack/Kick.wav");
  const std::string icon = at("home/icon.png");
  struct Case {
    const char* name;
    Json args;
    std::string expected;
  };
  // Each row spoils one part of a good request. In "file outside" the first path is valid and the
  // second is not, and the request is refused as a whole. In "link out of scope" the text of the
  // path lies under home, so the refusal shows that links are resolved before the scope is
  // checked. In the backslash row, "\..\" must count as a step up, although Linux allows
  // backslashes in names.
  const Case cases[] = {
      {"not an object", Json::array({kick}), "plugin:drag|start_drag failed: the arguments must be an object"},
      {"no files", {{"icon", icon}}, "missing argument `files`"},
      {"files not a list", drag(kick, icon), "missing argument `files`"},
      {"empty list", drag(Json::array(), icon), "missing argument `files`"},
      {"a number for a path", drag(Json::array({7}), icon), "the file must be a path"},
      {"relative path", drag(Json::array({"Pack/Kick.wav"}), icon), "is not absolute"},
      {"file outside", drag(Json::array({kick, at("outside/secret.wav")}), icon),
       "plugin:drag|start_drag not allowed: path \"" + at("outside/secret.wav") +
           "\" is outside the allowed scope"},
      {"dot-dot out of scope", drag(Json::array({at("home/../outside/secret.wav")}), icon),
       "is outside the allowed scope"},
      {"backslashes out of scope", drag(Json::array({at("home") + "\\..\\outside\\secret.wav"}), icon),
       "is outside the allowed scope"},
      {"link out of scope", drag(Json::array({at("home/link/secret.wav")}), icon),
       "is outside the allowed scope"},
      {"missing file", drag(Json::array({at("home/Pack/Snare.wav")}), icon), "is not an existing file"},
      {"a folder", drag(Json::array({at("home/Pack")}), icon), "is not an existing file"},
      {"no icon", {{"files", Json::array({kick})}}, "missing argument `icon`"},
      {"icon outside", drag(Json::array({kick}), at("outside/secret.wav")), "is outside the allowed scope"},
      {"icon missing", drag(Json::array({kick}), at("home/none.png")), "the icon \""},
      {"options not an object", {{"files", Json::array({kick})}, {"icon", icon}, {"options", "move"}},
       "`options` must be an object"},
      {"unknown mode", {{"files", Json::array({kick})}, {"icon", icon}, {"options", {{"mode", "link"}}}},
       "unknown drag mode \"link\""},
  };
  for (const Case& c : cases) {
    const auto request = parse_drag_request(c.args, *scope_);
    ASSERT_FALSE(request.ok()) << c.name;
    // The expected text is searched for within the error, so most rows give just the telling part
    // of the message.
    EXPECT_NE(request.error().find(c.expected), std::string::npos) << c.name << ": " << request.error();
  }
}

}  // namespace
