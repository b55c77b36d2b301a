// Restarting into an installed package: the new version must start and say so before the old one
// lets go; otherwise the old program is put back. A process killed at any step of an installation
// leaves the old or the new program, runnable, and nothing else after the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "scratch.h"
#include "signing.h"
#include "updater.h"

extern char** environ;

namespace shell::updater {
namespace {

namespace fs = std::filesystem;
using tarvel::testing::scratch_folder;
using tarvel::testing::TestKey;
using namespace std::chrono_literals;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::span<const uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// How a process ended, in words: "exit 0", "signal 9".
std::string ended(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "?";
}

std::string wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "not a child";
  return ended(status);
}

// A folder with the old version installed (a program that takes over like the real one).
class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_folder("updater-restart");
    fs::create_directories(dir_ / "installed");
    program_ = dir_ / "installed" / "tarvel";
    old_ = read_all(SUCCESSOR_TAKES_OVER);
    fresh_ = old_ + "\nupdate 0.2.0\n";
    std::ofstream(program_, std::ios::binary) << old_;
    fs::permissions(program_, fs::perms(0755));
    mark_ = dir_ / "mark";
    ::setenv("UPDATER_TEST_MARK", mark_.c_str(), 1);
  }
  void TearDown() override {
    testing::on_step(nullptr);
    ::unsetenv("UPDATER_TEST_MARK");
    fs::remove_all(dir_);
  }

  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_.parent_path())) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  ino_t inode() {
    struct stat info {};
    ::stat(program_.c_str(), &info);
    return info.st_ino;
  }
  tarvel::Status install(const std::string& package) {
    return install_package(bytes(package), key_.sign_release(package, "0.2.0"),
                           parse_public_key(key_.public_file()), "0.2.0", "0.1.0", program_);
  }
  // Starts the installed program as a user would and answers how it ended.
  std::string next_start() {
    char* argv[] = {const_cast<char*>(program_.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv, environ) != 0) return "no start";
    return wait_for(pid);
  }
  // Takes the kills of the processes this test started, and of their orphans.
  static void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  static void reap_all() {
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
  }

  fs::path dir_, program_, mark_;
  std::string old_, fresh_;
  TestKey key_ = TestKey::make();
};

