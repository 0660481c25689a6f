#include "pipeline/Pipeline.h"

#include "base/Errors.h"
#include "base/Platform.h"
#include "pipeline/Extraction.h"
#include "pipeline/Flatten.h"
#include "pipeline/Grouping.h"
#include "pipeline/IncrementalGrouping.h"
#include "pipeline/Records.h"
#include "store/SafeWrite.h"

#include <optional>

namespace hb {

namespace {

enum class MissingLogs { Fail, Skip };

struct RunOptions {
    MissingLogs missingLogs = MissingLogs::Fail;
    LastLine lastLine = LastLine::Counts;
    Regrouping regrouping = Regrouping::Everything;
    LogMarks* marks = nullptr;
    ReadBack* readBack = nullptr;
    // A file that already holds the bytes is not written again.
    bool keepUnchangedFile = false;
    // The caller's only tree, emptied once its records are taken, where the
    // lines are not copied from it: an update then writes without it.
    DatabaseTree* spentTree = nullptr;
};

void Release(DatabaseTree* tree)
{
    if (tree)
        DatabaseTree().swap(*tree);
}

// A file that may already hold the bytes (compareFirst) is compared first.
void WriteGroupedLines(const std::string& outPath, const GroupResult& grouped, bool compareFirst,
                       const TextEnvironment& env, ReadBack* readBack)
{
    if (!compareFirst) {
        WriteDatabaseFile(outPath, grouped.lines, *env.codePage, readBack);
        return;
    }
    WriteDatabaseFileIfChanged(
        outPath,
        [&]() -> LineSource {
            return [&, index = std::size_t{0}](std::string_view& line) mutable {
                if (index >= grouped.lines.size())
                    return false;
                line = grouped.lines[index++];
                return true;
            };
        },
        *env.codePage, readBack);
}

PipelineResult Run(const std::string& outPath, const std::vector<const DatabaseTree*>& trees,
                   const std::vector<std::string>& logPaths, const RunOptions& options,
                   const TextEnvironment& env, const PipelineProgress& progress)
{
    // Before the logs are read: a target that cannot be written fails at once.
    CheckWriteTarget(outPath);
    LogMarks newMarks;
    PipelineResult result;
    // The logs' records in a set of their own, ahead of the old records: the
    // full run adds them after the trees', which keeps the same ones (each
    // repeat of an old record is dropped either way; those left are distinct).
    RecordSet fresh(env.collator);
    // Room for what the logs may bring: real logs hold about one distinct
    // record per kilobyte; the table grows if they hold more.
    std::uintmax_t logBytes = 0;
    for (const std::string& path : logPaths)
        logBytes += platform::Stat(path).stamp.size; // 0 when it is not there
    fresh.reserve(static_cast<std::size_t>(logBytes / 512));
    const int fileCount = static_cast<int>(logPaths.size());
    for (int i = 0; i < fileCount; ++i) {
        const std::string& path = logPaths[static_cast<std::size_t>(i)];
        if (options.missingLogs == MissingLogs::Skip) {
            const platform::FileKind kind = platform::Stat(path).kind;
            if (kind == platform::FileKind::Missing || kind == platform::FileKind::Directory)
                continue;
        }
        if (progress.onFile)
            progress.onFile(i, fileCount);
        LogReadOptions readOptions;
        readOptions.skipUnterminatedLastLine = options.lastLine == LastLine::OnlyWhenEnded;
        if (options.marks)
            if (const auto it = options.marks->find(path); it != options.marks->end())
                readOptions.since = &it->second;
        const LogReadResult read =
            ExtractRecordLines(path, fresh, *env.codePage, progress.onLine, readOptions);
        // The log was rotated since the last read: what was added to it
        // before it was moved or copied away is read from where it went.
        if (readOptions.since && readOptions.since->resumable && read.readFrom < readOptions.since->resumeAt)
            if (const std::string rotated = FindRotatedLog(path, *readOptions.since); !rotated.empty()) {
                LogReadOptions rest = readOptions;
                rest.since = nullptr;
                rest.from = readOptions.since->resumeAt;
                ExtractRecordLines(rotated, fresh, *env.codePage, {}, rest);
            }
        if (options.marks)
            newMarks[path] = read.mark;
        ++result.filesRead;
    }
    for (const DatabaseTree* tree : trees) {
        const DatabaseCounts counts = CountDatabase(*tree);
        result.hashNodeCount += counts.hashes;
        result.nickNodeCount += counts.nicks;
    }

    if (options.readBack) {
        // Room for the tree of the lines written, about the size of the
        // trees' plus three entries a new record at most; untouched room costs
        // no memory.
        std::size_t entries = 3 * fresh.size() + 16;
        for (const DatabaseTree* tree : trees)
            entries += tree->size();
        options.readBack->tree.clear();
        options.readBack->tree.reserve(entries, entries * 16);
    }

    // Only a run to which the logs brought nothing is worth comparing with
    // the file: any other would be encoded twice for a file that differs.
    const bool compareFirst = options.keepUnchangedFile && fresh.size() == 0;

    std::optional<IncrementalGrouping> incremental;
    if (trees.size() == 1 && options.regrouping == Regrouping::OnlyWhatChanged)
        incremental = IncrementalGrouping::Make(*trees.front(), fresh, env.collator);
    if (incremental) {
        fresh.clear();
        if (compareFirst) {
            std::optional<IncrementalGrouping::Cursor> cursor;
            WriteDatabaseFileIfChanged(
                outPath,
                [&]() -> LineSource {
                    cursor.emplace(incremental->lines(progress.onRecord));
                    return [&](std::string_view& line) { return cursor->next(line); };
                },
                *env.codePage, options.readBack);
        } else {
            IncrementalGrouping::Cursor cursor = incremental->lines(progress.onRecord);
            WriteDatabaseFile(
                outPath, [&](std::string_view& line) { return cursor.next(line); }, *env.codePage,
                options.readBack);
        }
        result.recordCount = incremental->recordCount();
        result.hashLineCount = incremental->hashLineCount();
        result.nickLineCount = incremental->nickLineCount();
    } else if (std::optional<TreeGroupResult> fromTrees =
                   trees.empty() ? std::nullopt : GroupTreeRecords(trees, fresh, progress.onRecord)) {
        result.recordCount = fromTrees->recordCount;
        fresh.clear();
        Release(options.spentTree);
        WriteGroupedLines(outPath, fromTrees->grouped, compareFirst, env, options.readBack);
        result.hashLineCount = fromTrees->grouped.hashLineCount;
        result.nickLineCount = fromTrees->grouped.nickLineCount;
    } else {
        RecordSet records(env.collator);
        if (trees.empty()) {
            records = std::move(fresh);
        } else {
            for (const DatabaseTree* tree : trees)
                FlattenDatabase(*tree, records);
            Release(options.spentTree);
            records.reserve(fresh.size());
            for (std::size_t i = 0; i < fresh.size(); ++i)
                records.add(fresh.fields(i));
            fresh.clear();
        }
        const GroupResult grouped = GroupRecords(records, progress.onRecord);
        result.recordCount = records.size();
        records.clear();
        WriteGroupedLines(outPath, grouped, compareFirst, env, options.readBack);
        result.hashLineCount = grouped.hashLineCount;
        result.nickLineCount = grouped.nickLineCount;
    }
    if (options.marks)
        *options.marks = std::move(newMarks);
    return result;
}

bool HoldsRecords(const DatabaseTree& tree)
{
    for (DatabaseTree::Index i = 0; i < tree.size(); ++i)
        if (tree.level(i) == 2) // what flattening makes a record of
            return true;
    return false;
}

} // namespace

void CheckReplaceable(const std::string& path, const DatabaseTree& tree, const DatabaseReadInfo& info)
{
    if (info.endedAtNul)
        throw FileCreateError(path, kHoldsNulReason);
    if (!tree.empty() && !HoldsRecords(tree))
        throw FileCreateError(path, kNoRecordsReason);
}

void CheckReplaceableFile(const std::string& path, const CodePage& codePage)
{
    const platform::FileInfo info = platform::Stat(ResolveWriteTarget(path));
    if (info.kind != platform::FileKind::Regular)
        return; // nothing to lose, or what SafeWriteFile refuses itself
    DatabaseTree tree;
    DatabaseReadInfo read;
    ReadDatabaseFile(tree, path, codePage, OnInvalidLevel::KeepPartialTree, nullptr, &read);
    CheckReplaceable(path, tree, read);
}

PipelineResult CreateDatabase(const std::string& dbPath, const std::vector<std::string>& logPaths,
                              const TextEnvironment& env, const PipelineProgress& progress)
{
    return Run(dbPath, {}, logPaths, RunOptions{}, env, progress);
}

PipelineResult UpdateDatabase(const std::string& dbPath, const std::vector<std::string>& logPaths,
                              const TextEnvironment& env, const PipelineProgress& progress, LastLine lastLine,
                              Regrouping regrouping)
{
    CheckWriteTarget(dbPath);
    DatabaseTree old;
    DatabaseReadInfo read;
    ReadDatabaseFile(old, dbPath, *env.codePage, OnInvalidLevel::KeepPartialTree, nullptr, &read);
    CheckReplaceable(dbPath, old, read);
    RunOptions options;
    options.lastLine = lastLine;
    options.regrouping = regrouping;
    options.spentTree = &old;
    return Run(dbPath, {&old}, logPaths, options, env, progress);
}

PipelineResult MergeDatabases(const std::string& outPath, const DatabaseTree& db1, const DatabaseTree& db2,
                              const TextEnvironment& env, const PipelineProgress& progress)
{
    CheckWriteTarget(outPath);
    CheckReplaceableFile(outPath, *env.codePage);
    return Run(outPath, {&db1, &db2}, {}, RunOptions{}, env, progress);
}

const DatabaseTree& CurrentMergeInput(const DatabaseTree& loaded, const std::string& inputPath,
                                      const FileStamp& loadedStamp, const std::string& outPath,
                                      DatabaseTree& fresh, const CodePage& codePage)
{
    const FileStamp input = FileStamp::Of(inputPath);
    const FileStamp out = FileStamp::Of(outPath);
    const bool isOutput = input.exists && out.exists && input.device == out.device && input.file == out.file;
    if (!isOutput || input == loadedStamp)
        return loaded;
    ReadDatabaseFile(fresh, inputPath, codePage);
    return fresh;
}

PipelineResult RefreshDatabase(const std::string& dbPath, const DatabaseTree& shown,
                               const std::vector<std::string>& logPaths, const TextEnvironment& env,
                               const PipelineProgress& progress, LogMarks* marks, const DatabaseTree* onDisk,
                               Regrouping regrouping, ReadBack* readBack)
{
    CheckReplaceable(dbPath, shown, {});
    RunOptions options;
    options.readBack = readBack;
    options.keepUnchangedFile = true;
    options.missingLogs = MissingLogs::Skip;
    options.lastLine = LastLine::OnlyWhenEnded; // the server may be writing the last line of a log right now
    options.regrouping = regrouping;
    options.marks = marks;
    if (!onDisk)
        return Run(dbPath, {&shown}, logPaths, options, env, progress);
    PipelineResult result = Run(dbPath, {&shown, onDisk}, logPaths, options, env, progress);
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

std::string AutoUpdateReportText(long long hashDiff, long long hashTotal, long long nickDiff,
                                 long long nickTotal)
{
    return "Автообнов.: " + std::to_string(hashDiff) + "/" + std::to_string(hashTotal) + " хешей, " +
           std::to_string(nickDiff) + "/" + std::to_string(nickTotal) + " ников";
}

} // namespace hb
