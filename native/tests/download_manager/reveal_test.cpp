/*
 * Checks how reveal_in_folder shows a downloaded file: by a ShowItems call on the session bus when
 * a file manager owns the name there, otherwise by starting xdg-open on the parent folder. Each
 * test sets DBUS_SESSION_BUS_ADDRESS to a private bus or to a socket that does not exist, and PATH
 * to a folder whose xdg-open is a script. The fake file manager collects its calls on a thread of
 * its own, and the script leaves a marker file, so a test can tell which route was taken. The
 * remaining tests cover the errors and the descriptors that the started program inherits.
 */
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "download_manager/download_manager.h"
#include "platform/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvel::download_manager::reveal_in_folder;
using tarvel::testing::read_file;
using tarvel::testing::ScopedEnv;
using tarvel::testing::TempFolder;
using tarvel::testing::write_file;

// A session bus of the test's own, with no service that it could start by itself.
class PrivateBus {
 public:
  // Starts a dbus-daemon and learns its address from the line it prints. If the daemon can't be
  // started, address_ stays empty, so tests assert that it is not empty before going on.
  explicit PrivateBus(const fs::path& folder) {
    write_file(folder / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" + folder.string() +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n");
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon's standard output becomes the write end of the pipe, which is where
    // --print-address=1 sends the address.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string config = "--config-file=" + (folder / "bus.conf").string();
    // With --nofork the spawned process is the daemon itself, so pid_ is the right process to stop
    // later.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    posix_spawn(&pid_, "/usr/bin/dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end: while it is open, the read below would never
    // see the end of the stream if the daemon exits without printing.
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
  }
  ~PrivateBus() {
    // A pid of 0 would make kill signal this process's whole group.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaping the daemon leaves no zombie and makes sure it is gone before the test's folder is
      // removed.
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = 0;
  std::string address_;
};

// Owns the file manager's bus name and records the items of every ShowItems call.
class FakeFileManager {
 public:
  // The name is requested before the constructor returns, and that request waits for the bus to
  // reply, so a reveal made right afterwards already finds an owner.
  explicit FakeFileManager(const std::string& address) {
    bus_ = dbus_connection_open_private(address.c_str(), nullptr);
    // A private connection has to register with the bus before it may send anything else. On
    // failure the thread is not started, which the destructor allows for by testing joinable.
    if (!bus_ || !dbus_bus_register(bus_, nullptr)) return;
    dbus_bus_request_name(bus_, "org.freedesktop.FileManager1", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                          nullptr);
    loop_ = std::thread([this] { run(); });
  }
  ~FakeFileManager() {
    // The loop must be joined before the connection is closed, since run uses bus_ until it sees
    // stop_.
    stop_ = true;
    if (loop_.joinable()) loop_.join();
    if (bus_) {
      // libdbus requires a private connection to be closed explicitly before its last reference is
      // dropped.
      dbus_connection_close(bus_);
      dbus_connection_unref(bus_);
    }
  }

  size_t calls() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

