#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hb {

// A table as a CSV file for spreadsheet programs: UTF-8 with a byte-order
// mark, cells separated by semicolons, every row ending with CR LF. A cell
// holding a semicolon, a quote or a line break is quoted, its quotes doubled.
// A cell that starts like a formula (=, +, -, @, TAB, CR) gets an apostrophe
// in front, so that a nick from a log cannot run as a formula when the file
// is opened.
std::string CsvText(const std::vector<std::vector<std::string>>& rows);

// The same in parts, for a file written piece by piece: the byte-order mark
// once, then the rows of each piece.
inline constexpr std::string_view kCsvByteOrderMark = "\xEF\xBB\xBF";
std::string CsvRows(const std::vector<std::vector<std::string>>& rows);

} // namespace hb
