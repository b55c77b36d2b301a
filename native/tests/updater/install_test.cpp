// Installing a package: verified first, then the program replaced in one rename; nothing touched
// when anything fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/recording_file_calls.h"
#include "scratch.h"
#include "signing.h"
#include "updater.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;
using tarvel::testing::scratch_folder;
using tarvel::testing::TestKey;

// The literal is split because a hex escape takes every hex digit that follows: in "\x7fELF" the E
// would become part of the number.
const std::string kOld = "\x7f" "ELF the installed program";
const std::string kNew = "\x7f" "ELF the new program, longer than the old one";

// A folder with an installed program, removed after the test.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_folder("updater-install");
    program_ = dir_ / "tarvel";
    // The unnamed stream is destroyed at the end of this statement, so the content is written and
    // the file closed before anything else touches it.
    std::ofstream(program_, std::ios::binary) << kOld;
    // The mode is set explicitly to 0750, so a new file left with default permissions would be
    // noticed.
    fs::permissions(program_, fs::perms(0750));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string content() {
    std::ifstream in(program_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The order of a directory iterator is unspecified, so a caller expecting more than one name has
  // to sort the result.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }
  // The inode tells whether it is still the same file: a rename keeps it, while a copy with equal
  // content gets another one.
  ino_t inode() {
    struct stat info {};
    ::stat(program_.c_str(), &info);
    return info.st_ino;
  }
  // Equal content alone would also fit a program replaced and then copied back; the inode rules
  // that out, and the file list shows that no temporary or previous file stays behind.
  void expect_untouched(ino_t before) {
    EXPECT_EQ(content(), kOld);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0750));
    EXPECT_EQ(files(), std::vector<std::string>{"tarvel"});
  }

  // The span only points into `text`, so the string must outlive its use; the calls here pass
  // strings that live until the installation has returned.
  static std::span<const uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }

  fs::path dir_, program_;
  TestKey key_ = TestKey::make();
  // Members are initialised in the order of declaration, so `key_` has to stay above this line. It
  // is kept as a Result because `install_package` takes one, which lets a case pass an error in
  // place of a key.
  tarvel::Result<PublicKey> configured_ = parse_public_key(key_.public_file());
};

TEST_F(Installed, AVerifiedPackageReplacesTheProgramKeepingItsModeAndTheOldOneBeside) {
  const ino_t before = inode();
  const auto status = install_package(bytes(kNew), key_.sign_release(kNew, "0.2.0"), configured_, "0.2.0", "0.1.0", program_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(content(), kNew);
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0750));
  std::vector<std::string> names = files();
  std::sort(names.begin(), names.end());
  // The dot sorts before the letter t, so the kept program comes first.
  EXPECT_EQ(names, (std::vector<std::string>{".tarvel.previous", "tarvel"}));
  struct stat previous {};
  ::stat(previous_of(program_).c_str(), &previous);
  // The kept file has the inode of the old program, so it is that very file under another name and
  // not a copy.
  EXPECT_EQ(previous.st_ino, before);

  // A second installation before the restart keeps the program that runs, not the first package.
  const std::string newer = kNew + " and newer";
  // The running version is still 0.1.0, as nothing has restarted since the first installation.
  ASSERT_TRUE(install_package(bytes(newer), key_.sign_release(newer, "0.3.0"), configured_, "0.3.0", "0.1.0", program_));
  EXPECT_EQ(content(), newer);
  ::stat(previous_of(program_).c_str(), &previous);
  // Had the second installation kept what it replaced, this would be the inode of the 0.2.0
  // package, a version that has never run.
  EXPECT_EQ(previous.st_ino, before);
}

// The new program is on the disk before it takes the program's name, and the name before the
// installation answers.
TEST_F(Installed, TheNewProgramIsOnTheDiskBeforeAndAfterItsRename) {
  tarvel::testing::RecordingFileCalls calls;
  ASSERT_TRUE(install_package(bytes(kNew), key_.sign_release(kNew, "0.2.0"), configured_, "0.2.0", "0.1.0", program_));
  // The recorded events name a folder by its last part only, as in "fsync folder", so the full
  // path would not match.
  const std::string folder = dir_.filename().string();
  EXPECT_EQ(calls.replacement_events(folder), tarvel::testing::replacement_steps("tarvel", folder));
}

