// Installing a verified package over the program, keeping the replaced one beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/replace_file.h"
#include "platform/temp_files.h"
#include "updater.h"
#include "updater_steps.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

tarvel::Error install_error(std::string_view what, std::string_view cause) {
  return tarvel::make_error("install failed: " + std::string(what) + ": " + std::string(cause));
}

tarvel::Error install_error(std::string_view what, int error) { return install_error(what, std::strerror(error)); }

using steps::reached;

}  // namespace

fs::path previous_of(const fs::path& program) {
  return program.parent_path() / ("." + program.filename().string() + ".previous");
}

void remove_leftovers(const fs::path& program) {
  if (program.empty()) return;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(program.parent_path(), error)) {
    if (tarvel::platform::is_temp_name(entry.path().filename().native())) ::unlink(entry.path().c_str());
  }
  ::unlink(previous_of(program).c_str());
}

// The file-writing of an installation: `package` beside `program` under a temporary name, with
// the program's file mode, on the disk, then renamed over it; the replaced program kept beside it.
static tarvel::Status replace_program(std::span<const uint8_t> package, const fs::path& program) {
  struct stat installed {};
  if (::stat(program.c_str(), &installed) != 0) return install_error(program.string(), errno);
  // A temporary file in the program's own folder, so the rename is atomic.
  auto made = tarvel::platform::ReplacementFile::create(program, 0700);
  if (!made) return install_error("create " + program.parent_path().string(), made.error());
  tarvel::platform::ReplacementFile& file = made.value();
  reached("temporary file created");
  if (auto written = file.append({reinterpret_cast<const char*>(package.data()), package.size()}); !written) {
    return install_error("write " + program.parent_path().string(), written.error());
  }
  if (::fchmod(file.fd(), installed.st_mode & 07777) != 0) return install_error("chmod " + program.string(), errno);
  reached("package written");
  // The program this process runs stays under a second name until its successor has started. An
  // earlier installation of this run that was not restarted yet kept it already.
  const fs::path previous = previous_of(program);
  if (::access(previous.c_str(), F_OK) != 0 && ::link(program.c_str(), previous.c_str()) != 0) {
    return install_error("keep " + program.string(), errno);
  }
  reached("previous program kept");
  if (auto committed = file.commit(); !committed) return install_error("replace " + program.string(), committed.error());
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
