#pragma once

#include "config/TextEnvironment.h"
#include "pipeline/Extraction.h"
#include "store/Database.h"
#include "store/FileStamp.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace hb {

// Progress of a run. Every callback is called on the thread that called the
// pipeline function (never on its internal workers), throttled to a few
// hundred calls per file or grouping (ProgressThrottle), the last always
// with the last index (count - 1) so that a bar ends full. Intermediate line
// indices are proportional to the bytes examined. Any callback may be empty.
struct PipelineProgress {
    // Before each log file is read: its index in the list and the list size.
    std::function<void(int fileIndex, int fileCount)> onFile;
    // Lines of the current file; never called for a file without lines.
    std::function<void(std::int64_t lineIndex, std::int64_t lineCount)> onLine;
    // Records reached by grouping; never called for an empty set.
    std::function<void(std::int64_t recordIndex, std::int64_t recordCount)> onRecord;
};

struct PipelineResult {
    int filesRead = 0;              // log files extracted
    std::int32_t hashLineCount = 0; // hash lines written
    std::int32_t nickLineCount = 0; // nick lines written
    std::int32_t hashNodeCount = 0; // hash entries of the old database(s) flattened
    std::int32_t nickNodeCount = 0; // nick entries of the old database(s) flattened
    std::size_t recordCount = 0;    // records grouped
};

// How the last line of a log without a line break at its end is taken: a
// finished log's last line counts; in a log that is still being written it
// may be half-written, so it is left for a later run.
enum class LastLine { Counts, OnlyWhenEnded };

// How the records of an old database are grouped with the new ones. Both
// write the same bytes: OnlyWhatChanged copies the old groups no new record
// touches when the old database has the form the program writes (and groups
// everything otherwise); Everything always groups every record, the plain
// reference that tests and benchmarks compare with.
enum class Regrouping { OnlyWhatChanged, Everything };

// Every function below runs the whole pipeline (flatten, extract, group,
// write) and throws an hb::Error subclass (FileOpenError, InvalidLevelError,
// FileCreateError) on the first failure; a failed run writes nothing, and the
// target file is replaced atomically by a successful one.

// A new database from logs, in the order given. Does not check whether
// dbPath exists: the callers refuse an existing file themselves.
PipelineResult CreateDatabase(const std::string& dbPath, const std::vector<std::string>& logPaths,
                              const TextEnvironment& env, const PipelineProgress& progress = {});

// Keeps the records of the database at dbPath and adds those of the logs;
// hashNodeCount and nickNodeCount are the entries the file held before.
// A file that CheckReplaceable refuses is left as it is.
PipelineResult UpdateDatabase(const std::string& dbPath, const std::vector<std::string>& logPaths,
                              const TextEnvironment& env, const PipelineProgress& progress = {},
                              LastLine lastLine = LastLine::Counts,
                              Regrouping regrouping = Regrouping::OnlyWhatChanged);

// Joins two loaded databases (the trees as they stand) into outPath. A file
// at outPath is checked with CheckReplaceableFile first.
PipelineResult MergeDatabases(const std::string& outPath, const DatabaseTree& db1, const DatabaseTree& db2,
                              const TextEnvironment& env, const PipelineProgress& progress = {});

// The tree to merge for an input loaded earlier from inputPath, whose stamp
// was loadedStamp before it was read: when that file is the one outPath
// names and has changed since (another program updated it), it is read again
// into fresh, so that writing over it loses nothing written meanwhile. Call
// with the lock of outPath held.
const DatabaseTree& CurrentMergeInput(const DatabaseTree& loaded, const std::string& inputPath,
                                      const FileStamp& loadedStamp, const std::string& outPath,
                                      DatabaseTree& fresh, const CodePage& codePage);

// Per log path, how the last successful refresh left the log.
using LogMarks = std::unordered_map<std::string, LogMark>;

// How a timed refresh runs, beyond its files. Every field may stay as it is.
struct RefreshOptions {
    PipelineProgress progress{};
    // With marks (those of the refresh that wrote the tree shown), a log that
    // only grew since is read from the start of its first line not yet read;
    // one truncated, replaced or rotated is read whole, and the lines added to
    // a rotated log before it was moved or copied away are read from where it
    // went (see FindRotatedLog). Once the database is written, marks holds
    // those of this run (a log not read has none).
    LogMarks* marks = nullptr;
    // The file as it stands now, changed by another program since the tree
    // was read: its records are kept too (the caller checks it with
    // CheckReplaceable).
    const DatabaseTree* onDisk = nullptr;
    Regrouping regrouping = Regrouping::OnlyWhatChanged;
    // Receives what reading the written file gives (see WriteDatabaseFile),
    // so that the window need not read it again.
    ReadBack* readBack = nullptr;
};

// The timed refresh: the records of the tree as shown plus those of the logs,
// written to dbPath. A log path that does not exist or names a folder is
// skipped; any other log that cannot be read fails the run. The logs may
// still be written: a last line without its line break is not read. A shown
// tree that holds entries but no record is refused as CheckReplaceable
// refuses such a file. The node counts are the shown tree's. When the logs
// brought no record, a file that already holds exactly the bytes of the
// result is left as it is (see WriteDatabaseFileIfChanged): the usual cycle,
// whose logs did not grow, then writes nothing; progress may then see the
// grouping's records twice.
PipelineResult RefreshDatabase(const std::string& dbPath, const DatabaseTree& shown,
                               const std::vector<std::string>& logPaths, const TextEnvironment& env,
                               const RefreshOptions& options = {});

// Refuses (FileCreateError on path) to write over a database file whose
// contents a rewrite would lose: one whose text ended at a NUL character (a
// zero-filled block after a crash, a binary file), or one that is not empty
// but yields no record (a log or another text given as the database). An
// empty file is an empty database and may be written. tree and info are what
// reading the file gave.
void CheckReplaceable(const std::string& path, const DatabaseTree& tree, const DatabaseReadInfo& info);

// The same for the file at path as it stands now, read here; nothing when
// there is no file.
void CheckReplaceableFile(const std::string& path, const CodePage& codePage);

} // namespace hb
