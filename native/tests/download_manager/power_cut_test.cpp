// The disk as a power cut leaves it: a small ext4 file system on a loop device, whose backing image
// is copied the moment a call answers. The copy, its journal replayed, is what a machine that lost
// power then would find. Needs root, a free loop device and e2fsprogs; skipped where they are not.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "download_fixture.h"
#include "download_manager/download_manager.h"
#include "platform/replace_file.h"

namespace {

namespace fs = std::filesystem;
using tarvel::testing::pattern;
using tarvel::testing::read_file;

bool run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen((command + " 2> /dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// An ext4 file system of its own, mounted for the test and gone after it.
class LoopFileSystem {
 public:
  explicit LoopFileSystem(const fs::path& folder)
      : image_(folder / "disk.img"), copy_(folder / "copy.img"), mount_(folder / "mnt") {
    fs::create_directory(mount_);
    if (!run("truncate -s 32M " + image_.string()) || !run("mkfs.ext4 -q " + image_.string())) return;
    device_ = output("losetup -f --show " + image_.string());
    mounted_ = !device_.empty() && run("mount " + device_ + " " + mount_.string());
  }
  ~LoopFileSystem() {
    if (mounted_) run("umount " + mount_.string());
    if (!device_.empty()) run("losetup -d " + device_);
  }
  bool mounted() const { return mounted_; }
  const fs::path& root() const { return mount_; }
  // Everything written so far on the disk, as a finished call leaves it before it answers.
  void settle() { run("sync -f " + mount_.string()); }

  // The file at `path` (inside the file system) on the disk as a power cut now would leave it,
  // told against `expected`: "whole", "missing", or its size when it is something else.
  std::string after_power_cut(const std::string& path, const std::string& expected) {
    fs::copy_file(image_, copy_, fs::copy_options::overwrite_existing);
    run("e2fsck -fy " + copy_.string());  // replays the journal, as the next mount would
    const fs::path out = copy_.parent_path() / "found";
    fs::remove(out);
    run("debugfs -R 'dump " + path + " " + out.string() + "' " + copy_.string());
    if (!fs::exists(out)) return "missing";
    const std::string found = read_file(out).value_or("");
    return found == expected ? "whole" : std::to_string(found.size()) + " other bytes";
  }

 private:
  fs::path image_, copy_, mount_;
  std::string device_;
  bool mounted_ = false;
};

class PowerCut : public tarvel::testing::DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    if (::geteuid() != 0 || !run("command -v mkfs.ext4 && command -v e2fsck && command -v debugfs")) {
      GTEST_SKIP() << "needs root and e2fsprogs";
    }
    disk_.emplace(root_.path());
    if (!disk_->mounted()) GTEST_SKIP() << "no loop device could be mounted";
  }
  void TearDown() override {
    disk_.reset();
    DownloadFixture::TearDown();
  }
  std::optional<LoopFileSystem> disk_;
};

// A download into a new folder, one over an old file, and a readme: right after each answers, the
// disk holds the new file whole.
TEST_F(PowerCut, RightAfterACallAnswersTheDiskHoldsTheNewFile) {
  const fs::path pack = disk_->root() / "pack";
  auto fresh = tarvel::download_manager::download_file(server_.url("/body/300000"), "kick.wav", pack.string());
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(disk_->after_power_cut("/pack/kick.wav", pattern(300000)), "whole");

  tarvel::testing::write_file(pack / "snare.wav", "old");
  disk_->settle();
  auto over = tarvel::download_manager::download_file(server_.url("/body/200000"), "snare.wav", pack.string());
  ASSERT_TRUE(over.ok()) << over.error();
  EXPECT_EQ(disk_->after_power_cut("/pack/snare.wav", pattern(200000)), "whole");

  ASSERT_TRUE(tarvel::platform::replace_file(pack / "readme.txt", "the pack's readme"));
  EXPECT_EQ(disk_->after_power_cut("/pack/readme.txt", "the pack's readme"), "whole");
}

}  // namespace