TEST_F(Restart, TheNewVersionSaysItRunsAndGoesOnOnlyWhenTheOldOneLetsGo) {
  // Held by this process only: the new one gets nothing of it (a web engine's listening socket
  // would keep its port from the new process).
  const int opened = ::open((dir_ / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  const int held = ::fcntl(opened, F_DUPFD, 20);
  ::close(opened);
  ASSERT_GE(held, 20);
  ASSERT_TRUE(install(fresh_));
  // The old program stays beside the new one until the new one has started.
  EXPECT_EQ(files(), (std::vector<std::string>{".tarvel.previous", "tarvel"}));
  auto successor = start_successor(program_, 30s);
  ASSERT_TRUE(successor) << successor.error();
  EXPECT_EQ(files(), std::vector<std::string>{"tarvel"});
  const pid_t pid = successor.value().pid();
  // It has said it runs and now waits for this process to let go.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
  EXPECT_FALSE(fs::exists(mark_));
  { Successor released = std::move(successor).value(); }
  EXPECT_EQ(wait_for(pid), "exit 0");
  EXPECT_EQ(read_all(mark_), "took over\n");
  EXPECT_EQ(read_all(program_), fresh_);
  ::close(held);
}

struct Unstartable {
  const char* name;
  std::string package;  // empty: the program of `program`
  const char* program;
  std::chrono::milliseconds bound;
  const char* cause;
};

class RestartFails : public Restart, public ::testing::WithParamInterface<Unstartable> {};

TEST_P(RestartFails, PutsTheOldProgramBackAndSaysWhy) {
  const Unstartable& c = GetParam();
  const std::string package = c.program ? read_all(c.program) : c.package;
  const ino_t before = inode();
  ASSERT_TRUE(install(package));
  EXPECT_EQ(read_all(program_), package);

  const auto restarted = start_successor(program_, c.bound);
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(),
            std::string("restart failed: ") + c.cause + "; the previous version was put back");
  EXPECT_EQ(read_all(program_), old_);
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
  EXPECT_EQ(files(), std::vector<std::string>{"tarvel"});
  EXPECT_EQ(next_start(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(Table, RestartFails, ::testing::Values(
    Unstartable{"NotAProgramForThisMachine", "\x7f" "ELF\x02\x01\x01 but nothing of a program", nullptr,
                30s, "the new version could not start: Exec format error"},
    Unstartable{"EndsBeforeItSaysItRuns", "", SUCCESSOR_ENDS_EARLY, 30s,
                "the new version ended before it started (exit code 3)"},
    Unstartable{"NeverSaysItRuns", "", SUCCESSOR_SILENT, 1s,
                "the new version did not start within 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Restart, WithoutAnInstallationAFailedStartTouchesNothing) {
  fs::remove(program_);
  const auto restarted = start_successor(program_, 30s);
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), "restart failed: the new version could not start: No such file or directory");
  EXPECT_TRUE(files().empty());
}

// Runs an installation and restart in a child process that is killed at `step`, or after
// `kill_after`, or not at all; then starts the installed program anew. Answers what was installed.
struct Killed {
  std::string content;
  std::vector<std::string> files;
  std::string next_start;
};

class KilledInstall : public Restart {
 protected:
  Killed run(const std::string& step, std::optional<std::chrono::microseconds> kill_after = {}) {
    become_subreaper();
    const pid_t child = ::fork();
    if (child == 0) {
      testing::on_step([&](std::string_view reached) {
        if (reached == step) ::raise(SIGKILL);
      });
      if (!install(fresh_)) ::_exit(2);
      auto successor = start_successor(program_, 30s);
      ::_exit(successor ? 0 : 3);
    }
    if (kill_after) {
      std::this_thread::sleep_for(*kill_after);
      ::kill(child, SIGKILL);
    }
    const std::string how = wait_for(child);
    if (!step.empty()) EXPECT_EQ(how, "signal 9") << step;
    // A successor the child started goes on once the child has ended.
    reap_all();
    Killed result;
    result.next_start = next_start();
    result.content = read_all(program_);
    result.files = files();
    return result;
  }
};

struct KillPoint {
  const char* step;
  bool installed;  // the new version is in place afterwards
};

class KilledAtStep : public KilledInstall, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KilledAtStep, LeavesOneRunnableProgramAndNoStrayFile) {
  const Killed killed = run(GetParam().step);
  EXPECT_EQ(killed.next_start, "exit 0");
  EXPECT_EQ(killed.content == fresh_, GetParam().installed);
  EXPECT_TRUE(killed.content == fresh_ || killed.content == old_);
  EXPECT_EQ(killed.files, std::vector<std::string>{"tarvel"});
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledAtStep, ::testing::Values(
    KillPoint{"temporary file created", false}, KillPoint{"package written", false},
    KillPoint{"previous program kept", false}, KillPoint{"package installed", true},
    KillPoint{"successor started", true}, KillPoint{"successor ready", true}),
    [](const auto& info) {
      std::string name = info.param.step;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// Kills at random moments between the start of an installation and the end of its restart, as
// long as one takes when nothing kills it; run by bench/update/kill-trials.sh, not by make test.
TEST_F(KilledInstall, DISABLED_RandomMoments) {
  const auto reinstall_old = [&] {
    ::unlink(program_.c_str());
    std::ofstream(program_, std::ios::binary) << old_;
    fs::permissions(program_, fs::perms(0755));
  };
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run("").content, fresh_);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::mt19937 random(std::random_device{}());
  const int trials = std::getenv("TRIALS") ? std::atoi(std::getenv("TRIALS")) : 20;
  int installed = 0;
  for (int trial = 0; trial < trials; ++trial) {
    reinstall_old();
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, whole.count())(random));
    const Killed killed = run("", delay);
    EXPECT_EQ(killed.next_start, "exit 0") << "trial " << trial << " after " << delay.count() << " µs";
    EXPECT_TRUE(killed.content == fresh_ || killed.content == old_) << "trial " << trial;
    EXPECT_EQ(killed.files, std::vector<std::string>{"tarvel"}) << "trial " << trial;
    installed += killed.content == fresh_;
  }
  std::printf("one installation and restart: %lld µs; %d of %d killed ones left the new version\n",
              static_cast<long long>(whole.count()), installed, trials);
}

}  // namespace
}  // namespace shell::updater
