#pragma once

#include "pipeline/Records.h"
#include "text/TextCodec.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hb {

// onLine(lineIndex, lineCount): see PipelineProgress::onLine.
using LineProgress = std::function<void(std::int64_t lineIndex, std::int64_t lineCount)>;

// What a log was like when a read of it ended, so that the next read can
// tell whether it only grew since: the same file (device and inode), at
// least as long, the same first bytes and the same bytes just before the
// place to go on from. The last check catches a log emptied in place
// (copytruncate) or recreated on a reused inode that has grown past its old
// size again behind the same banner: its lines there are other lines.
struct LogMark {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t headHash = 0; // of the first min(size, kLogHeadBytes) bytes
    bool resumable = false;     // resumeAt is a byte offset to go on from
    std::uint64_t resumeAt = 0;
    std::uint64_t tailHash = 0; // of the min(resumeAt, kLogTailBytes) bytes before resumeAt
};
inline constexpr std::size_t kLogHeadBytes = 4096;
inline constexpr std::size_t kLogTailBytes = 4096;

struct LogReadOptions {
    // The last line counts only when it ends in a line break: for logs that
    // may still be written, whose last line may be half-written.
    bool skipUnterminatedLastLine = false;
    // Where to start: a byte offset just after a line break, found by an
    // earlier read (LogReadResult::resumeAt). Logs that are decoded first
    // (UTF-16, code pages whose ASCII bytes are not ASCII) are always read
    // from their start.
    std::uint64_t from = 0;
    // A mark of an earlier read of the same path: when the file only grew
    // since, reading starts where that read ended (and 'from' is ignored);
    // a log that was truncated, replaced or rotated is read whole.
    const LogMark* since = nullptr;
    // The piece read at a time (by all threads together); lines longer than
    // that are read whole.
    std::size_t pieceBytes = std::size_t{16} << 20;
    // Threads that read and examine the log; 0: as many as its size and the
    // machine warrant.
    std::size_t threads = 0;
};

struct LogReadResult {
    std::uint64_t size = 0;     // the file's size when it was opened: nothing beyond is read
    bool resumable = false;     // resumeAt may be given as 'from' to a later read of the same log
    std::uint64_t resumeAt = 0; // just after the last line break read (the start of a line not read)
    std::uint64_t readFrom = 0; // where this read started
    LogMark mark;               // the log as this read left it
};

// Reads the log at path in pieces, up to the size it had when it was opened,
// and adds a record (nick, hash, IP) for every session line in which all
// three patterns match. Throws FileOpenError before any line is examined,
// adding nothing. Large pieces are examined by several threads; onLine is
// called on the calling thread.
LogReadResult ExtractRecordLines(const std::string& path, RecordSet& records, const CodePage& codePage,
                                 const LineProgress& onLine = {}, const LogReadOptions& options = {});

// The same for a log already read into memory (raw file bytes, mark included).
LogReadResult ExtractRecordLinesFromBytes(std::string_view bytes, RecordSet& records,
                                          const CodePage& codePage, const LineProgress& onLine = {},
                                          const LogReadOptions& options = {});

// Where the log a mark describes went when the file at path is no longer it
// (rotated): a file of the same folder whose name is path's name with more
// after it ("server.log.1", "server.log-20261217") that is the marked file
// itself, renamed, or a copy of it (copytruncate): as long, with the same
// first bytes and the same bytes before the mark's offset, so that it can be
// read on from there. Empty when there is none (a compressed copy is not
// recognised).
std::string FindRotatedLog(const std::string& path, const LogMark& mark);

// The record of one line, or an empty string when it yields none. Exposed
// for tests; the extractors above do the same on every line.
RecordLine RecordFromLine(std::string_view utf8Line);

} // namespace hb
