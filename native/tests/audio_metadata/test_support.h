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
#include <vector>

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

inline std::string u32be(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff),
          static_cast<char>(v & 0xff)};
}

// ID3v2: a synchsafe number, a version 2.4 frame, a tag of any version around frames.
inline std::string syncsafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7f), static_cast<char>((v >> 14) & 0x7f), static_cast<char>((v >> 7) & 0x7f),
          static_cast<char>(v & 0x7f)};
}
inline std::string frame24(const std::string& id, const std::string& content) {
  return id + syncsafe(static_cast<std::uint32_t>(content.size())) + std::string(2, '\0') + content;
}
inline std::string tag(int major, const std::string& frames, std::size_t padding = 0) {
  return "ID3" + std::string{static_cast<char>(major), 0, 0} +
         syncsafe(static_cast<std::uint32_t>(frames.size() + padding)) + frames + std::string(padding, '\0');
}

// RIFF: a chunk with its pad byte, a RIFF/WAVE file around chunks (its size declared right, or as given).
inline std::string chunk(const std::string& id, const std::string& data, const std::string& pad = std::string(1, '\0')) {
  return id + u32le(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? pad : "");
}
inline std::string riff(const std::string& body, std::uint32_t declared = 0xffffffff) {
  return "RIFF" + u32le(declared == 0xffffffff ? static_cast<std::uint32_t>(body.size() + 4) : declared) + "WAVE" + body;
}

// FLAC: the metadata blocks and the audio of a file, and a Vorbis comment block's content.
struct Block {
  int type;
  std::string content;
  bool last = false;
  bool operator==(const Block&) const = default;
};

struct Flac {
  std::string prefix;  // anything before "fLaC"
  std::vector<Block> blocks;
  std::string audio;
};

inline Flac parse(const std::string& bytes) {
  Flac flac;
  std::size_t pos = bytes.find("fLaC");
  flac.prefix = bytes.substr(0, pos);
  pos += 4;
  for (bool last = false; !last && pos + 4 <= bytes.size();) {
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    last = h[0] & 0x80;
    const std::size_t length = (h[1] << 16) | (h[2] << 8) | h[3];
    flac.blocks.push_back({h[0] & 0x7f, bytes.substr(pos + 4, length), last});
    pos += 4 + length;
  }
  flac.audio = bytes.substr(pos);
  return flac;
}

inline std::string build(const Flac& flac) {
  std::string out = flac.prefix + "fLaC";
  for (std::size_t i = 0; i < flac.blocks.size(); ++i) {
    const Block& b = flac.blocks[i];
    const auto n = static_cast<std::uint32_t>(b.content.size());
    out += static_cast<char>(b.type | (i + 1 == flac.blocks.size() ? 0x80 : 0));
    out += {static_cast<char>(n >> 16), static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
    out += b.content;
  }
  return out + flac.audio;
}

inline std::string comment_block(const std::string& vendor, const std::vector<std::string>& fields) {
  std::string out = u32le(static_cast<std::uint32_t>(vendor.size())) + vendor + u32le(static_cast<std::uint32_t>(fields.size()));
  for (const auto& f : fields) out += u32le(static_cast<std::uint32_t>(f.size())) + f;
  return out;
}

}  // namespace audio_test
