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
#include <utility>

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

// The lines a run writes, from whichever grouping made them: the incremental
// grouping hands them out as it copies the old groups, the grouping from the
// trees as it makes each group's, a full grouping holds them all. Not moved
// once made: a source refers to it.
class GroupedLines {
  public:
    GroupedLines(IncrementalGrouping incremental, RecordProgress onRecord)
        : incremental_(std::move(incremental)), onRecord_(std::move(onRecord)),
          hashLineCount_(incremental_->hashLineCount()), nickLineCount_(incremental_->nickLineCount()),
          recordCount_(incremental_->recordCount())
    {
    }
    GroupedLines(TreeGrouping fromTrees, RecordProgress onRecord)
        : onRecord_(std::move(onRecord)), fromTrees_(std::move(fromTrees)),
          hashLineCount_(fromTrees_->hashLineCount()), recordCount_(fromTrees_->recordCount())
    {
    }
    GroupedLines(GroupResult grouped, std::size_t recordCount)
        : grouped_(std::move(grouped)), hashLineCount_(grouped_.hashLineCount),
          nickLineCount_(grouped_.nickLineCount), recordCount_(recordCount)
    {
    }
    GroupedLines(const GroupedLines&) = delete;
    GroupedLines& operator=(const GroupedLines&) = delete;

    std::int32_t hashLineCount() const { return hashLineCount_; }
    // Lines made as they are read are counted as they go: the count is
    // known once a reading of them has ended (the rest is read here if not).
    std::int32_t nickLineCount()
    {
        if (!fromTrees_)
            return nickLineCount_;
        if (!treeCursor_)
            treeCursor_.emplace(fromTrees_->lines());
        for (std::string_view line; treeCursor_->next(line);) {
        }
        return treeCursor_->nickLineCount();
    }
    std::size_t recordCount() const { return recordCount_; }

    // The lines from the first, each time it is called; a source is good
    // until the next call.
    LineSource lines()
    {
        if (incremental_) {
            cursor_.emplace(incremental_->lines(onRecord_));
            return [this](std::string_view& line) { return cursor_->next(line); };
        }
        if (fromTrees_) {
            treeCursor_.emplace(fromTrees_->lines(onRecord_));
            return [this](std::string_view& line) { return treeCursor_->next(line); };
        }
        return [this, index = std::size_t{0}](std::string_view& line) mutable {
            if (index >= grouped_.lines.size())
                return false;
            line = grouped_.lines[index++];
            return true;
        };
    }

  private:
    std::optional<IncrementalGrouping> incremental_;
    RecordProgress onRecord_;
    std::optional<IncrementalGrouping::Cursor> cursor_;
    std::optional<TreeGrouping> fromTrees_;
    std::optional<TreeGrouping::Cursor> treeCursor_;
    GroupResult grouped_;
    std::int32_t hashLineCount_ = 0;
    std::int32_t nickLineCount_ = 0;
    std::size_t recordCount_ = 0;
};

// Reads the logs' records into fresh; counts the files read into result and
// collects the logs' new marks when the options ask for them.
void ExtractLogs(const std::vector<std::string>& logPaths, const RunOptions& options,
                 const TextEnvironment& env, const PipelineProgress& progress, RecordSet& fresh,
                 LogMarks& newMarks, PipelineResult& result)
{
    // Room for what the logs may bring: real logs hold about one distinct
    // record per kilobyte; the table grows if they hold more. (Room for
    // twice that left tables of slots, written whole, at 80 B a record.)
    std::uintmax_t logBytes = 0;
    for (const std::string& path : logPaths)
        logBytes += platform::Stat(path).stamp.size; // 0 when it is not there
    fresh.reserve(static_cast<std::size_t>(logBytes / 1024));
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
}

// The trees' records and fresh's grouped by the quickest way that gives the
// lines GroupRecords gives for them all; where the lines are not made from
// them as they are written, records no longer needed (fresh's, the spent
// tree's) are let go before.
GroupedLines Group(const std::vector<const DatabaseTree*>& trees, RecordSet& fresh, const RunOptions& options,
                   const TextEnvironment& env, const RecordProgress& onRecord)
{
    std::optional<IncrementalGrouping> incremental;
    if (trees.size() == 1 && options.regrouping == Regrouping::OnlyWhatChanged)
        incremental = IncrementalGrouping::Make(*trees.front(), fresh, env.collator);
    if (incremental) {
        fresh.clear();
        // The lines are copied from the tree as they are written: it stays.
        return GroupedLines(std::move(*incremental), onRecord);
    }
    if (std::optional<TreeGrouping> fromTrees =
            trees.empty() ? std::nullopt : TreeGrouping::Make(trees, fresh)) {
        // The lines are made from the trees' and fresh's texts as they are
        // written: both stay.
        return GroupedLines(std::move(*fromTrees), onRecord);
    }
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
    GroupResult grouped = GroupRecords(records, onRecord);
    const std::size_t recordCount = records.size();
    records.clear();
    return GroupedLines(std::move(grouped), recordCount);
}

// A file that may already hold the bytes (compareFirst) is compared first.
void WriteLines(const std::string& outPath, GroupedLines& lines, bool compareFirst,
                const TextEnvironment& env, ReadBack* readBack)
{
    if (compareFirst)
        WriteDatabaseFileIfChanged(
            outPath, [&] { return lines.lines(); }, *env.codePage, readBack);
    else
        WriteDatabaseFile(outPath, lines.lines(), *env.codePage, readBack);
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
    ExtractLogs(logPaths, options, env, progress, fresh, newMarks, result);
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

    GroupedLines lines = Group(trees, fresh, options, env, progress.onRecord);
    WriteLines(outPath, lines, compareFirst, env, options.readBack);
    result.recordCount = lines.recordCount();
    result.hashLineCount = lines.hashLineCount();
    result.nickLineCount = lines.nickLineCount();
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
                               const RefreshOptions& refresh)
{
    CheckReplaceable(dbPath, shown, {});
    RunOptions options;
    options.readBack = refresh.readBack;
    options.keepUnchangedFile = true;
    options.missingLogs = MissingLogs::Skip;
    options.lastLine = LastLine::OnlyWhenEnded; // the server may be writing the last line of a log right now
    options.regrouping = refresh.regrouping;
    options.marks = refresh.marks;
    if (!refresh.onDisk)
        return Run(dbPath, {&shown}, logPaths, options, env, refresh.progress);
    PipelineResult result = Run(dbPath, {&shown, refresh.onDisk}, logPaths, options, env, refresh.progress);
    const DatabaseCounts counts = CountDatabase(shown);
    result.hashNodeCount = counts.hashes;
    result.nickNodeCount = counts.nicks;
    return result;
}

} // namespace hb
