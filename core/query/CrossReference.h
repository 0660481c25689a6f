#pragma once

#include "store/Database.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hb {

// For one loaded tree: every nick entry and every IP entry by its exact text
// (letter case significant), so that the grid finds all occurrences of a nick
// or an IP without walking the tree. Built once per load; about 4.5 bytes per
// nick or IP entry.
class CrossReferenceIndex {
  public:
    CrossReferenceIndex() = default;
    explicit CrossReferenceIndex(const DatabaseTree& tree);

    // Entries at level 1 or 2 whose text is exactly 'text', in tree order.
    // Any other level gives nothing. 'tree' must be the tree it was built on.
    std::vector<DatabaseTree::Index> find(const DatabaseTree& tree, std::uint32_t level,
                                          std::string_view text) const;

    std::size_t memoryUsage() const;

  private:
    // Entries grouped by the hash of their text: those of bucket b are
    // entries_[bucketStart_[b] .. bucketStart_[b + 1]), in tree order.
    struct Level {
        std::uint64_t mask = 0;
        std::vector<std::uint32_t> bucketStart;
        std::vector<DatabaseTree::Index> entries;
    };
    Level levels_[2]; // nicks, IPs
};

// The rows of the cross-reference grid for the selected entry, as the IP
// entries they stand for (nick = parent, hash = parent of the nick), in tree
// order: a hash gives the IPs of its own branch, a nick every IP under every
// nick entry with the same text, an IP every IP entry with the same text. A
// hash without nicks or a nick without IPs adds nothing. Entries deeper than
// an IP give no answer at all (the grid keeps what it showed).
std::optional<std::vector<DatabaseTree::Index>>
CrossReferenceRows(const DatabaseTree& tree, const CrossReferenceIndex& index, DatabaseTree::Index selected);

} // namespace hb
