#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "download_fixture.h"
#include "download_manager/download_manager.h"
#include "platform/recording_file_calls.h"
#include "platform/temp_files.h"

namespace {

namespace fs = std::filesystem;
using tarvel::download_manager::download_file;
using tarvel::testing::DownloadFixture;
using tarvel::testing::entries;
using tarvel::testing::pattern;
using tarvel::testing::read_file;
using tarvel::testing::RecordingFileCalls;
using tarvel::testing::write_file;

using Download = DownloadFixture;

// What a start does, with its sweep run to the end before it answers.
void start_and_sweep(const fs::path& record) {
  tarvel::download_manager::start_leftover_sweep(record, [](const std::function<void()>& sweep) { sweep(); });
}

// What a start does, with its sweep held back: the record's names are known, nothing is swept yet.
void start_without_sweep(const fs::path& record) {
  tarvel::download_manager::start_leftover_sweep(record, [](const std::function<void()>&) {});
}

// Puts an old "kick.wav" in `folder`, then, in a child process that first runs `before`, downloads
// the endless body at `url` over it, and kills the child once the body has begun to arrive in its
// temporary file.
template <class Before>
void kill_mid_download(const std::string& url, const fs::path& folder, Before before) {
  fs::create_directory(folder);
  write_file(folder / "kick.wav", "old");
  const pid_t child = fork();
  if (child == 0) {
    before();
    tarvel::download_manager::testing::set_stall_timeout(std::chrono::seconds(600));
    (void)download_file(url, "kick.wav", folder.string());
    _exit(0);
  }
  while (entries(folder).size() < 2) std::this_thread::yield();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

struct Outcome {
  std::string label;
  std::string url;         // a route of the fixture's server when it starts with "/"
  std::string error;       // empty: success
  bool error_is_prefix;    // the cause after the prefix is the HTTP client's own text
  std::string body;        // on success
};

// Every outcome runs twice: into an empty folder, and over an existing file of the same name.
// A failure leaves nothing new in the folder (no partial or temporary file) and the old file
// untouched; a success replaces it with the whole body.
TEST_F(Download, OutcomesLeaveTheWholeBodyOrNothing) {
  const Outcome outcomes[] = {
      {"200", "/body/300000", "", false, pattern(300000)},
      {"204", "/status/204", "", false, ""},
      {"10 redirects", "/redirect/10", "", false, "landed"},
      {"304", "/status/304", "HTTP 304 Not Modified", false, ""},
      {"404", "/status/404", "HTTP 404 Not Found", false, ""},
      {"no reason phrase", "/status/599", "HTTP 599 <unknown status code>", false, ""},
      {"11 redirects", "/redirect/11", "fetch failed: ", true, ""},
      {"cut body", "/cut", "read bytes failed: ", true, ""},
      {"stall before headers", "/stall-head", "fetch failed: ", true, ""},
      {"stall in body", "/stall-body", "read bytes failed: ", true, ""},
      {"no scheme", server_.url("/body/1").substr(7), "fetch failed: ", true, ""},
      {"ftp scheme", "ftp://127.0.0.1/x", "fetch failed: ", true, ""},
      {"refused", "http://127.0.0.1:1/x", "fetch failed: ", true, ""},
  };
  for (const auto& outcome : outcomes) {
    for (const bool old_file : {false, true}) {
      SCOPED_TRACE(outcome.label + (old_file ? " over an old file" : ""));
      const fs::path folder = root_ / (outcome.label + (old_file ? " old" : ""));
      fs::create_directory(folder);
      if (old_file) write_file(folder / "kick.wav", "old");
      const std::string url = outcome.url[0] == '/' ? server_.url(outcome.url) : outcome.url;

      auto saved = download_file(url, "kick.wav", folder.string());

      if (outcome.error.empty()) {
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(saved.value(), (folder / "kick.wav").string());
        EXPECT_EQ(read_file(folder / "kick.wav"), outcome.body);
        EXPECT_EQ(entries(folder), std::vector<std::string>{"kick.wav"});
        continue;
      }
      ASSERT_FALSE(saved.ok());
      if (outcome.error_is_prefix) {
        EXPECT_TRUE(saved.error().starts_with(outcome.error)) << saved.error();
        EXPECT_GT(saved.error().size(), outcome.error.size());
      } else {
        EXPECT_EQ(saved.error(), outcome.error);
      }
      EXPECT_EQ(entries(folder), old_file ? std::vector<std::string>{"kick.wav"}
                                          : std::vector<std::string>{});
      if (old_file) {
        EXPECT_EQ(read_file(folder / "kick.wav"), "old");
      }
    }
  }
}

// A pack's files come one after another from one host: they share a connection for as long as
// the server keeps it, and a connection the server has ended costs only a new one.
TEST_F(Download, FilesFromOneHostShareItsConnectionWhileTheServerKeepsIt) {
  // Answers each request of a connection with its path as the body: "/keep" leaves the connection
  // open, "/close" says it closes it, "/drop" closes it without a word.
  std::atomic<int> connections{0};
  tarvel::testing::LoopbackServer server([&](const tarvel::testing::Request& first, int socket,
                                             tarvel::testing::LoopbackServer&) {
    ++connections;
    std::string target = first.target;
    std::string pending;
    for (;;) {
      const bool closing = target == "/close";
      tarvel::testing::LoopbackServer::send_all(
          socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(target.size()) + "\r\n" +
                      (closing ? "Connection: close\r\n" : "") + "\r\n" + target);
      if (closing || target == "/drop") return;
      char buffer[4096];
      while (pending.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      const std::size_t start = pending.find(' ') + 1;
      target = pending.substr(start, pending.find(' ', start) - start);
      pending.erase(0, pending.find("\r\n\r\n") + 4);
    }
  });
  const struct {
    std::string path;
    int connections;  // opened by the server once the file is saved
  } steps[] = {{"/keep", 1}, {"/keep", 1}, {"/close", 1}, {"/drop", 2}, {"/keep", 3}, {"/close", 3}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("file " + std::to_string(i + 1) + " " + steps[i].path);
    auto saved = download_file(server.url(steps[i].path), std::to_string(i), root_.path().string());
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(read_file(saved.value()), steps[i].path);
    EXPECT_EQ(connections, steps[i].connections);
  }
}

TEST_F(Download, SendsOnlyAcceptAndTheAddressCredentials) {
  const std::string base = server_.url("");
  ASSERT_TRUE(download_file(base + "/body/3?x=1&y=%20", "a", root_.path().string()).ok());
  ASSERT_TRUE(download_file("http://sam:p%40ss@" + base.substr(7) + "/body/3", "b",
                            root_.path().string()).ok());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/body/3?x=1&y=%20");
  EXPECT_EQ(requests[0].header_names(), (std::vector<std::string>{"host", "accept"}));
  EXPECT_EQ(requests[0].header("accept"), "*/*");
  EXPECT_EQ(requests[1].header_names(),
            (std::vector<std::string>{"host", "authorization", "accept"}));
  EXPECT_EQ(requests[1].header("authorization"), "Basic c2FtOnBAc3M=");  // sam:p@ss
}

TEST_F(Download, CredentialsNeverShowInErrorTexts) {
  auto saved = download_file("http://sam:secret@127.0.0.1:1/x", "a", root_.path().string());
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("fetch failed: ")) << saved.error();
  EXPECT_EQ(saved.error().find("secret"), std::string::npos) << saved.error();
}

TEST_F(Download, UsesTheProxyOfTheEnvironment) {
  env_.set("http_proxy", server_.url(""));
  auto saved = download_file("http://samples.invalid/body/4", "a", root_.path().string());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(server_.requests().at(0).target, "http://samples.invalid/body/4");
}

TEST_F(Download, ChoosesAndCreatesTheFolder) {
  struct Case {
    std::string label;
    std::optional<std::string> dest_folder;
    std::string user_dirs;  // written to the config home when not empty
    std::string answer;     // with ROOT standing for the scratch folder
  };
  const std::string root = root_.path().string();
  const Case cases[] = {
      {"absent, Downloads from user-dirs", std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n",
       root + "/home/Dl/a_b_c_.wav"},
      {"absent, no Downloads: home", std::nullopt, "", root + "/home/a_b_c_.wav"},
      {"new nested folder", root + "/new/pack/", "", root + "/new/pack/a_b_c_.wav"},
      {"relative with slashes", "rel/pack", "", "rel/pack/a_b_c_.wav"},
      {"empty: the working folder", "", "", "a_b_c_.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(root_ / "config" / "user-dirs.dirs");
    if (!c.user_dirs.empty()) write_file(root_ / "config" / "user-dirs.dirs", c.user_dirs);
    auto saved = download_file(server_.url("/body/5"), " a/b:c?.wav\t", c.dest_folder);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value(), c.answer);
    EXPECT_EQ(read_file(saved.value()), "abcde");
  }
}

TEST_F(Download, FolderStaysWhenTheDownloadFails) {
  auto saved = download_file(server_.url("/status/404"), "a.wav", (root_ / "x/y").string());
  EXPECT_EQ(saved.error(), "HTTP 404 Not Found");
  EXPECT_TRUE(fs::is_directory(root_ / "x/y"));
  EXPECT_TRUE(entries(root_ / "x/y").empty());
}

TEST_F(Download, FolderThatIsAFileFailsBeforeAnyRequest) {
  write_file(root_ / "file", "x");
  auto saved = download_file(server_.url("/body/1"), "a.wav", (root_ / "file").string());
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("create_dir failed: ")) << saved.error();
  EXPECT_NE(saved.error().find(" (os error "), std::string::npos) << saved.error();
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(Download, NamesOfTheFolderItselfFailOnWrite) {
  for (const std::string name : {"", " ", ".", ".."}) {
    SCOPED_TRACE("name '" + name + "'");
    const fs::path folder = root_ / "names" / "inner";
    fs::create_directories(folder);
    auto saved = download_file(server_.url("/body/10"), name, folder.string());
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().starts_with("write failed: ")) << saved.error();
    EXPECT_TRUE(entries(folder).empty());
    EXPECT_EQ(entries(root_ / "names"), std::vector<std::string>{"inner"});
  }
}

// A file-size limit makes every write past it fail with EFBIG, as a full disk would fail it.
TEST_F(Download, FailedWriteReportsItsErrorAndKeepsTheOldFile) {
  const fs::path target = root_ / "kick.wav";
  write_file(target, "old");
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = download_file(server_.url("/body/1000000"), "kick.wav", root_.path().string());
    const std::string report = saved.ok() ? "ok" : saved.error();
    (void)!write(pipe_ends[1], report.data(), report.size());
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);

