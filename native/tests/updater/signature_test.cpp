// Minisign signatures of update packages: accepted only from the configured key, over the bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scratch.h"
#include "signing.h"
#include "updater.h"

namespace shell::updater {
namespace {

using tarvel::testing::scratch_folder;
using tarvel::testing::TestKey;

// The span only points into the text and copies nothing, so the string behind it has to outlive
// the call it is passed to.
std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The literal is split after \x7f because a hex escape takes in every hex digit that follows:
// written in one piece, the E of ELF would become part of the escape.
const std::string kPackage = "\x7f" "ELF the new program";

TEST(PublicKey, ReadsTheKeyLineOrTheWholeFile) {
  const TestKey key = TestKey::make();
  const std::string file = key.public_file();
  // Cuts out the base64 line without its newline. In the 96-character file the first newline is at
  // 38, so the cut starts at 39 and is 96 - 38 - 2 = 56 characters long.
  const std::string line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
  for (const std::string& text : {file, line, "  " + line + "\r\n"}) {
    const auto parsed = parse_public_key(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed.value().key, key.public_key);
    EXPECT_EQ(parsed.value().id, key.id);
  }
  // Dropping four characters removes one whole base64 group, so the rest still decodes, but to 39
  // bytes instead of 42 and without the leading algorithm letters.
  for (const std::string& text : {std::string(), std::string("RWQ"), line.substr(4),
                                  std::string("untrusted comment: only a comment\n")}) {
    ASSERT_FALSE(parse_public_key(text)) << text;
    EXPECT_EQ(parse_public_key(text).error(), "the update key is not a minisign public key");
  }
}

TEST(Signature, AcceptsPrehashedAndLegacySignaturesOfTheKey) {
  const TestKey key = TestKey::make();
  const PublicKey configured = parse_public_key(key.public_file()).value();
  for (bool legacy : {false, true}) {
    const auto status = verify_signature(configured, bytes(kPackage), key.sign(kPackage, "t", legacy));
    EXPECT_TRUE(status) << status.error();
  }
}

struct Refusal {
  const char* name;
  const char* cause;
};

TEST(Signature, RefusesWhatTheKeyDidNotSign) {
  const TestKey key = TestKey::make();
  const PublicKey configured = parse_public_key(key.public_file()).value();
  const std::string good = key.sign(kPackage, "timestamp:1");

  TestKey same_id = TestKey::make();
  // With the id copied, the forged signature gets past the comparison of ids, and only the check
  // against the public key can refuse it.
  same_id.id = key.id;
  std::string forged_comment = good;
  // The signature over the package stays valid here; only the second signature, which covers the
  // trusted comment, can notice the change.
  forged_comment.replace(forged_comment.find("timestamp:1"), 11, "timestamp:2");
  std::string flipped = good;
  // The character at newline + 20 has index 19 in the base64 line, and its six bits fall in
  // decoded byte 14. Bytes 0 to 9 are the algorithm and the id, so the flip damages the signature
  // itself and not the id.
  const size_t at = flipped.find('\n') + 20;
  flipped[at] = flipped[at] == 'A' ? 'B' : 'A';

  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"another package", good, "the package does not match its signature"},
      {"another key", TestKey::make().sign(kPackage), "the package was signed with another key"},
      {"another key with the same id", same_id.sign(kPackage), "the package does not match its signature"},
      {"a changed trusted comment", forged_comment, "the trusted comment does not match its signature"},
      {"a changed signature", flipped, "the package does not match its signature"},
      {"no signature", "", "the signature is not a minisign signature"},
      {"a truncated signature", good.substr(0, good.rfind("trusted")), "the signature is not a minisign signature"},
      {"not base64", "untrusted comment: x\n!!!\ntrusted comment: t\n!!!\n", "the signature is not a minisign signature"},
  };
  for (const auto& [name, signature, cause] : cases) {
    // The first case changes the data instead of the signature. It is picked by its name, so
    // renaming the case means changing this line too.
    const std::string data = name == "another package" ? kPackage + "!" : kPackage;
    const auto status = verify_signature(configured, bytes(data), signature);
    ASSERT_FALSE(status) << name;
    EXPECT_EQ(status.error(), "signature verification failed: " + cause) << name;
  }
}

// The minisign program is the peer: its keys and signatures verify here, and ours verify there.
class MinisignPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so no folder is made and the test body does not run.
    if (std::system("minisign -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    dir_ = scratch_folder("updater-minisign");
    std::ofstream(dir_ / "package", std::ios::binary) << kPackage;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs in the test's folder, so commands use bare file names. Zero means the command succeeded;
  // its output is thrown away.
  int run(const std::string& command) {
    return std::system(("cd '" + dir_.string() + "' && " + command + " > /dev/null 2>&1").c_str());
  }
  std::string read(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::filesystem::path dir_;
};

TEST_F(MinisignPeer, ItsSignatureVerifiesWithItsPublicKeyFile) {
  ASSERT_EQ(run("minisign -G -W -p key.pub -s key.sec"), 0);
  // The doubled backslash reaches the shell as \t, and printf turns it into the tab that separates
  // the fields of the trusted comment.
  ASSERT_EQ(run("minisign -S -s key.sec -m package -t \"$(printf 'timestamp:1\\tversion:0.2.0')\""), 0);
  const auto key = parse_public_key(read("key.pub"));
  ASSERT_TRUE(key) << key.error();
  const auto comment = verify_signature(key.value(), bytes(kPackage), read("package.minisig"));
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_EQ(signed_version(comment.value()), "0.2.0");
}

TEST_F(MinisignPeer, OurTestSignaturesVerifyThere) {
  const TestKey key = TestKey::make();
  std::ofstream(dir_ / "key.pub") << key.public_file();
  std::ofstream(dir_ / "package.minisig") << key.sign(kPackage);
  EXPECT_EQ(run("minisign -V -p key.pub -m package"), 0);
  // The temporary stream closes at the end of the statement, so the extra byte is on disk before
  // minisign reads the package again.
  std::ofstream(dir_ / "package", std::ios::app) << "!";
  EXPECT_NE(run("minisign -V -p key.pub -m package"), 0);
}

}  // namespace
}  // namespace shell::updater
