// The stall rule on a fake clock: a line that drips ends after the window, a steady slow one never.
#include "common/stall_rule.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvel::stall_rule::Limits;
using tarvel::stall_rule::Watch;

struct Line {
  const char* name;
  uint64_t bytes_per_second;
  std::chrono::seconds silent_from;  // the line sends nothing from here on
  std::optional<std::chrono::seconds> ended_at;  // when the watch ends it; none: never
};

class StallRule : public ::testing::TestWithParam<Line> {};

// Ten minutes of a line, told to the watch ten times a second as libcurl does while it reads.
TEST_P(StallRule, EndsOnlyATransferWithoutRealProgress) {
  const Line line = GetParam();
  std::chrono::steady_clock::time_point now{};
  const auto start = now;
  Watch watch(Limits{60s, 1024}, [&] { return now; });
  std::optional<std::chrono::seconds> ended;
  uint64_t received = 0;
  for (int tick = 0; tick <= 6000 && !ended; ++tick) {
    now = start + std::chrono::milliseconds(100 * tick);
    if (now - start < line.silent_from) received = line.bytes_per_second * tick / 10;
    if (!watch.progress(received)) ended = std::chrono::duration_cast<std::chrono::seconds>(now - start);
  }
  EXPECT_EQ(ended, line.ended_at);
  EXPECT_EQ(watch.stalled(), line.ended_at.has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, StallRule, ::testing::Values(
    Line{"Silent", 0, 0s, 60s},
    Line{"FourBytesASecond", 4, 3600s, 60s},
    Line{"JustUnderTheRate", 1000, 3600s, 60s},
    Line{"SteadySlowLine", 64 * 1024, 3600s, std::nullopt},
    Line{"FastThenSilent", 1024 * 1024, 30s, 89s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StallRule, SaysWhyItEndedTheTransfer) {
  EXPECT_EQ(Watch(Limits{60s, 1024}).cause(), "the transfer made no progress: under 1 KiB/s for 60 s");
  EXPECT_EQ(Watch(Limits{2s, 100}).cause(), "the transfer made no progress: under 100 B/s for 2 s");
}

}  // namespace