  EXPECT_EQ(report, "write failed: File too large (os error 27)");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries(root_.path()), (std::vector<std::string>{"config", "cwd", "home", "kick.wav",
                                                             "tmp"}));
}

// A download answers its path only once the file is on the disk: its data flushed before it takes
// the old file's name, the folder flushed after.
TEST_F(Download, AnswersOnlyOnceTheFileAndItsNameAreOnTheDisk) {
  const fs::path folder = root_ / "pack";
  fs::create_directories(folder);
  write_file(folder / "kick.wav", "old");
  RecordingFileCalls calls;
  auto saved = download_file(server_.url("/body/100000"), "kick.wav", folder.string());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(calls.replacement_events("pack"), tarvel::testing::replacement_steps("kick.wav", "pack"));
  EXPECT_EQ(read_file(folder / "kick.wav"), pattern(100000));
}

// A device that fails part-way (full after a few writes, or failing the data's flush) fails the
// download and leaves the old file, and nothing else.
TEST_F(Download, FailingDeviceKeepsTheOldFileAndLeavesNothing) {
  struct Case {
    const char* label;
    int writes;
    const char* failing;
    const char* error;
  };
  for (const Case& c : {Case{"full", 3, "", "write failed: No space left on device (os error 28)"},
                        Case{"flush", -1, "datasync", "write failed: Input/output error (os error 5)"}}) {
    SCOPED_TRACE(c.label);
    const fs::path folder = root_ / c.label;
    fs::create_directories(folder);
    write_file(folder / "kick.wav", "old");
    RecordingFileCalls calls;
    if (c.writes >= 0) calls.fail_writes_after(c.writes, 4096);
    calls.fail_calls(c.failing);
    auto saved = download_file(server_.url("/body/100000"), "kick.wav", folder.string());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(read_file(folder / "kick.wav"), "old");
    EXPECT_EQ(entries(folder), std::vector<std::string>{"kick.wav"});
  }
}

