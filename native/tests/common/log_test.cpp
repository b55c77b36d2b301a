#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "common/result.h"

namespace {

TEST(Log, LinesReachTheInstalledSinkOnly) {
  tarvel::log::info("dropped: no sink yet");
  std::vector<std::string> lines;
  tarvel::log::set_sink([&](tarvel::log::Level, std::string_view line) { lines.emplace_back(line); });
  tarvel::log::info("[module] kept");
  tarvel::log::set_sink(nullptr);
  tarvel::log::info("dropped again");
  EXPECT_EQ(lines, std::vector<std::string>{"[module] kept"});
}

TEST(Result, HoldsValueOrError) {
  tarvel::Result<std::string> good(std::string("path"));
  tarvel::Result<std::string> bad(tarvel::make_error("write failed: disk full"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), "path");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "write failed: disk full");
  tarvel::Status done;
  EXPECT_TRUE(done.ok());
}

}  // namespace