TEST_F(Installed, AFailedInstallLeavesTheProgramUntouched) {
  const ino_t before = inode();
  // Valid in itself and made for the same bytes and version, so only the key differs.
  const std::string wrong_key_signature = TestKey::make().sign_release(kNew, "0.2.0");
  struct Case {
    std::string name, signature;
    tarvel::Result<PublicKey> key;
    std::string offered, running, error;
  };
  // Each row spoils one thing and expects the exact message. A missing key is an error whose text
  // comes through in the answer. The version has to be strictly newer: 0.2.0 over 0.2.0 is
  // refused, and 0.3.0-beta.1 counts as newer than 0.2.0 although it is a pre-release.
  const std::vector<Case> cases = {
      {"signed by another key", wrong_key_signature, configured_, "0.2.0", "0.1.0",
       "signature verification failed: the package was signed with another key"},
      {"signature of other bytes", key_.sign_release(kOld, "0.2.0"), configured_, "0.2.0", "0.1.0",
       "signature verification failed: the package does not match its signature"},
      {"no key configured", key_.sign_release(kNew, "0.2.0"),
       tarvel::make_error("no update key is configured"), "0.2.0", "0.1.0",
       "signature verification failed: no update key is configured"},
      // A package once signed for 0.2.0, replayed by a feed as a newer release.
      {"replayed as another version", key_.sign_release(kNew, "0.2.0"), configured_, "9.9.9",
       "0.1.0", "signature verification failed: the package is signed for version 0.2.0, not 9.9.9"},
      {"signature without a version", key_.sign(kNew), configured_, "0.2.0", "0.1.0",
       "signature verification failed: the signature names no version"},
      {"as old as the running version", key_.sign_release(kNew, "0.2.0"), configured_, "0.2.0",
       "0.2.0", "install failed: version 0.2.0 is not newer than the running version 0.2.0"},
      {"older than the running version", key_.sign_release(kNew, "0.2.0"), configured_, "0.2.0",
       "0.3.0-beta.1", "install failed: version 0.2.0 is not newer than the running version 0.3.0-beta.1"},
  };
  for (const auto& c : cases) {
    const auto status = install_package(bytes(kNew), c.signature, c.key, c.offered, c.running, program_);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
    // The rows share one installed program, so checking after each of them pins a change on the
    // row that made it.
    expect_untouched(before);
  }
  // Signature and version are in order here, so the refusal rests on the content, which starts
  // with MZ instead of the ELF mark.
  const std::string not_a_program = "MZ a program of another system";
  const auto status = install_package(bytes(not_a_program), key_.sign_release(not_a_program, "0.2.0"),
                                      configured_, "0.2.0", "0.1.0", program_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "install failed: the package is not a program for this system");
  expect_untouched(before);
}

TEST_F(Installed, TheUpdaterDownloadsVerifiesAndInstallsTheOfferedPackage) {
  std::string package = kNew;
  long package_status = 200;
  std::string offered = "0.2.0";
  std::string signature = key_.sign_release(kNew, "0.2.0");
  // The lambda captures by reference, so the assignments further down change what the feed and the
  // download answer from then on, without a new updater.
  const auto get = [&](const std::string& url, size_t) -> tarvel::Result<HttpAnswer> {
    if (url == "http://feed/pkg") return HttpAnswer{package_status, package};
    // Every address but the package's gets the offer, so whatever the updater puts in place of
    // {{target}} still reaches the feed.
    const Json offer = {{"version", offered}, {"url", "http://feed/pkg"}, {"signature", signature}};
    return HttpAnswer{200, offer.dump()};
  };
  Settings settings;
  settings.endpoints = {"http://feed/{{target}}"};
  settings.key = configured_;
  settings.current_version = "0.1.0";
  settings.program = program_;
  Updater updater(settings, get);
  const ino_t before = inode();

  // Each call runs a new check and takes the resource number from it, so a changed offer counts
  // only if it is set before `rid()` is called.
  const auto rid = [&] { return updater.check().value().at("rid").get<int64_t>(); };
  package_status = 404;
  EXPECT_EQ(updater.download_and_install(rid()).error(), "download failed: HTTP 404");
  package_status = 200;
  package = kNew + "tampered on the way";
  EXPECT_EQ(updater.download_and_install(rid()).error(),
            "signature verification failed: the package does not match its signature");
  // This number comes from a new check, and nothing has been downloaded for it; `install` on its
  // own does not fetch the package.
  EXPECT_EQ(updater.install(rid()).error(), "install failed: the update has not been downloaded");
  EXPECT_EQ(updater.download_and_install(12345).error(), "the update resource 12345 does not exist");
  // The feed offers 9.9.9 with the address and signature of the package signed for 0.2.0.
  package = kNew;
  offered = "9.9.9";
  EXPECT_EQ(updater.download_and_install(rid()).error(),
            "signature verification failed: the package is signed for version 0.2.0, not 9.9.9");
  // One look after all the failures is enough, since a change made by any of them would still
  // show.
  expect_untouched(before);
  // The signature was never changed, so putting the version back makes the offer consistent again,
  // and the same updater can install after its earlier failures.
  offered = "0.2.0";

  package = kNew;
  const auto status = updater.download_and_install(rid());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(content(), kNew);
}

}  // namespace
}  // namespace shell::updater
