#pragma once
// How deep a document's arrays and objects nest, found without recursion (the fuzz targets check
// the readers' bound on what they accept).

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "ZQJSONCoding.h"

inline std::size_t depthOf(const ZQJson& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const ZQJson*, std::size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& element : *value) pending.emplace_back(&element, depth + 1);
  }
  return deepest;
}