// The system would end a path at a NUL and reach another folder or file: such a path is refused
// before anything is created or fetched.
TEST_F(Download, PathsHoldingANulAreRefused) {
  const std::string nul(1, '\0');
  auto in_folder = download_file(server_.url("/body/3"), "kick.wav", (root_ / ("pack" + nul + "x")).string());
  ASSERT_FALSE(in_folder.ok());
  EXPECT_EQ(in_folder.error(), "create_dir failed: file name contained an unexpected NUL byte");
  auto in_name = download_file(server_.url("/body/3"), "kick.wav" + nul + ".exe", root_.path().string());
  ASSERT_FALSE(in_name.ok());
  EXPECT_EQ(in_name.error(), "write failed: file name contained an unexpected NUL byte");
  EXPECT_EQ(entries(root_.path()), (std::vector<std::string>{"config", "cwd", "home", "tmp"}));
  EXPECT_EQ(request_count(), 0u);
}

// Other programs' hidden files whose names look like our temporary files; no sweep touches them.
const std::vector<std::string> kLookAlikes = {".notes.txt.tmp-backup", ".kick.wav.tmp-Ab12Cd",
                                              ".tarvel-00112233445566ff.part", ".notes.part", "kick.tmp-Ab12Cd",
                                              ".tarvel-0011.part", ".a.tmp-Ab12C"};

