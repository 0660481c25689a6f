#include "pipeline/Flatten.h"

namespace hb {

FlattenCounts FlattenDatabase(const DatabaseTree& tree, RecordSet& records)
{
    FlattenCounts counts;
    records.reserve(tree.size());
    // Entries are stored in tree order, so a walk by index is the pre-order walk.
    for (DatabaseTree::Index i = 0; i < tree.size(); ++i) {
        switch (tree.level(i)) {
        case 0:
            ++counts.hashNodeCount;
            break;
        case 1:
            ++counts.nickNodeCount;
            break;
        case 2: {
            const DatabaseTree::Index nick = tree.parent(i);
            const DatabaseTree::Index hash = tree.parent(nick);
            records.add(tree.text(nick), tree.text(hash), tree.text(i));
            break;
        }
        default:
            break;
        }
    }
    return counts;
}

} // namespace hb
