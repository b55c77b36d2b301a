// Build-time construction of the asset table's minimal perfect hash (see shell/assets.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::tools {

struct PerfectHash {
  std::vector<uint32_t> displacements;  // one per bucket
  std::vector<size_t> slot_of_key;      // the slot each key (by input index) lands in
};

// Places every key in its own slot, one bucket per key; nothing when the keys are not distinct.
std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

}  // namespace tarvel::tools
