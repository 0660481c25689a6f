/*
 * Builds the CSV text in memory, row by row; CsvText only prepends the mark to what CsvRows
 * returns.
 */
#include "query/TableText.h"

namespace hb {

std::string CsvText(const std::vector<std::vector<std::string>>& rows)
{
    return std::string(kCsvByteOrderMark) + CsvRows(rows);
}

std::string CsvRows(const std::vector<std::vector<std::string>>& rows)
{
    std::string out;
    for (const std::vector<std::string>& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0)
                out += ';';
            std::string cell = row[c];
            // Done before the quoting test, so the apostrophe lands inside the quotes: =a;b
            // becomes "'=a;b".
            if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
                cell.insert(0, 1, '\'');
            if (cell.find_first_of(";\"\r\n") == std::string::npos) {
                out += cell;
                continue;
            }
            out += '"';
            for (const char ch : cell) {
                if (ch == '"')
                    out += '"';
                out += ch;
            }
            out += '"';
        }
        // Added even for a row without cells, which gives an empty line.
        out += "\r\n";
    }
    return out;
}

} // namespace hb
