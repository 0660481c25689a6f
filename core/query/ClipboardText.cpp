/*
 * Builds the texts for copying a block of grid cells and a whole hash branch. Both functions
 * append to one string and return it; BranchText climbs from the given entry to its root, then
 * walks that root's subtree forward.
 */
#include "query/ClipboardText.h"

namespace hb {

namespace {

void AppendCell(const std::string& cell, std::string& out)
{
    if (cell.find('\r') == std::string::npos) {
        out += cell;
        return;
    }
    out.push_back('"');
    for (char c : cell)
        out.push_back(c == '\r' ? '\n' : c);
    out.push_back('"');
}

} // namespace

std::string GridBlockText(const std::vector<std::vector<std::string>>& rows)
{
    std::string out;
    const bool severalRows = rows.size() > 1;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0)
                out.push_back('\t');
            AppendCell(row[c], out);
        }
        if (severalRows)
            out += "\r\n";
    }
    return out;
}

std::string BranchText(const DatabaseTree& tree, DatabaseTree::Index entry)
{
    if (entry == DatabaseTree::npos || entry >= tree.size())
        return {};
    // Any entry of a branch gives the same text, since the climb ends at the level 0 hash.
    DatabaseTree::Index hash = entry;
    while (tree.parent(hash) != DatabaseTree::npos)
        hash = tree.parent(hash);

    std::string out = "Hash:\t";
    out += tree.text(hash);
    out += "\r\n";
    // Descendants follow their hash directly in index order, so this range is the whole branch.
    const DatabaseTree::Index end = tree.subtreeEnd(hash);
    for (DatabaseTree::Index i = hash + 1; i < end; ++i) {
        const std::uint32_t level = tree.level(i);
        if (level != 1 && level != 2)
            continue; // deeper entries have no label
        out += level == 1 ? "\tNick:\t" : "\tIP:\t";
        out += tree.text(i);
        out += "\r\n";
    }
    return out;
}

} // namespace hb