void write_look_alikes(const fs::path& folder) {
  for (const std::string& name : kLookAlikes) write_file(folder / name, "user's");
}

std::vector<std::string> with_look_alikes(std::vector<std::string> names) {
  names.insert(names.end(), kLookAlikes.begin(), kLookAlikes.end());
  std::sort(names.begin(), names.end());
  return names;
}

// The name of the one temporary file in `folder` besides kick.wav.
fs::path leftover_in(const fs::path& folder) {
  for (const std::string& name : entries(folder)) {
    if (name != "kick.wav") return folder / name;
  }
  return {};
}

// A download killed in the middle leaves the old file and its temporary file; the next download
// into that folder removes that file, which the record names, and no other program's file.
TEST_F(Download, KilledDownloadLeavesTheOldFileAndTheNextOneSweepsItsLeftover) {
  const fs::path record = root_ / "config" / "tarvel" / "temp_folders";
  const fs::path folder = root_ / "pack";
  kill_mid_download(server_.url("/stall-body"), folder, [&] { start_and_sweep(record); });
  EXPECT_EQ(read_file(folder / "kick.wav"), "old");
  const std::vector<std::string> left = entries(folder);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with(".tarvel-") && left[0].ends_with(".part")) << left[0];
  write_look_alikes(folder);
  write_file(folder / "b.wav", "user's");

  start_without_sweep(record);
  auto saved = download_file(server_.url("/body/10"), "snare.wav", folder.string());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(entries(folder), with_look_alikes({"b.wav", "kick.wav", "snare.wav"}));
  for (const std::string& name : kLookAlikes) EXPECT_EQ(read_file(folder / name), "user's") << name;
}

