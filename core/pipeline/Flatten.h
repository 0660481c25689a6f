#pragma once

#include "pipeline/Records.h"
#include "store/Database.h"

#include <cstdint>

namespace hb {

struct FlattenCounts {
    std::int32_t hashNodeCount = 0; // level-0 entries walked
    std::int32_t nickNodeCount = 0; // level-1 entries walked
};

// Adds "nick hash IP" for every level-2 entry of the tree to records, each
// with its three fields as the branch holds them.
FlattenCounts FlattenDatabase(const DatabaseTree& tree, RecordSet& records);

} // namespace hb
