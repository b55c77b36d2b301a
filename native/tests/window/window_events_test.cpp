/*
 * Drives the handlers for tray menu, tray icon, window events, closing and restoring with fakes in
 * place of the real application and window. FakeApp hands out FakeWindow objects that write each
 * operation into a shared log, and the tests compare that log, the window-state file and the cache
 * folder with what a case expects. The order matters when quitting: the window is read and saved,
 * then the cache is cleared, then exit is asked. The log marks operations that come after the
 * clearing, and FakeApp looks at the disk at the moment of exit, so a changed order shows up as a
 * failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download_manager/download_manager.h"
#include "lib/setup.h"
#include "lib/window_events.h"
#include "lib/window_state.h"
#include "window_test_support.h"

namespace tarvel::app {
namespace {

namespace fs = std::filesystem;

// Records every operation made on it; operations whose name starts with `failing` answer an error.
struct FakeWindow final : MainWindowOps {
  // A reference, because the window that FakeApp hands out is destroyed by its receiver while the
  // log has to stay readable for the test.
  std::vector<std::string>& log;
  // A prefix, not a whole name: "set_outer" makes both setters fail, whatever numbers follow in
  // the logged text.
  std::string failing;
  FakeWindow(std::vector<std::string>& log, std::string failing) : log(log), failing(std::move(failing)) {}

  Status op(const std::string& name) {
    // Marks operations made after the cache was cleared, so the tests see the order.
    log.push_back(fs::exists(download_manager::temp_samples_dir()) ? name : name + " (cache gone)");
    // Every string starts with the empty one, so without the second condition a window with no
    // failure set would fail at everything. The operation is logged before this point, so failed
    // attempts are in the log too.
    if (name.starts_with(failing) && !failing.empty()) return make_error("window is gone");
    return {};
  }
  Result<shell::PhysicalPosition> outer_position() override {
    if (Status s = op("outer_position"); !s) return Error{s.error()};
    // These readings, with the size and the maximised flag below, are the values in kSaved; change
    // them together.
    return shell::PhysicalPosition{-8, 31};
  }
  Result<shell::PhysicalSize> outer_size() override {
    if (Status s = op("outer_size"); !s) return Error{s.error()};
    return shell::PhysicalSize{1296, 839};
  }
  Result<bool> is_maximized() override {
    if (Status s = op("is_maximized"); !s) return Error{s.error()};
    return true;
  }
  Status set_outer_position(shell::PhysicalPosition p) override {
    return op("set_outer_position " + std::to_string(p.x) + " " + std::to_string(p.y));
  }
  Status set_outer_size(shell::PhysicalSize s) override {
    return op("set_outer_size " + std::to_string(s.width) + " " + std::to_string(s.height));
  }
  Status maximize() override { return op("maximize"); }
  Status show() override { return op("show"); }
  Status unminimize() override { return op("unminimize"); }
  Status set_focus() override { return op("set_focus"); }
  // A read, not logged: the screens of the test, or none.
  std::optional<shell::PhysicalRect> work_area = shell::PhysicalRect{{-4000, -4000}, {8000, 8000}};
  // The position is ignored: the fake has one work area for every point, or an error when the test
  // takes it away.
  Result<shell::PhysicalRect> work_area_at(shell::PhysicalPosition) override {
    if (!work_area) return make_error("no screen");
    return *work_area;
  }
};

// The application: a main window or none, and what the world looked like when exit was asked.
struct FakeApp final : AppOps {
  bool has_window = true;
  std::string failing;
  std::vector<std::string> log;
  std::optional<int> exit_code;
  bool cache_present_at_exit = false;
  std::string file_at_exit;

  // Each call makes a new window on the same log, so operations stay in one sequence however often
  // the handler asks. Null stands for an application without a main window.
  std::unique_ptr<MainWindowOps> main_window() override {
    if (!has_window) return nullptr;
    return std::make_unique<FakeWindow>(log, failing);
  }
  // Unlike a real exit this returns, so the state of the disk is recorded here, before the handler
  // can do anything more. A second request is reported as a failure.
  void exit(int code) override {
    EXPECT_FALSE(exit_code) << "exit asked twice";
    exit_code = code;
    cache_present_at_exit = fs::exists(download_manager::temp_samples_dir());
    file_at_exit = read_text(window_state_path());
  }
};

// A cache folder with a sample in it.
void fill_cache() {
  fs::create_directories(download_manager::temp_samples_dir());
  std::ofstream(download_manager::temp_samples_dir() / "kick.wav") << "RIFF";
}

// The exact text of the state file for FakeWindow's readings. The tests compare whole strings, so
// the order of the fields and the spacing count as well.
const std::string kSaved = R"({"x":-8,"y":31,"width":1296,"height":839,"maximized":true})";
// The record that is saved before each quit case; finding it afterwards means that the quit wrote
// nothing new.
const std::string kEarlier = R"({"x":1,"y":2,"width":3,"height":4,"maximized":false})";

struct QuitCase {
  const char* name;
  bool has_window;
  std::string failing;
  // The readings expected in the log, in order, including the one that fails.
  std::vector<std::string> reads;
  std::string file;  // what the window-state file holds when the exit is asked
};

// Lets GoogleTest print the case's name in its messages instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const QuitCase& c) { return out << c.name; }

class Quit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(Quit, SavesWhatCanBeReadThenClearsTheCacheThenExitsWithZero) {
  const QuitCase& c = GetParam();
  ConfigHome home;
  // An older record is put in place first, so a quit that cannot read the window can be seen to
  // keep it instead of removing or emptying it.
  save_window_state(WindowState{1, 2, 3, 4, false});
  fill_cache();
  FakeApp app;
  app.has_window = c.has_window;
  app.failing = c.failing;
  handle_tray_menu_event(app, shell::MenuEvent{"quit"});
  // Also proves that the readings came before the clearing: a later one would be logged as, say,
  // "outer_size (cache gone)" and would not match.
  EXPECT_EQ(app.log, c.reads);
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_FALSE(app.cache_present_at_exit);
  EXPECT_EQ(app.file_at_exit, c.file);
}

// Position and size are indispensable: if either cannot be read, the reading stops there and the
// earlier record stays. An unreadable maximised flag only counts as false, and the rest is saved.
// Without a main window nothing is read, yet the cache is still cleared and the exit code is 0.
INSTANTIATE_TEST_SUITE_P(
    Windows, Quit,
    ::testing::Values(
        QuitCase{"window", true, "", {"outer_position", "outer_size", "is_maximized"}, kSaved},
        QuitCase{"maximized unreadable", true, "is_maximized",
                 {"outer_position", "outer_size", "is_maximized"},
                 R"({"x":-8,"y":31,"width":1296,"height":839,"maximized":false})"},
        QuitCase{"size unreadable", true, "outer_size", {"outer_position", "outer_size"}, kEarlier},
        QuitCase{"position unreadable", true, "outer_position", {"outer_position"}, kEarlier},
        QuitCase{"no main window", false, "", {}, kEarlier}));

// The log is not compared here: with no cache folder, every operation in it carries the "(cache
// gone)" mark.
TEST(Quit, WithoutCacheFolderStillExits) {
  ConfigHome home;
  FakeApp app;
  handle_tray_menu_event(app, shell::MenuEvent{"quit"});
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_EQ(app.file_at_exit, kSaved);
}

struct ShowCase {
  const char* name;
  std::string id;
  std::string failing;
  std::vector<std::string> ops;
};

std::ostream& operator<<(std::ostream& out, const ShowCase& c) { return out << c.name; }

class MenuIds : public ::testing::TestWithParam<ShowCase> {};

TEST_P(MenuIds, OnlyTheExactShowIdShowsAndFocuses) {
  const ShowCase& c = GetParam();
  ConfigHome home;
  fill_cache();
  FakeApp app;
  app.failing = c.failing;
  handle_tray_menu_event(app, shell::MenuEvent{c.id});
  EXPECT_EQ(app.log, c.ops);
  EXPECT_FALSE(app.exit_code);
  EXPECT_TRUE(fs::exists(download_manager::temp_samples_dir()));
  // Showing the window is no occasion to save its state, so no file may appear.
  EXPECT_FALSE(fs::exists(window_state_path()));
}

// A failed step does not stop the ones after it, so a window that cannot be shown is still
// restored and focused. The other ids differ from "show" or "quit" by case, length or a blank and
// must do nothing: the match is exact.
INSTANTIATE_TEST_SUITE_P(
    Ids, MenuIds,
    ::testing::Values(ShowCase{"show", "show", "", {"show", "unminimize", "set_focus"}},
                      ShowCase{"show failing still restores and focuses", "show", "show", {"show", "unminimize", "set_focus"}},
                      ShowCase{"restoring failing still focuses", "show", "unminimize", {"show", "unminimize", "set_focus"}},
                      ShowCase{"capital", "Show", "", {}}, ShowCase{"shorter", "sho", "", {}},
                      ShowCase{"longer", "shows", "", {}}, ShowCase{"QUIT", "QUIT", "", {}},
                      ShowCase{"quit with blank", "quit ", "", {}}, ShowCase{"empty", "", "", {}}));

// The handler gets a null window here and has to check it before use.
TEST(MenuIds, ShowWithoutMainWindowDoesNothing) {
  FakeApp app;
  app.has_window = false;
  handle_tray_menu_event(app, shell::MenuEvent{"show"});
  EXPECT_FALSE(app.exit_code);
}

struct IconCase {
  const char* name;
  shell::TrayIconEventKind kind;
  shell::MouseButton button;
  shell::MouseButtonState state;
  bool shows;
};

std::ostream& operator<<(std::ostream& out, const IconCase& c) { return out << c.name; }

class TrayIconEvents : public ::testing::TestWithParam<IconCase> {};

// Press and release of the left button each count as a click, so one physical click may bring the
// window forward twice, which changes nothing the second time.
TEST_P(TrayIconEvents, OnlyALeftClickShowsAndFocuses) {
  const IconCase& c = GetParam();
  ConfigHome home;
  fill_cache();
  FakeApp app;
  shell::TrayIconEvent event{c.kind, c.button, c.state, {}, {}, "tray"};
  handle_tray_icon_event(app, event);
  const std::vector<std::string> expected =
      c.shows ? std::vector<std::string>{"show", "unminimize", "set_focus"} : std::vector<std::string>{};
  EXPECT_EQ(app.log, expected);
}

using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayIconEventKind;
// The double click, enter, move and leave cases all carry the left button, so a handler that
// looked at the button without the kind of event would wrongly show the window.
INSTANTIATE_TEST_SUITE_P(
    Events, TrayIconEvents,
    ::testing::Values(
        IconCase{"left press", TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Down, true},
        IconCase{"left release", TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up, true},
        IconCase{"right press", TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Down, false},
        IconCase{"middle release", TrayIconEventKind::Click, MouseButton::Middle, MouseButtonState::Up, false},
        IconCase{"left double click", TrayIconEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up, false},
        IconCase{"enter", TrayIconEventKind::Enter, MouseButton::Left, MouseButtonState::Up, false},
        IconCase{"move", TrayIconEventKind::Move, MouseButton::Left, MouseButtonState::Up, false},
        IconCase{"leave", TrayIconEventKind::Leave, MouseButton::Left, MouseButtonState::Up, false}));

TEST(WindowEvents, OnlyACloseRequestClearsTheCacheAndNothingIsSaved) {
  using enum shell::WindowEventKind;
  ConfigHome home;
  // The window wraps a null pointer, so these events have to be handled without reaching for a
  // real window.
  const shell::Window any_window(nullptr);
  fill_cache();
  for (shell::WindowEventKind kind : {Resized, Moved, Destroyed, Focused, ScaleFactorChanged, DragDrop, ThemeChanged}) {
    handle_window_event(any_window, shell::WindowEvent{kind});
    EXPECT_TRUE(fs::exists(download_manager::temp_samples_dir())) << static_cast<int>(kind);
  }
  handle_window_event(any_window, shell::WindowEvent{CloseRequested});
  EXPECT_FALSE(fs::exists(download_manager::temp_samples_dir()));
  handle_window_event(any_window, shell::WindowEvent{CloseRequested});  // no folder: nothing to do
  EXPECT_FALSE(fs::exists(window_state_path()));
}

// The counterpart of the window event above: the listener saves the state and leaves the cache
// alone, while the event clears the cache and saves nothing.
TEST(CloseRequestedListener, SavesWithoutTouchingTheCache) {
  ConfigHome home;
  fill_cache();
  std::vector<std::string> log;
  FakeWindow window(log, "");
  close_requested_listener(window, shell::CloseRequest{});
  EXPECT_EQ(read_text(window_state_path()), kSaved);
  EXPECT_TRUE(fs::exists(download_manager::temp_samples_dir()));
}

struct RestoreCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no file
  std::string failing;
  std::vector<std::string> ops;
  // The default reaches from -4000 to 4000 on both axes, so the rectangles of the cases that use
  // it lie inside and are not moved or shrunk.
  std::optional<shell::PhysicalRect> work_area = shell::PhysicalRect{{-4000, -4000}, {8000, 8000}};
};

std::ostream& operator<<(std::ostream& out, const RestoreCase& c) { return out << c.name; }

class Restore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(Restore, AppliesTheSavedRecordUnchanged) {
  const RestoreCase& c = GetParam();
  ConfigHome home;
  fill_cache();
  if (c.file) {
    fs::create_directories(window_state_path().parent_path());
    // Written directly and not through save_window_state, so a case can hold a record that the
    // program would refuse, such as one with a negative width.
    std::ofstream(window_state_path(), std::ios::binary) << *c.file;
  }
  std::vector<std::string> log;
  FakeWindow window(log, c.failing);
  window.work_area = c.work_area;
  restore_window_state(window);
  // The whole log has to match, so an extra reading or an unexpected maximize fails as well as a
  // missing one.
  EXPECT_EQ(log, c.ops);
}

// A maximised record is first cut to the work area's size, then moved inside it. On a 1920x1080
// screen, y 900 with height 600 would end at 1500, so y becomes 1080 - 600 = 480 while x stays
// 100. Next to a panel, 1916,20 with 1928x1090 becomes 1920,28 with 1920x1052. A normal record is
// applied as it stands, even past the edges, and so is a maximised one when no screen is known.
// The rectangle is set before maximize, and a failing setter does not prevent the later steps.
INSTANTIATE_TEST_SUITE_P(
    Files, Restore,
    ::testing::Values(
        RestoreCase{"no file, the first window inside its screen", std::nullopt, "", {"outer_position", "outer_size"}},
        // A high display scale on a small screen: the configured size is larger than the work area.
        RestoreCase{"no file, the first window larger than its screen", std::nullopt, "",
                    {"outer_position", "outer_size", "set_outer_position 0 0", "set_outer_size 1280 752"},
                    shell::PhysicalRect{{0, 0}, {1280, 752}}},
        // As large as its screen before it is framed: the frame would take it past the edges.
        RestoreCase{"no file, the first window as large as its screen", std::nullopt, "",
                    {"outer_position", "outer_size", "set_outer_position 0 0", "set_outer_size 1296 839"},
                    shell::PhysicalRect{{0, 0}, {1296, 839}}},
        // A record that is refused counts as none: the first window's own rectangle stays.
        RestoreCase{"refused", R"({"x":1,"y":2,"width":-3,"height":4,"maximized":false})", "", {"outer_position", "outer_size"}},
        RestoreCase{"normal", R"({"x":-1280,"y":-5,"width":0,"height":10,"maximized":false})", "",
                    {"set_outer_position -1280 -5", "set_outer_size 0 10"}},
        RestoreCase{"maximised", kSaved, "",
                    {"set_outer_position -8 31", "set_outer_size 1296 839", "maximize"}},
        RestoreCase{"errors ignored", kSaved, "set_outer",
                    {"set_outer_position -8 31", "set_outer_size 1296 839", "maximize"}},
        // The maximised rectangle with its frame past the screen comes back inside it.
        RestoreCase{"maximised past its screen", R"({"x":-1,"y":-1,"width":1922,"height":1105,"maximized":true})", "",
                    {"set_outer_position 0 0", "set_outer_size 1920 1080", "maximize"}, shell::PhysicalRect{{0, 0}, {1920, 1080}}},
        RestoreCase{"maximised on the right-hand screen, below a panel", R"({"x":1916,"y":20,"width":1928,"height":1090,"maximized":true})", "",
                    {"set_outer_position 1920 28", "set_outer_size 1920 1052", "maximize"}, shell::PhysicalRect{{1920, 28}, {1920, 1052}}},
        RestoreCase{"maximised, smaller than its screen", R"({"x":100,"y":900,"width":800,"height":600,"maximized":true})", "",
                    {"set_outer_position 100 480", "set_outer_size 800 600", "maximize"}, shell::PhysicalRect{{0, 0}, {1920, 1080}}},
        RestoreCase{"normal past its screen, as the user left it", R"({"x":-1,"y":-1,"width":1922,"height":1105,"maximized":false})", "",
                    {"set_outer_position -1 -1", "set_outer_size 1922 1105"}, shell::PhysicalRect{{0, 0}, {1920, 1080}}},
        RestoreCase{"maximised without a screen", R"({"x":-1,"y":-1,"width":1922,"height":1105,"maximized":true})", "",
                    {"set_outer_position -1 -1", "set_outer_size 1922 1105", "maximize"}, std::nullopt}));

// The host's labels must be exactly its own one: a second label fails although "main" is among
// them, and so does a list that lacks the host's own label.
TEST(GetMainWindow, TheHostMustCarryOnlyItsOwnLabel) {
  EXPECT_TRUE(hosts_only_own_label("main", {"main"}));
  EXPECT_FALSE(hosts_only_own_label("main", {"main", "preview"}));
  EXPECT_FALSE(hosts_only_own_label("other", {"main"}));
}

}  // namespace
}  // namespace tarvel::app