// Killed mid-download, the program leaves its temporary files; its next start removes those the
// record names, wherever they are (the sample cache too), and nothing that is not ours, is held,
// or became a link; the Downloads folder's look-alikes stay.
TEST_F(Download, KilledDownloadsLeftoverGoesAtTheNextStart) {
  const fs::path record = root_ / "config" / "tarvel" / "temp_folders";
  const fs::path downloads = root_ / "home" / "Downloads";
  fs::create_directories(downloads);
  write_file(root_ / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  const fs::path cache = tarvel::download_manager::temp_samples_dir();
  fs::create_directories(cache);
  const fs::path held_folder = root_ / "held";
  const fs::path linked_folder = root_ / "linked";
  std::map<fs::path, fs::path> leftovers;
  for (const fs::path& folder : {downloads, cache, held_folder, linked_folder}) {
    kill_mid_download(server_.url("/stall-body"), folder, [&] { start_without_sweep(record); });
    ASSERT_EQ(entries(folder).size(), 2u) << folder;
    leftovers[folder] = leftover_in(folder);
    write_look_alikes(folder);
  }
  write_file(downloads / ".budget.ods.tmp-2024v1", "user's");
  // One that another run still writes, and one that someone replaced with a link.
  const int held_fd = open(leftovers[held_folder].c_str(), O_RDONLY);
  ASSERT_EQ(flock(held_fd, LOCK_EX), 0);
  const fs::path link = leftovers[linked_folder];
  write_file(root_ / "outside.wav", "user's");
  fs::remove(link);
  fs::create_symlink(root_ / "outside.wav", link);

  start_and_sweep(record);
  std::vector<std::string> in_downloads = with_look_alikes({"kick.wav"});
  in_downloads.push_back(".budget.ods.tmp-2024v1");
  std::sort(in_downloads.begin(), in_downloads.end());
  EXPECT_EQ(entries(downloads), in_downloads);
  EXPECT_EQ(entries(cache), with_look_alikes({"kick.wav"}));
  EXPECT_EQ(entries(held_folder).size(), kLookAlikes.size() + 2);
  EXPECT_EQ(entries(linked_folder).size(), kLookAlikes.size() + 2);
  EXPECT_EQ(read_file(root_ / "outside.wav"), "user's");
  EXPECT_EQ(read_file(held_folder / "kick.wav"), "old");

  // The held one is still recorded, and goes at the start after that.
  close(held_fd);
  start_and_sweep(record);
  EXPECT_EQ(entries(held_folder), with_look_alikes({"kick.wav"}));
  EXPECT_EQ(entries(linked_folder).size(), kLookAlikes.size() + 2);
}

// The start's sweep runs on its own thread: while it is held in a recorded folder (as on a slow or
// vanished mount) the start goes on and transfers into that folder run and keep their files; the
// names of the writes running meanwhile stay in the record for the next start.
TEST_F(Download, StartSweepHoldsUpNoTransferAndSparesTheFilesOfThoseRunning) {
  const fs::path record = root_ / "config" / "tarvel" / "temp_folders";
  const fs::path folder = root_ / "pack";
  kill_mid_download(server_.url("/stall-body"), folder, [&] { start_and_sweep(record); });
  ASSERT_EQ(entries(folder).size(), 2u);

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  tarvel::platform::testing::set_before_sweeping([&](const fs::path& swept) {
    if (swept != folder) return;
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  std::thread sweeping;
  tarvel::download_manager::start_leftover_sweep(record, [&](std::function<void()> sweep) {
    sweeping = std::thread(std::move(sweep));
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  auto saved = download_file(server_.url("/body/10"), "snare.wav", folder.string());
  ASSERT_TRUE(saved.ok()) << saved.error();
  const fs::path other = root_ / "other";
  auto elsewhere = download_file(server_.url("/body/10"), "hat.wav", other.string());
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
  // A write that has made its temporary file when the sweep comes by.
  const fs::path running = folder / ".snare.wav.tmp-Ab12Cd";
  const int running_fd = tarvel::platform::create_held_temp(running, 0600);
  ASSERT_GE(running_fd, 0);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  sweeping.join();
  tarvel::platform::testing::set_before_sweeping(nullptr);

  EXPECT_EQ(entries(folder), (std::vector<std::string>{running.filename().string(), "kick.wav", "snare.wav"}));
  // Killed now, the running write would leave its file: the record names it for the next start.
  ::close(running_fd);
  start_and_sweep(record);
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"kick.wav", "snare.wav"}));
  EXPECT_EQ(entries(other), std::vector<std::string>{"hat.wav"});
  tarvel::platform::release_held_temp(running);
}

// The record is the program's own, but a start trusts it no further than it must: lines that are
// not the path of one of our temporary files are passed over, and a link put in place of a
// recorded folder is not followed.
TEST_F(Download, StartSweepsOnlyRecordedFilesOfOursInFoldersThatAreStillFolders) {
  const auto line = [](const std::string& path) {
    std::string hex;
    for (const unsigned char c : path) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += {kDigits[c >> 4], kDigits[c & 15]};
    }
    return hex + "\n";
  };
  const fs::path real = root_ / "real";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(real);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root_ / "swapped");
  const std::string ours = ".kick.wav.tmp-Ab12Cd";
  for (const fs::path& folder : {real, elsewhere}) write_file(folder / ours, "killed tag write");
  write_file(real / "notes.txt", "user's");
  const fs::path record = root_ / "config" / "tarvel" / "temp_folders";
  fs::create_directories(record.parent_path());
  write_file(record, "zz\n" + line("relative/" + ours) + line((root_ / "swapped" / ours).string()) +
                         line((real / "notes.txt").string()) + line(real.string()) + "0" +
                         line((real / ours).string()).substr(1) + line((real / ours).string()));

  start_and_sweep(record);
  EXPECT_EQ(entries(real), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(entries(elsewhere), std::vector<std::string>{ours});
  EXPECT_EQ(read_file(record), "");
}

// A file the user made read-only is never replaced, also through a link, and also where the
// process's rights (root's) would let it: the download answers the system's refusal before it
// sends the request, and leaves nothing behind.
TEST_F(Download, ReadOnlyFilesAreNeverReplaced) {
  struct Case {
    std::string label;
    bool through_link;
  };
  for (const Case& c : {Case{"plain", false}, Case{"link", true}}) {
    SCOPED_TRACE(c.label);
    const fs::path folder = root_ / c.label;
    fs::create_directory(folder);
    const fs::path file = folder / (c.through_link ? "real.wav" : "kick.wav");
    write_file(file, "old");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (c.through_link) fs::create_symlink("real.wav", folder / "kick.wav");

    auto saved = download_file(server_.url("/body/10"), "kick.wav", folder.string());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "write failed: Permission denied (os error 13)");
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(entries(folder), c.through_link ? (std::vector<std::string>{"kick.wav", "real.wav"})
                                              : std::vector<std::string>{"kick.wav"});
    if (c.through_link) EXPECT_TRUE(fs::is_symlink(folder / "kick.wav"));
  }
  EXPECT_EQ(request_count(), 0u);
}

