// Knobs that only tests turn.
#pragma once

#include <chrono>

namespace tarvel::download_manager::testing {

// How long a transfer may go without receiving a byte before it is ended (60 s normally).
void set_stall_timeout(std::chrono::seconds limit);

}  // namespace tarvel::download_manager::testing
