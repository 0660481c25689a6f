#pragma once

#include "store/Database.h"

#include <string>
#include <vector>

namespace hb {

// The texts the copy commands put on the clipboard.

// A block of grid cells, row by row: cells joined by TAB; with more than one
// row every row ends with CR LF, a single row ends with its last cell. A cell
// holding CR is quoted with every CR turned into LF, so that a spreadsheet
// keeps it in one cell.
std::string GridBlockText(const std::vector<std::vector<std::string>>& rows);

// The hash branch that holds entry: "Hash:" TAB hash, then for every nick and
// IP of the branch in tree order TAB "Nick:" TAB nick or TAB "IP:" TAB IP;
// every line ends with CR LF. Empty when entry is npos or out of range.
std::string BranchText(const DatabaseTree& tree, DatabaseTree::Index entry);

} // namespace hb
