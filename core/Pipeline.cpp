/*
 * Builds a database file out of loaded trees, log files or both. The public operations choose the
 * inputs and the rules for missing logs and unfinished last lines, then hand over to one shared
 * routine. That routine gathers records from the trees and then the logs into one set, groups them
 * and writes the result. The order of gathering matters, since of equal records the first one
 * added stays. The functions at the end turn counts into Russian status texts.
 */
#include "Pipeline.h"

#include "Extraction.h"
#include "Flatten.h"
#include "Grouping.h"
#include "Records.h"

#include <filesystem>

namespace hb {

namespace {

enum class MissingLogs { Fail, Skip };

// With marks given, each log is read from its stored mark, if it has one, and the marks are
// replaced at the end. With null, no log gets a starting point.
PipelineResult Run(const std::string& outPath, const std::vector<const DatabaseTree*>& trees,
                   const std::vector<std::string>& logPaths, MissingLogs missingLogs, LastLine lastLine,
                   const TextEnvironment& env, const PipelineProgress& progress, LogMarks* marks = nullptr)
{
    LogMarks newMarks;
    PipelineResult result;
    RecordSet records(env.collator);
    // Room for what the logs may bring: real logs hold about one distinct
    // record per kilobyte; the table grows if they hold more.
    std::uintmax_t logBytes = 0;
    for (const std::string& path : logPaths) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        // On error file_size returns the largest value of its type, so adding it would spoil the
        // sum; such a log counts as zero here.
        logBytes += error ? 0 : size;
    }
    // Dividing by 512 leaves room for twice that estimate: 10 MiB of logs reserves 20,480 records.
    records.reserve(static_cast<std::size_t>(logBytes / 512));
    for (const DatabaseTree* tree : trees) {
        const FlattenCounts counts = FlattenDatabase(*tree, records);
        result.hashNodeCount += counts.hashNodeCount;
        result.nickNodeCount += counts.nickNodeCount;
    }
    const int fileCount = static_cast<int>(logPaths.size());
    for (int i = 0; i < fileCount; ++i) {
        const std::string& path = logPaths[static_cast<std::size_t>(i)];
        if (missingLogs == MissingLogs::Skip) {
            std::error_code error;
            const auto status = std::filesystem::status(path, error);
            // A skipped log reports no progress, is not counted in filesRead and gets no new mark.
            // A status that cannot be determined counts as missing too.
            if (!std::filesystem::exists(status) || std::filesystem::is_directory(status))
                continue;
        }
        if (progress.onFile)
            progress.onFile(i, fileCount);
        LogReadOptions options;
        options.skipUnterminatedLastLine = lastLine == LastLine::OnlyWhenEnded;
        // The pointer goes into the caller's map, which stays unchanged while logs are read
        // because new marks collect in newMarks.
        if (marks)
            if (const auto it = marks->find(path); it != marks->end())
                options.since = &it->second;
        const LogReadResult read = ExtractRecordLines(path, records, *env.codePage, progress.onLine, options);
        if (marks)
            newMarks[path] = read.mark;
        ++result.filesRead;
    }
    const GroupResult grouped = GroupRecords(records, progress.onRecord);
    // Must come before clear(). This is the number of distinct records, not of those added.
    result.recordCount = records.size();
    records.clear();
    WriteDatabaseFile(outPath, grouped.lines, *env.codePage);
    // Replaced only after the write has returned: if it throws, the old marks stay and the next
    // run reads the same lines again. Marks of logs not read in this run are dropped.
    if (marks)
        *marks = std::move(newMarks);
    result.hashLineCount = grouped.hashLineCount;
    result.nickLineCount = grouped.nickLineCount;
    return result;
}

} // namespace

PipelineResult CreateDatabase(const std::string& dbPath, const std::vector<std::string>& logPaths,
                              const TextEnvironment& env, const PipelineProgress& progress)
{
    return Run(dbPath, {}, logPaths, MissingLogs::Fail, LastLine::Counts, env, progress);
}

PipelineResult UpdateDatabase(const std::string& dbPath, const std::vector<std::string>& logPaths,
                              const TextEnvironment& env, const PipelineProgress& progress, LastLine lastLine)
{
    // The old content is loaded in full before Run writes to the same path, and the tree outlives
    // that call.
    DatabaseTree old;
    ReadDatabaseFile(old, dbPath, *env.codePage);
    return Run(dbPath, {&old}, logPaths, MissingLogs::Fail, lastLine, env, progress);
}

PipelineResult MergeDatabases(const std::string& outPath, const DatabaseTree& db1, const DatabaseTree& db2,
                              const TextEnvironment& env, const PipelineProgress& progress)
{
    // Without logs, the last two modes have no effect; db1 goes first, so its records win over
    // equal ones in db2.
    return Run(outPath, {&db1, &db2}, {}, MissingLogs::Fail, LastLine::Counts, env, progress);
}

PipelineResult RefreshDatabase(const std::string& dbPath, const DatabaseTree& shown,
                               const std::vector<std::string>& logPaths, const TextEnvironment& env,
                               const PipelineProgress& progress, LogMarks* marks, const DatabaseTree* onDisk)
{
    // The server may be writing the last line of a log right now.
    if (!onDisk)
        return Run(dbPath, {&shown}, logPaths, MissingLogs::Skip, LastLine::OnlyWhenEnded, env, progress,
                   marks);
    PipelineResult result = Run(dbPath, {&shown, onDisk}, logPaths, MissingLogs::Skip,
                                LastLine::OnlyWhenEnded, env, progress, marks);
    // Run summed the nodes of both trees, so 100 hashes in each would give 200; the counts are set
    // back to those of the shown tree.
    const DatabaseCounts counts = CountDatabase(shown);
    result.hashNodeCount = counts.hashes;
    result.nickNodeCount = counts.nicks;
    return result;
}

std::string FilesProcessedText(long long files)
{
    return "Обработано " + std::to_string(files) + " файлов";
}

std::string HashesText(long long hashes)
{
    return std::to_string(hashes) + " хешей";
}

std::string NicksText(long long nicks)
{
    return std::to_string(nicks) + " ников";
}

std::string MergeResultText(long long hashLines, long long nickLines)
{
    return "Слияние успешно завершено. Теперь в базе " + std::to_string(hashLines) + " хешей и " +
           std::to_string(nickLines) + " ников.";
}

// Each pair is written as difference/total: 3, 120, 1, 40 gives "3/120 хешей, 1/40 ников" after
// the prefix.
std::string AutoUpdateReportText(long long hashDiff, long long hashTotal, long long nickDiff,
                                 long long nickTotal)
{
    return "Автообнов.: " + std::to_string(hashDiff) + "/" + std::to_string(hashTotal) + " хешей, " +
           std::to_string(nickDiff) + "/" + std::to_string(nickTotal) + " ников";
}

} // namespace hb
