// The programs the restart tests install and start. "takes-over" plays the program: it takes over
// as the program does first thing, then appends "took over" and every descriptor it holds besides
// the standard three to the file UPDATER_TEST_MARK names.
// "ends-early" ends before it says it runs; "silent" never says so.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "updater.h"

int main() {
  const std::string_view role = SUCCESSOR_ROLE;
  if (role == "ends-early") return 3;
  if (role == "silent") {
    for (;;) ::pause();
  }
  std::error_code no_path;
  shell::updater::take_over(std::filesystem::read_symlink("/proc/self/exe", no_path),
                            std::chrono::seconds(30));
  if (const char* mark = std::getenv("UPDATER_TEST_MARK")) {
    std::ofstream out(mark, std::ios::app);
    out << "took over\n";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const std::string fd = entry.path().filename();
      const std::string target = std::filesystem::read_symlink(entry.path(), no_path);
      // The listing's own descriptor and the mark file are this program's.
      if (std::stoi(fd) > 2 && !target.starts_with("/proc/") && target != mark) {
        out << "fd " << fd << " " << target << "\n";
      }
    }
  }
  return 0;
}
