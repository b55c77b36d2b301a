// What every writer's fuzzer shares: the input as a file, the texts written, and the rule that
// a writer leaves either the input unchanged or a file carrying the three texts.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/result.h"

namespace fuzz {

inline const std::string kTitle = "\xD0\x9A\xD0\xB8\xD0\xBA 808";
inline const std::string kArtist = "Pack & Co";
inline const std::string kComment = "Downloaded from https://example.test/sample/42";

// One file per process in a folder of its own, in memory where the system offers it: the
// writers flush every replacement file to disk, which would slow each run down by milliseconds.
inline const std::string& file_path(const char* name) {
  static const std::string path = [name] {
    std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/tag-fuzz-XXXXXX" : "/tmp/tag-fuzz-XXXXXX";
    if (!::mkdtemp(folder.data())) std::abort();
    return folder + "/" + name;
  }();
  // Removed when the process ends normally; kept after a finding, for a look at the output.
  static const struct Cleanup {
    ~Cleanup() { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); }
  } cleanup;
  return path;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) fail("the input could not be written to the scratch file");
}

// Runs the writer on the input and checks the outcome with `reads_back` on success.
template <class Write, class ReadsBack>
void check(const char* name, const std::uint8_t* data, std::size_t size, Write write, ReadsBack reads_back) {
  const std::string& path = file_path(name);
  write_file(path, data, size);
  const tarvel::Status status = write(path, kTitle, kArtist, kComment);
  if (!status) {
    if (read_file(path) != std::string(reinterpret_cast<const char*>(data), size)) fail("a failed write changed the file");
    return;
  }
  if (!reads_back(path)) fail("the written file does not carry the three texts");
}

}  // namespace fuzz
