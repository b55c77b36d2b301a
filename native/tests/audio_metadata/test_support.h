// Helpers of the tag writer tests: a temporary folder, whole-file bytes, the generated audio
// fixtures, outside readers run as commands, and a writer run in a child process (under a file-size
// limit, or with its memory measured).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "common/result.h"

namespace audio_test {

namespace fs = std::filesystem;

// A fresh folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tag-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
  }

 private:
  fs::path path_;
};

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A generated fixture (tone.wav, tone.mp3, tone.flac) copied to `path`; answers its bytes.
inline std::string copy_fixture(const std::string& name, const std::string& path) {
  const std::string bytes = read_bytes(std::string(AUDIO_FIXTURES_DIR) + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  write_bytes(path, bytes);
  return bytes;
}

// The standard output of a shell command.
inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// What a writer run in a child process answered: its error text ("" on success), and how much
// the child's peak resident memory grew while it wrote.
struct ChildWrite {
  std::string error;
  long peak_growth_kib = 0;
};

// Runs `write` in a child process, after `prepare` there.
inline ChildWrite run_in_child(const std::function<void()>& prepare, const std::function<tarvel::Status()>& write) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    prepare();
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const tarvel::Status status = write();
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const std::string text = std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + (status ? std::string() : status.error());
    if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  const auto space = text.find(' ');
  if (space == std::string::npos) return {"the child ended without an answer"};
  return {text.substr(space + 1), std::stol(text.substr(0, space))};
}

// Runs `write` in a child process that may not make files larger than `limit` bytes (SIGXFSZ
// ignored, so a write beyond it fails with an error); answers the writer's error text, or "" on
// success.
inline std::string run_with_file_size_limit(std::uint64_t limit, const std::function<tarvel::Status()>& write) {
  return run_in_child(
             [limit] {
               std::signal(SIGXFSZ, SIG_IGN);
               rlimit rl{limit, limit};
               ::setrlimit(RLIMIT_FSIZE, &rl);
             },
             write)
      .error;
}

inline std::string u32le(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
          static_cast<char>(v >> 24)};
}

}  // namespace audio_test
