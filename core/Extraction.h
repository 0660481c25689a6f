#pragma once

#include "Records.h"
#include "TextCodec.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hb {

// onLine(lineIndex, lineCount): see PipelineProgress::onLine.
using LineProgress = std::function<void(std::int64_t lineIndex, std::int64_t lineCount)>;

// Reads the log at path whole and adds a record (nick, hash, IP) for every
// session line in which all three patterns match. Throws FileOpenError
// before any line is examined, adding nothing. Large files are examined by
// several threads; onLine is called on the calling thread.
void ExtractRecordLines(const std::string& path, RecordSet& records, const CodePage& codePage,
                        const LineProgress& onLine = {});

// The same for a log already read into memory (raw file bytes, mark included).
void ExtractRecordLinesFromBytes(std::string_view bytes, RecordSet& records, const CodePage& codePage,
                                 const LineProgress& onLine = {});

// The record of one line, or an empty string when it yields none. Exposed
// for tests; the extractors above do the same on every line.
RecordLine RecordFromLine(std::string_view utf8Line);

} // namespace hb
