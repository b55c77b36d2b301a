// Knobs that only tests turn.
#pragma once

#include <chrono>
#include <string>

namespace tarvel::download_manager::testing {

// How long a transfer may go without receiving a byte before it is ended (60 s normally).
void set_stall_timeout(std::chrono::seconds limit);

// Certificates to trust in place of the system's (empty: the system's, as normally).
void set_ca_file(const std::string& file);

}  // namespace tarvel::download_manager::testing