  // The items of the first call, waiting up to five seconds for it.
  std::vector<std::string> wait_for_items() {
    for (int i = 0; i < 100; ++i) {
      {
        // The lock is held for the look alone and not during the sleep, or run could not add a
        // call meanwhile.
        std::lock_guard lock(mutex_);
        if (!calls_.empty()) return calls_.front();
      }
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

 private:
  void run() {
    // Waits at most 50 ms for traffic, so stop_ is noticed soon even on a silent bus; a lost
    // connection ends the loop as well.
    while (!stop_ && dbus_connection_read_write(bus_, 50)) {
      // One read can bring in several messages, so the queue is emptied before waiting again.
      while (DBusMessage* message = dbus_connection_pop_message(bus_)) {
        if (dbus_message_is_method_call(message, "org.freedesktop.FileManager1", "ShowItems")) {
          char** items = nullptr;
          int count = 0;
          const char* startup_id = nullptr;
          if (dbus_message_get_args(message, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &items,
                                    &count, DBUS_TYPE_STRING, &startup_id, DBUS_TYPE_INVALID)) {
            std::lock_guard lock(mutex_);
            // The strings are copied, because the array is freed next. The startup id points into
            // the message and is not freed separately.
            calls_.emplace_back(items, items + count);
            dbus_free_string_array(items);
          }
        }
        dbus_message_unref(message);
      }
    }
  }

  DBusConnection* bus_ = nullptr;
  std::thread loop_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
};

// Gives each test a PATH with nothing in it but the test's own xdg-open, so the real desktop
// handler can't be started by name.
class Reveal : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_ / "bin");
    // The desktop's default handler, played by a script that notes the folder it was given.
    write_file(root_ / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.called\"\n");
    // The script must be executable to be started as a program.
    fs::permissions(root_ / "bin" / "xdg-open", fs::perms::owner_all);
    env_.set("PATH", (root_ / "bin").string());
  }
  // The script appends ".called" to $0, its own path, so the marker lands beside it.
  fs::path opened_marker() const { return root_ / "bin" / "xdg-open.called"; }
  std::optional<std::string> wait_for_opened_folder() {
    for (int i = 0; i < 100 && !fs::exists(opened_marker()); ++i) std::this_thread::sleep_for(50ms);
    // The shell creates the marker before printf fills it, so the file may exist and still be
    // empty; the extra pause lets the write finish.
    std::this_thread::sleep_for(50ms);
    return read_file(opened_marker());
  }

  TempFolder root_;
  ScopedEnv env_;
};

TEST_F(Reveal, AsksTheFileManagerToShowTheFileSelected) {
  PrivateBus bus(root_.path());
  ASSERT_FALSE(bus.address().empty());
  env_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  FakeFileManager file_manager(bus.address());

  // The file need not exist; nothing waits for the file manager.
  EXPECT_TRUE(reveal_in_folder((root_ / "My Pack" / "kick #1.wav").string()).ok());
  // The path arrives as a file URI: the space becomes %20 and the # becomes %23, which would
  // otherwise start a fragment.
  EXPECT_EQ(file_manager.wait_for_items(),
            std::vector<std::string>{"file://" + root_.path().string() + "/My%20Pack/kick%20%231.wav"});
  EXPECT_FALSE(fs::exists(opened_marker()));
}

TEST_F(Reveal, OpensTheFolderWhenNoFileManagerIsOnTheBus) {
  PrivateBus bus(root_.path());
  ASSERT_FALSE(bus.address().empty());
  env_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  fs::create_directory(root_ / "My Pack");
  EXPECT_TRUE(reveal_in_folder((root_ / "My Pack" / "kick.wav").string()).ok());
  // The handler gets the plain path as one argument, with its space intact and no URI escapes.
  EXPECT_EQ(wait_for_opened_folder(), (root_ / "My Pack").string());
}

TEST_F(Reveal, OpensTheFolderWithoutASessionBus) {
  // No socket exists at this path, so connecting to the bus fails.
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
  EXPECT_TRUE(reveal_in_folder((root_ / "kick.wav").string()).ok());
  EXPECT_EQ(wait_for_opened_folder(), root_.path().string());
}

// Whatever the route, what the system is handed is a folder: a parent that is a file (a script,
// say) is never opened, and a missing one is not opened either.
TEST_F(Reveal, HandsTheSystemNothingButAFolder) {
  PrivateBus bus(root_.path());
  ASSERT_FALSE(bus.address().empty());
  write_file(root_ / "run-me.sh", "#!/bin/sh\n");
  // The fake file manager sits on the real bus in both turns, while the second turn points the
  // code under test at a dead address. Each turn's instance gives the name up before the next one
  // asks for it.
  for (const std::string& address : {bus.address(), "unix:path=" + (root_ / "no-bus").string()}) {
    env_.set("DBUS_SESSION_BUS_ADDRESS", address);
    FakeFileManager file_manager(bus.address());
    EXPECT_EQ(reveal_in_folder((root_ / "run-me.sh" / "x").string()).error(),
              "explorer failed: " + (root_ / "run-me.sh").string() + " is not a folder");
    EXPECT_EQ(file_manager.calls(), 0u);
  }
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
  EXPECT_EQ(reveal_in_folder((root_ / "gone" / "kick.wav").string()).error(),
            "explorer failed: the folder does not exist");
  EXPECT_FALSE(fs::exists(opened_marker()));
}

