// Installing a verified package over the program, keeping the replaced one beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "updater.h"
#include "updater_steps.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

tarvel::Error install_error(std::string_view what, int error) {
  return tarvel::make_error("install failed: " + std::string(what) + ": " + std::strerror(error));
}

using steps::reached;
using steps::sync_folder;

}  // namespace

fs::path previous_of(const fs::path& program) {
  return program.parent_path() / ("." + program.filename().string() + ".previous");
}

void remove_leftovers(const fs::path& program) {
  if (program.empty()) return;
  const std::string temp_prefix = "." + program.filename().string() + ".update-";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(program.parent_path(), error)) {
    if (entry.path().filename().string().starts_with(temp_prefix)) ::unlink(entry.path().c_str());
  }
  ::unlink(previous_of(program).c_str());
}

// The file-writing of an installation: `package` beside `program` under a temporary name, with
// the program's file mode, synced, then renamed over it; the replaced program kept beside it.
static tarvel::Status replace_program(std::span<const uint8_t> package, const fs::path& program) {
  struct stat installed {};
  if (::stat(program.c_str(), &installed) != 0) return install_error(program.string(), errno);
  // A temporary file in the program's own folder, so the rename is atomic.
  std::string temp = (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return install_error("create " + program.parent_path().string(), errno);
  const auto abandon = [&](std::string_view what) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return install_error(what, error);
  };
  reached("temporary file created");
  for (size_t written = 0; written < package.size();) {
    const ssize_t n = ::write(fd, package.data() + written, package.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return abandon("write " + temp);
    }
    written += static_cast<size_t>(n);
  }
  if (::fchmod(fd, installed.st_mode & 07777) != 0) return abandon("chmod " + temp);
  if (::fsync(fd) != 0) return abandon("sync " + temp);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return install_error("close " + temp, error);
  }
  reached("package written");
  // The program this process runs stays under a second name until its successor has started. An
  // earlier installation of this run that was not restarted yet kept it already.
  const fs::path previous = previous_of(program);
  if (::access(previous.c_str(), F_OK) != 0 && ::link(program.c_str(), previous.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return install_error("keep " + program.string(), error);
  }
  reached("previous program kept");
  if (::rename(temp.c_str(), program.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return install_error("replace " + program.string(), error);
  }
  sync_folder(program);
  reached("package installed");
  return {};
}

tarvel::Status install_package(std::span<const uint8_t> package, std::string_view signature,
                               const tarvel::Result<PublicKey>& key, std::string_view offered,
                               std::string_view running, const fs::path& program) {
  if (auto verified = verify_release(key, package, signature, offered, running); !verified) {
    return verified;
  }
  static constexpr uint8_t kElf[] = {0x7f, 'E', 'L', 'F'};
  if (package.size() < sizeof kElf || !std::equal(kElf, kElf + sizeof kElf, package.begin())) {
    return tarvel::make_error("install failed: the package is not a program for this system");
  }
  return replace_program(package, program);
}

}  // namespace shell::updater
