/*
 * Finds nick and IP entries by exact text through one hash table per level, and turns a selected
 * entry into the IP rows of the grid. The constructor counts the entries, sizes the buckets and
 * fills them in three passes over the tree; find then reads a single bucket. CrossReferenceRows
 * uses it for nicks and IPs, while a hash needs only its own children.
 */
#include "query/CrossReference.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace hb {

namespace {

using Index = DatabaseTree::Index;

std::uint64_t TextHash(std::string_view text)
{
    return std::hash<std::string_view>{}(text);
}

// Appends the IP entries (level 2 children) of nick entry 'nick'.
void AppendIps(const DatabaseTree& tree, Index nick, std::vector<Index>& rows)
{
    for (Index ip = tree.firstChild(nick); ip != DatabaseTree::npos; ip = tree.nextSibling(ip))
        rows.push_back(ip);
}

} // namespace

CrossReferenceIndex::CrossReferenceIndex(const DatabaseTree& tree)
{
    const Index n = static_cast<Index>(tree.size());
    std::size_t counts[2] = {0, 0};
    for (Index i = 0; i < n; ++i) {
        const std::uint32_t level = tree.level(i);
        if (level == 1 || level == 2)
            ++counts[level - 1];
    }
    for (int l = 0; l < 2; ++l) {
        // About 8 to 16 entries per bucket: a lookup compares a few more
        // texts, but the build touches far less memory at random.
        const std::size_t buckets = std::bit_floor(std::max<std::size_t>(1, counts[l] / 8));
        // The bucket count is a power of two, so masking picks a bucket: 100 entries give 100 / 8
        // = 12, rounded down to 8 buckets and mask 7.
        levels_[l].mask = buckets - 1;
        levels_[l].bucketStart.assign(buckets + 1, 0);
        levels_[l].entries.resize(counts[l]);
    }

    // Counting sort by bucket keeps tree order inside each bucket.
    std::vector<std::uint32_t> bucketOf(n);
    for (Index i = 0; i < n; ++i) {
        const std::uint32_t level = tree.level(i);
        if (level == 1 || level == 2) {
            Level& lv = levels_[level - 1];
            const auto b = static_cast<std::uint32_t>(TextHash(tree.text(i)) & lv.mask);
            bucketOf[i] = b;
            // Counted one slot up, so that the sums below turn counts 2, 0, 3 into starts 0, 2, 2,
            // 5: bucket b ends where b + 1 begins.
            ++lv.bucketStart[b + 1];
        }
    }
    for (Level& lv : levels_) {
        for (std::size_t b = 1; b < lv.bucketStart.size(); ++b)
            lv.bucketStart[b] += lv.bucketStart[b - 1];
    }
    // Write positions, one per bucket; bucketStart itself must stay as it is for find.
    std::vector<std::uint32_t> next[2] = {levels_[0].bucketStart, levels_[1].bucketStart};
    for (Index i = 0; i < n; ++i) {
        const std::uint32_t level = tree.level(i);
        if (level == 1 || level == 2)
            levels_[level - 1].entries[next[level - 1][bucketOf[i]]++] = i;
    }
}

std::vector<Index> CrossReferenceIndex::find(const DatabaseTree& tree, std::uint32_t level,
                                             std::string_view text) const
{
    std::vector<Index> found;
    if (level != 1 && level != 2)
        return found;
    const Level& lv = levels_[level - 1];
    // A default-constructed index has no bucketStart to read, and stops here.
    if (lv.entries.empty())
        return found;
    const std::size_t b = TextHash(text) & lv.mask;
    for (std::uint32_t k = lv.bucketStart[b]; k < lv.bucketStart[b + 1]; ++k) {
        const Index entry = lv.entries[k];
        // Different texts can share a bucket, so the text itself decides.
        if (tree.text(entry) == text)
            found.push_back(entry);
    }
    return found;
}

std::size_t CrossReferenceIndex::memoryUsage() const
{
    std::size_t bytes = 0;
    for (const Level& lv : levels_)
        bytes += lv.bucketStart.capacity() * sizeof(std::uint32_t) + lv.entries.capacity() * sizeof(Index);
    return bytes;
}

std::optional<std::vector<Index>> CrossReferenceRows(const DatabaseTree& tree,
                                                     const CrossReferenceIndex& index, Index selected)
{
    std::vector<Index> rows;
    switch (tree.level(selected)) {
    case 0:
        for (Index nick = tree.firstChild(selected); nick != DatabaseTree::npos;
             nick = tree.nextSibling(nick))
            AppendIps(tree, nick, rows);
        return rows;
    case 1:
        // The selected nick is found too, so its own IPs are among the rows. Tree order of the
        // nicks gives tree order of the rows.
        for (Index nick : index.find(tree, 1, tree.text(selected)))
            AppendIps(tree, nick, rows);
        return rows;
    case 2:
        return index.find(tree, 2, tree.text(selected));
    default:
        return std::nullopt;
    }
}

} // namespace hb