// The started handler gets the three standard descriptors and none of this process's others,
// close-on-exec or not (the web engine's sockets, the profile's files).
TEST_F(Reveal, TheStartedHandlerHoldsOnlyTheStandardDescriptors) {
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
  // exec replaces the shell by sleep under the same pid, so the handler stays a direct child and
  // lives long enough to be inspected.
  write_file(root_ / "bin" / "xdg-open", "#!/bin/sh\nexec /bin/sleep 300\n");
  const int inherited = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // Runs on another thread so that this one can look at the handler while the call may still be in
  // progress.
  auto shown = std::async(std::launch::async, [&] { return reveal_in_folder((root_ / "kick.wav").string()); });
  // The child of this process that runs sleep: the handler once it has started.
  const auto handler = [] () -> std::optional<pid_t> {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      // The error_code form is needed because processes can vanish or be unreadable during the
      // walk; those give an empty path and are passed over.
      if (fs::read_symlink(entry.path() / "exe", error).filename() != "sleep") continue;
      const auto status = read_file(entry.path() / "status");
      // The newline after the pid keeps 123 from matching a parent 1234. The parent is the
      // process, whichever of its threads did the start.
      if (!status || status->find("\nPPid:\t" + std::to_string(::getpid()) + "\n") == std::string::npos) continue;
      // The new program's name shows before exec has closed what the shell held, so the child
      // counts as started once it sleeps in its sleep call (nanosleep or clock_nanosleep).
      const auto call = read_file(entry.path() / "syscall");
      // The space after the number keeps a longer one, such as 350, from matching.
      if (call && (call->starts_with("35 ") || call->starts_with("230 "))) return std::stoi(name);
    }
    return std::nullopt;
  };
  std::optional<pid_t> pid;
  while (!(pid = handler())) std::this_thread::sleep_for(10ms);
  std::vector<std::string> descriptors;
  // The list is taken before the kill, since the /proc entry goes away with the process.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd")) {
    descriptors.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted before the comparison.
  std::sort(descriptors.begin(), descriptors.end());
  ::kill(*pid, SIGKILL);
  // Comes after the kill: were the call waiting for the handler, it would otherwise last as long
  // as the sleep.
  shown.get();
  ::close(inherited);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(Reveal, FailsWhenNothingCanBeStarted) {
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
  // This folder is never created, so the search for xdg-open finds nothing.
  env_.set("PATH", (root_ / "empty").string());
  EXPECT_EQ(reveal_in_folder("/tmp/kick.wav").error(), "explorer failed: program not found");
  // The length is given because a plain literal would end at the nul: 6 characters before it, the
  // nul itself and 5 after it make 12.
  EXPECT_EQ(reveal_in_folder(std::string("/tmp/a\0b.wav", 12)).error(),
            "explorer failed: nul byte found in provided data");
}

// The handler starts, and then can't open anything: its exit code says why.
TEST_F(Reveal, SaysWhyTheDefaultHandlerFailed) {
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
  // Codes 3 and 4 have messages of their own, other codes are reported by number, and a script
  // that kills itself ($$ is its own pid) is reported by signal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"exit 3", "explorer failed: no program to open folders is installed"},
      {"exit 4", "explorer failed: the program to open folders failed"},
      {"exit 9", "explorer failed: exit code 9"},
      {"kill -9 $$", "explorer failed: xdg-open ended by signal 9"},
  };
  for (const auto& [script, error] : cases) {
    write_file(root_ / "bin" / "xdg-open", "#!/bin/sh\n" + script + "\n");
    const auto shown = reveal_in_folder((root_ / "kick.wav").string());
    ASSERT_FALSE(shown.ok()) << script;
    EXPECT_EQ(shown.error(), error) << script;
  }
}

}  // namespace
