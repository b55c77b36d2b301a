/*
 * Gives n keys n distinct slots by grouping them into n buckets and searching, bucket by bucket,
 * for a displacement that sends the whole group to free slots. A lookup must use the same
 * functions from shell/assets.h to reach the same slot. No keys give empty tables.
 */
#include "perfect_hash.h"

#include <algorithm>
#include <numeric>

#include "shell/assets.h"

namespace tarvel::tools {

std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  const uint32_t n = static_cast<uint32_t>(keys.size());
  PerfectHash out;
  if (n == 0) return out;
  std::vector<uint64_t> hashes(n);
  for (uint32_t i = 0; i < n; ++i) hashes[i] = shell::asset_hash(keys[i]);
  std::vector<std::vector<uint32_t>> buckets(n);
  for (uint32_t i = 0; i < n; ++i) buckets[shell::asset_bucket(hashes[i], n)].push_back(i);
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  out.displacements.assign(n, 0);
  out.slot_of_key.assign(n, 0);
  std::vector<bool> taken(n, false);
  // Larger buckets first, while many slots are free; each tries displacements until its keys
  // land in distinct free slots.
  for (uint32_t bucket : order) {
    const auto& members = buckets[bucket];
    // The order is by falling size, so the remaining buckets are empty too and keep displacement
    // 0.
    if (members.empty()) break;
    bool placed = false;
    // Equal keys share a slot at every displacement, so duplicates use up all tries and the result
    // is nullopt.
    for (uint32_t d = 0; d < 1'000'000 && !placed; ++d) {
      std::vector<uint32_t> slots;
      for (uint32_t key : members) {
        const uint32_t slot = shell::asset_slot(hashes[key], d, n);
        if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) break;
        slots.push_back(slot);
      }
      // A collision left the list short; nothing has been marked taken yet, so the next try starts
      // clean.
      if (slots.size() != members.size()) continue;
      for (size_t i = 0; i < members.size(); ++i) {
        taken[slots[i]] = true;
        out.slot_of_key[members[i]] = slots[i];
      }
      out.displacements[bucket] = d;
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return out;
}

}  // namespace tarvel::tools
