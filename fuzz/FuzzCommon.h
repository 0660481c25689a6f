#pragma once

// Helpers shared by the checks of FuzzChecks.h.

#include "pipeline/Records.h"
#include "store/Database.h"
#include "text/Collation.h"
#include "text/TextCodec.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace hb::fuzz {

// The code page and collation the program uses by default.
const CodePage& TestCodePage();
std::shared_ptr<const CodePage> TestCodePagePtr();
std::shared_ptr<const Collator> TestCollator();

// Takes pieces off the end of the input, so that the front stays a file.
class InputTail {
  public:
    explicit InputTail(std::string_view bytes) : bytes_(bytes) {}
    std::uint8_t byte()
    {
        if (bytes_.empty())
            return 0;
        const auto b = static_cast<std::uint8_t>(bytes_.back());
        bytes_.remove_suffix(1);
        return b;
    }
    // A string whose length is given by the byte before it.
    std::string_view string()
    {
        const std::uint8_t length = byte(); // taken off before the rest is measured
        const std::size_t n = std::min<std::size_t>(length, bytes_.size());
        const std::string_view s = bytes_.substr(bytes_.size() - n);
        bytes_.remove_suffix(n);
        return s;
    }
    std::string_view rest() const { return bytes_; }

  private:
    std::string_view bytes_;
};

// A database tree as lines of the file the program would write: TABs for the
// level, then the text.
LineList TreeLines(const DatabaseTree& tree);

// The lines as strings, for comparing and printing.
std::vector<std::string> LineStrings(const LineList& lines);

// Escapes control and non-ASCII bytes so that a message stays one line.
std::string Printable(std::string_view s);

// Whether every record of the set that has a group hash, a nick and an IP
// stands in the database's lines: under the hash, under a nick line equal to
// its nick by the collator, an IP line equal to its IP. Empty when all do,
// else the first that does not.
std::string MissingRecord(const RecordSet& records, const LineList& lines);

// Writes bytes to a new file in the scratch folder and returns its path.
std::string WriteScratchFile(std::string_view name, std::string_view bytes);
std::string ReadScratchFile(const std::string& path);

} // namespace hb::fuzz
