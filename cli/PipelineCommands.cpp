/*
 * Runs the commands that turn logs into records and databases. A command that writes a database
 * first takes the lock on its target, then hands the work to the pipeline with progress callbacks,
 * and at the end clears the progress line and prints a summary. The lock is a local object, so it
 * is held until the command returns or an exception leaves it. Printing the records of logs takes
 * no lock, as it writes to standard output alone.
 */
#include "PipelineCommands.h"

#include "ExitCodes.h"
#include "ProgramTexts.h"
#include "base/Platform.h"
#include "pipeline/Extraction.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Records.h"
#include "store/Database.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace {

// One line of progress on standard error, rewritten in place, only when
// standard error is a terminal: scripts and logs get nothing of it.
class TerminalProgress {
  public:
    TerminalProgress() : enabled_(hb::platform::StandardErrorIsTerminal()) {}
    // Also runs when an exception leaves the command, so the half-written progress line is gone
    // before main prints the error.
    ~TerminalProgress() { clear(); }

    // The callbacks hold a pointer to this object, so it must outlive them and stay in place. When
    // standard error is no terminal they are all empty, and whoever calls one directly must test
    // it first.
    hb::PipelineProgress callbacks()
    {
        hb::PipelineProgress progress;
        if (!enabled_)
            return progress;
        // The index counts from 0, so the first of three files shows as "file 1/3". The text is
        // kept because onLine puts it before the percentage.
        progress.onFile = [this](int index, int count) {
            file_ = "file " + std::to_string(index + 1) + "/" + std::to_string(count);
            show(file_ + ": reading");
        };
        progress.onLine = [this](std::int64_t index, std::int64_t count) {
            show(file_ + ": " + std::to_string(Percent(index, count)) + "%");
        };
        progress.onRecord = [this](std::int64_t index, std::int64_t count) {
            show("grouping: " + std::to_string(Percent(index, count)) + "%");
        };
        return progress;
    }

    void clear()
    {
        // "\r" returns to the start of the line and "\033[K" erases to its end. The flag makes a
        // second call, such as the destructor's, write nothing.
        if (shown_)
            std::cerr << "\r\033[K" << std::flush;
        shown_ = false;
    }

  private:
    static int Percent(std::int64_t index, std::int64_t count)
    {
        // The index counts from 0: item 49 of 200 gives 50 * 100 / 200 = 25, and the last item
        // gives 100. An empty input counts as done, which also avoids dividing by zero.
        return count > 0 ? static_cast<int>((index + 1) * 100 / count) : 100;
    }

    void show(const std::string& text)
    {
        // Callbacks may come for each line, but the text changes only with the percentage;
        // skipping equal texts spares the terminal a flushed write every time.
        if (text == last_)
            return;
        last_ = text;
        std::cerr << "\r\033[K" << text << std::flush;
        shown_ = true;
    }

    bool enabled_;
    bool shown_ = false;
    std::string file_;
    std::string last_;
};

bool Exists(const std::string& path)
{
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing. With the error code passed in, a failed lookup does not throw.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(hb::platform::FsPath(path), error));
}

// Takes the database's lock, saying on standard error when another writer
// holds it and this one waits.
hb::DatabaseLock LockDatabase(const std::string& path, const hb::LockWait& lockWait)
{
    // A copy, so that the caller's limit is kept while the two messages are added. The first
    // callback refers to this local and to path, so it is valid only while this function runs.
    hb::LockWait wait = lockWait;
    wait.onWait = [&] {
        std::cerr << "hashbase-cli: another program is writing \"" << path << "\"; waiting up to "
                  << hb::SecondsText(wait.limit) << std::endl;
    };
    wait.onLockFile = [](const std::string& lockPath) {
        std::cerr << "hashbase-cli: \"" << lockPath
                  << "\" cannot be locked on this file system; a lock file created for this run stands in"
                  << std::endl;
    };
    return hb::DatabaseLock::Acquire(path, wait);
}

std::vector<std::string> Tail(const std::vector<std::string>& args)
{
    // Drops the database name and leaves the logs. The list must not be empty.
    return std::vector<std::string>(args.begin() + 1, args.end());
}

} // namespace

int CreateCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env,
                  const hb::LockWait& lockWait)
{
    // Tested before the lock as well, so that an existing database is refused at once and not
    // after a wait for another writer.
    if (Exists(args[0])) {
        std::cerr << hb::kDatabaseExistsText << '\n';
        return kFailure;
    }
    const hb::DatabaseLock lock = LockDatabase(args[0], lockWait);
    // Another program may have created it while this one waited.
    if (Exists(args[0])) {
        std::cerr << hb::kDatabaseExistsText << '\n';
        return kFailure;
    }
    TerminalProgress progress;
    const hb::PipelineResult r = hb::CreateDatabase(args[0], Tail(args), env, progress.callbacks());
    // Cleared before the summary; otherwise its first line would run on behind the progress text
    // on a terminal.
    progress.clear();
    std::cout << hb::FilesProcessedText(r.filesRead) << '\n'
              << "Добавлено в базу: " << hb::HashesText(r.hashLineCount) << ", "
              << hb::NicksText(r.nickLineCount) << '\n';
    return kSuccess;
}

int UpdateCommand(std::vector<std::string> args, const hb::TextEnvironment& env, const hb::LockWait& lockWait)
{
    hb::LastLine lastLine = hb::LastLine::Counts;
    // The flag is recognised in first place alone. Once erased, args[0] is the database again, as
    // in the other commands; the list is taken by value for this.
    if (args[0] == "--complete-lines") {
        lastLine = hb::LastLine::OnlyWhenEnded;
        args.erase(args.begin());
        // main's minimum of two words also counted the flag, so "--complete-lines DB" without a
        // log gets this far.
        if (args.size() < 2) {
            std::cerr << "hashbase-cli: usage: update [--complete-lines] DB LOG...\n";
            return kUsageError;
        }
    }
    if (!Exists(args[0])) {
        std::cerr << hb::kDatabaseMissingText << '\n';
        return kFailure;
    }
    const hb::DatabaseLock lock = LockDatabase(args[0], lockWait);
    TerminalProgress progress;
    const hb::PipelineResult r = hb::UpdateDatabase(args[0], Tail(args), env, progress.callbacks(), lastLine);
    progress.clear();
    // What was added is the difference between lines and nodes: 120 hash lines against 100 hash
    // nodes make 20. The cast makes the subtraction signed and wide.
    std::cout << hb::FilesProcessedText(r.filesRead) << '\n'
              << "Было в базе: " << hb::HashesText(r.hashNodeCount) << ", " << hb::NicksText(r.nickNodeCount)
              << '\n'
              << "Добавлено в базу: "
              << hb::HashesText(static_cast<long long>(r.hashLineCount) - r.hashNodeCount) << ", "
              << hb::NicksText(static_cast<long long>(r.nickLineCount) - r.nickNodeCount) << '\n';
    return kSuccess;
}

int MergeCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env,
                 const hb::LockWait& lockWait)
{
    // Held from reading the inputs, one of which may be the output itself.
    const hb::DatabaseLock lock = LockDatabase(args[0], lockWait);
    // Both inputs are in memory in full before the output is written, which is what allows OUT to
    // be DB1 or DB2.
    hb::DatabaseTree db1, db2;
    hb::ReadDatabaseFile(db1, args[1], *env.codePage);
    hb::ReadDatabaseFile(db2, args[2], *env.codePage);
    TerminalProgress progress;
    const hb::PipelineResult r = hb::MergeDatabases(args[0], db1, db2, env, progress.callbacks());
    progress.clear();
    std::cout << hb::MergeResultText(r.hashLineCount, r.nickLineCount) << '\n';
    return kSuccess;
}

int RecordsCommand(const std::vector<std::string>& args, const hb::TextEnvironment& env)
{
    // The set collects the records of all the logs before the first one is printed, so the output
    // follows the set's order and not that of the files.
    hb::RecordSet records(env.collator);
    TerminalProgress progress;
    const hb::PipelineProgress callbacks = progress.callbacks();
    for (std::size_t i = 0; i < args.size(); ++i) {
        // This command goes through the files itself and so must announce each one. Calling an
        // empty std::function would throw, hence the test.
        if (callbacks.onFile)
            callbacks.onFile(static_cast<int>(i), static_cast<int>(args.size()));
        hb::ExtractRecordLines(args[i], records, *env.codePage, callbacks.onLine);
    }
    progress.clear();
    std::string out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        out.append(records[i]).append(1, '\n');
        // Output is gathered into blocks of a little over 1 MiB, which saves a stream call per
        // record without holding the whole output twice.
        if (out.size() > (1u << 20)) {
            std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
            out.clear();
        }
    }
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    // The flush brings out write errors, such as a full disk, that would otherwise pass unnoticed;
    // the stream then tests false and the status is 1.
    return std::cout.flush() ? kSuccess : kFailure;
}