// A symbolic link at the name is written through, as the tag writers do: the file it points at
// (made when the link dangles) gets the body, the link stays, and the answer is the name asked for.
// A link that leads out of the folders writes may reach is refused.
TEST_F(Download, ALinkAtTheNameIsWrittenThroughInsideTheWriteScope) {
  struct Case {
    std::string label;
    std::string link_to;  // with ROOT standing for the scratch folder
    std::string target;   // the file that gets the body, below the scratch folder
    bool existed;
  };
  const Case cases[] = {
      {"absolute", "ROOT/library/kick.wav", "library/kick.wav", true},
      {"relative", "../library/hat.wav", "library/hat.wav", true},
      {"chain", "ROOT/library/chain.wav", "library/snare.wav", true},
      {"dangling", "ROOT/library/new.wav", "library/new.wav", false},
      {"out of scope", "ROOT/outside/kick.wav", "", true},
  };
  const fs::path library = root_ / "library";
  fs::create_directory(library);
  fs::create_directory(root_ / "outside");
  write_file(root_ / "outside" / "kick.wav", "old");
  tarvel::platform::set_write_scope([&](const fs::path& path) { return path.parent_path() != root_ / "outside"; });
  fs::create_symlink("snare.wav", library / "chain.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = root_ / c.label;
    fs::create_directory(folder);
    if (c.existed) write_file(root_ / c.target, "old");
    std::string to = c.link_to;
    if (to.starts_with("ROOT")) to = root_.path().string() + to.substr(4);
    fs::create_symlink(to, folder / "x.wav");

    auto saved = download_file(server_.url("/body/10"), "x.wav", folder.string());
    if (c.target.empty()) {
      EXPECT_EQ(saved.ok() ? "" : saved.error(), "write failed: Permission denied (os error 13)");
      EXPECT_EQ(read_file(root_ / "outside" / "kick.wav"), "old");
      EXPECT_EQ(entries(root_ / "outside"), std::vector<std::string>{"kick.wav"});
      continue;
    }
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value(), (folder / "x.wav").string());
    EXPECT_TRUE(fs::is_symlink(folder / "x.wav"));
    EXPECT_EQ(read_file(root_ / c.target), pattern(10));
    EXPECT_EQ(entries(folder), std::vector<std::string>{"x.wav"});
  }
  tarvel::platform::set_write_scope(nullptr);
  EXPECT_EQ(entries(library), (std::vector<std::string>{"chain.wav", "hat.wav", "kick.wav", "new.wav", "snare.wav"}));
  EXPECT_TRUE(fs::is_symlink(library / "chain.wav"));
}

}  // namespace
