/*
 * Runs the create, update, merge and refresh operations on real files in a temporary folder and
 * compares the database they leave with the expected lines or bytes. Logs are built from Session()
 * lines, encoded to windows-1251 where they hold Cyrillic, and Lines() turns the resulting
 * database back into one readable string. Failure tests check the exception and also that the old
 * file kept its bytes. The refresh tests carry LogMarks from one call to the next, so the order of
 * calls within them matters: each refresh continues from where the last successful one stopped.
 * The last test holds incremental regrouping to the result of regrouping everything.
 */
#include "pipeline/Pipeline.h"
#include "TempDir.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace hb;

namespace {

// Both are 32 characters long. kH1 sorts before kH2 as text, so a result that lists kH2 first
// shows that hashes are not ordered by their own text.
const std::string kH1 = "0123456789abcdef0123456789abcdef";
const std::string kH2 = "fedcba9876543210fedcba9876543210";

// Logs and databases are read and written as windows-1251, and nicks are compared and sorted by
// Russian rules.
TextEnvironment Environment()
{
    TextEnvironment env;
    env.codePage = CodePage::Get("windows-1251");
    env.collator = std::make_shared<const Collator>("ru");
    return env;
}

// Builds one complete log record. The port follows the address directly, so the address has to be
// cut at the colon, and CR LF marks the line as finished.
std::string Session(const std::string& nick, const std::string& hash, const std::string& ip)
{
    return "12:00:01 session id 7 (name: " + nick + "), hash: " + hash + ", ip: " + ip + ":27015\r\n";
}

// The database file as text: UTF-8, one "|"-joined line per entry.
std::string Lines(const std::string& path)
{
    // Decoding first lets the expected strings be written in this source's UTF-8, Cyrillic nicks
    // included.
    const std::string text = CodePage::Get("windows-1251")->decode(ReadBytes(path));
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        // A file whose last line lacks its CR LF gets a marker in the result, so it cannot equal a
        // correct one. An empty file gives an empty string.
        if (end == std::string::npos)
            return out + "<no CR LF at the end>";
        if (!out.empty())
            out += '|';
        out.append(text, start, end - start);
        start = end + 2;
    }
    return out;
}

} // namespace

TEST(Pipeline, CreatesFromLogsInOrderWithProgress)
{
    TempDir dir;
    const auto cp1251 = CodePage::Get("windows-1251");
    // "chat line" holds no session, so it adds no record, although it is still a line of the log.
    const std::string log1 =
        dir.write("1.log", cp1251->encode("chat line\r\n" + Session("Вася", kH1, "10.0.0.10") +
                                          Session("Вася", kH1, "10.0.0.2") + Session("ann", kH2, "1.1.1.1")));
    const std::string log2 =
        dir.write("2.log", cp1251->encode(Session("ВАСЯ", kH1, "9.9.9.9") + Session("bob", kH1, "10.0.0.2")));
    std::vector<std::pair<int, int>> files;
    std::int64_t lastLine = -1, lastRecord = -1, recordCount = 0;
    PipelineProgress progress;
    progress.onFile = [&](int i, int n) { files.emplace_back(i, n); };
    progress.onLine = [&](std::int64_t i, std::int64_t) { lastLine = i; };
    progress.onRecord = [&](std::int64_t i, std::int64_t n) {
        lastRecord = i;
        recordCount = n;
    };
    const std::string db = dir.file("base.txt");
    const PipelineResult r = CreateDatabase(db, {log1, log2}, Environment(), progress);
    // ВАСЯ is Вася's case variant: its IP goes under Вася. ICU's ru order
    // puts Cyrillic first, Windows Latin: the hashes come in the order of
    // their first record.
#ifdef _WIN32
    EXPECT_EQ(Lines(db), kH2 + "|\tann|\t\t1.1.1.1|" + kH1 +
                             "|\tbob|\t\t10.0.0.2|\tВася|\t\t10.0.0.10|\t\t10.0.0.2|\t\t9.9.9.9");
#else
    EXPECT_EQ(Lines(db), kH1 + "|\tВася|\t\t10.0.0.10|\t\t10.0.0.2|\t\t9.9.9.9|\tbob|\t\t10.0.0.2|" + kH2 +
                             "|\tann|\t\t1.1.1.1");
#endif
    EXPECT_EQ(r.filesRead, 2);
    EXPECT_EQ(r.hashLineCount, 2);
    // Вася, bob and ann. The ВАСЯ spelling joins Вася and gets no line of its own.
    EXPECT_EQ(r.nickLineCount, 3);
    EXPECT_EQ(files, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
    // Line numbers start at 0 and begin again with each file, so the value left over is that of
    // the second log.
    EXPECT_EQ(lastLine, 1) << "the second file has two lines";
    EXPECT_EQ(recordCount, 5) << "ВАСЯ with 9.9.9.9 is a record of its own";
    EXPECT_EQ(lastRecord, 4);
    // C2 E0 F1 FF is Вася in windows-1251. Lines() decodes the file, so the encoding has to be
    // checked on the raw bytes.
    EXPECT_NE(ReadBytes(db).find("\t\xC2\xE0\xF1\xFF\r\n"), std::string::npos) << "written in the code page";
}

TEST(Pipeline, FailedRunsWriteNothing)
{
    TempDir dir;
    const std::string log = dir.write("1.log", Session("a", kH1, "1.1.1.1"));
    const std::string db = dir.file("base.txt");
    // The first log is good and the second is missing. No database may appear, so the logs have to
    // be read before the file is created.
    EXPECT_THROW(CreateDatabase(db, {log, dir.file("gone.log")}, Environment()), FileOpenError);
    EXPECT_FALSE(std::filesystem::exists(db));

    // The address sits two levels below the hash with no nick between them, which the parser
    // refuses as an invalid level.
    const std::string old = dir.write("old.txt", "h\r\n\t\t1.1.1.1\r\n");
    EXPECT_THROW(UpdateDatabase(old, {log}, Environment()), InvalidLevelError);
    EXPECT_EQ(ReadBytes(old), "h\r\n\t\t1.1.1.1\r\n");
    const std::string good = dir.write("good.txt", kH2 + "\r\n\tb\r\n\t\t2.2.2.2\r\n");
    // A folder given as a log counts as one that cannot be opened, and the good log before it must
    // not leave a partial update.
    EXPECT_THROW(UpdateDatabase(good, {log, dir.path().string()}, Environment()), FileOpenError);
    EXPECT_EQ(ReadBytes(good), kH2 + "\r\n\tb\r\n\t\t2.2.2.2\r\n");
    // An update needs an existing database. It does not create one in place of a wrong path.
    EXPECT_THROW(UpdateDatabase(dir.file("missing.txt"), {log}, Environment()), FileOpenError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.txt")));

    EXPECT_THROW(CreateDatabase(dir.file("no/such/folder/base.txt"), {log}, Environment()), FileCreateError);
}

TEST(Pipeline, UpdateKeepsOldEntriesAndCountsWhatItAdded)
{
    TempDir dir;
    // The lone hash and the nick without IPs are gone after regrouping.
    const std::string db = dir.write("base.txt", kH1 + "\r\n\tbob\r\n\t\t1.1.1.1\r\n\tghost\r\nabc\r\n");
    const std::string log =
        dir.write("1.log", Session("bob", kH1, "2.2.2.2") + Session("cid", kH2, "3.3.3.3"));
    const PipelineResult r = UpdateDatabase(db, {log}, Environment());
    EXPECT_EQ(Lines(db), kH1 + "|\tbob|\t\t1.1.1.1|\t\t2.2.2.2|" + kH2 + "|\tcid|\t\t3.3.3.3");
    // Node counts describe the database before the update: hashes kH1 and abc, nicks bob and
    // ghost. Line counts describe the file written afterwards.
    EXPECT_EQ(r.hashNodeCount, 2);
    EXPECT_EQ(r.nickNodeCount, 2);
    // The difference is a net change. Here abc is lost and kH2 is gained, which gives 2 - 2 = 0;
    // bob and cid against bob and ghost work out the same way.
    EXPECT_EQ(r.hashLineCount - r.hashNodeCount, 0);
    EXPECT_EQ(r.nickLineCount - r.nickNodeCount, 0);

    const std::string empty = dir.write("empty.txt", "");
    const PipelineResult fromEmpty = UpdateDatabase(empty, {log}, Environment());
    EXPECT_EQ(fromEmpty.hashNodeCount, 0);
    EXPECT_EQ(fromEmpty.hashLineCount, 2);
    const std::string nothing = dir.write("nothing.log", "no sessions here\n");
    const PipelineResult lost =
        UpdateDatabase(dir.write("lone.txt", "abc\r\n" + kH1 + "\r\n" + kH2 + "\r\n\tb\r\n\t\t2.2.2.2\r\n"),
                       {nothing}, Environment());
    // Three hashes before and one after give 1 - 3 = -2. The result may be negative, so callers
    // must not take it as a count of additions.
    EXPECT_EQ(lost.hashLineCount - lost.hashNodeCount, -2);
    EXPECT_EQ(Lines(dir.file("lone.txt")), kH2 + "|\tb|\t\t2.2.2.2");
    // A file with no record at all would lose every line: it is refused.
    const std::string lone = dir.write("lone.txt", "abc\r\n" + kH1 + "\r\n");
    // Regrouping would leave this file empty, because neither the database nor the log has a
    // complete record.
    EXPECT_THROW(UpdateDatabase(lone, {nothing}, Environment()), FileCreateError);
    EXPECT_EQ(ReadBytes(lone), "abc\r\n" + kH1 + "\r\n");
}

TEST(Pipeline, EveryAddressOfEveryRecordIsWritten)
{
    TempDir dir;
    const std::string spellings =
        dir.write("spellings.log", Session("Bob", kH1, "1.1.1.1") + Session("bob", kH1, "2.2.2.2") +
                                       Session("BOB", kH1, "3.3.3.3"));
    // These nicks contain something that reads like an address or a 32-character hash. Hash and IP
    // must still come from their own fields, and the nick must be kept whole.
    const std::string odd =
        dir.write("odd.log", Session("ab1.2.3.4x", kH1, "5.6.7.8") + Session("player" + kH2, kH1, "6.6.6.6"));
    const std::string db = dir.file("created.txt");
    CreateDatabase(db, {spellings, odd}, Environment());
    EXPECT_EQ(Lines(db), kH1 +
                             "|\tab1.2.3.4x|\t\t5.6.7.8|\tBob|\t\t1.1.1.1|\t\t2.2.2.2|\t\t3.3.3.3|\tplayer" +
                             kH2 + "|\t\t6.6.6.6");

    // An update keeps what the database held, whichever spelling the log
    // uses, and a second run of the same log changes nothing.
    const std::string update =
        dir.write("urq.log", Session("Urq", kH2, "8.8.8.8") + Session("Urq", kH2, "9.9.9.9"));
    // Both ways of regrouping have to give the same lines. The database is written afresh for
    // each, so the second does not start from the result of the first.
    for (const Regrouping regrouping : {Regrouping::OnlyWhatChanged, Regrouping::Everything}) {
        const std::string old = dir.write("old.txt", kH2 + "\r\n\tURQ\r\n\t\t9.9.9.9\r\n");
        UpdateDatabase(old, {update}, Environment(), {}, LastLine::Counts, regrouping);
        // The database spells the nick URQ and the log Urq. They are one nick, the address they
        // share appears once, and the result carries the log's spelling.
        EXPECT_EQ(Lines(old), kH2 + "|\tUrq|\t\t8.8.8.8|\t\t9.9.9.9");
        const std::string once = ReadBytes(old);
        UpdateDatabase(old, {update}, Environment(), {}, LastLine::Counts, regrouping);
        // Running the same log again must reproduce the file byte for byte, or repeated updates
        // would keep altering it.
        EXPECT_EQ(ReadBytes(old), once);
    }
}

TEST(Pipeline, MergesTwoTreesIntoTheirUnion)
{
    TempDir dir;
    // The trees share kH1, a nick that differs only in case, and the address 2.2.2.2. The union
    // must hold each of them once.
    const DatabaseTree db1 = ParseDatabaseText(kH1 + "\n\tbob\n\t\t1.1.1.1\n\t\t2.2.2.2\n");
    const DatabaseTree db2 =
        ParseDatabaseText(kH1 + "\n\tBOB\n\t\t2.2.2.2\n\t\t3.3.3.3\n" + kH2 + "\n\tann\n\t\t4.4.4.4\n");
    const std::string out = dir.write("out.txt", kH2 + "\r\n\told\r\n\t\t9.9.9.9\r\n");
    const PipelineResult r = MergeDatabases(out, db1, db2, Environment());
    // kH2 comes first because its nick ann sorts before bob.
    EXPECT_EQ(Lines(out), kH2 + "|\tann|\t\t4.4.4.4|" + kH1 + "|\tbob|\t\t1.1.1.1|\t\t2.2.2.2|\t\t3.3.3.3");
    EXPECT_EQ(r.hashLineCount, 2);
    EXPECT_EQ(r.nickLineCount, 2);
}

TEST(Pipeline, RefreshSkipsMissingLogsButNotUnreadableOnes)
{
    TempDir dir;
    const DatabaseTree shown = ParseDatabaseText(kH1 + "\n\tbob\n\t\t1.1.1.1\n");
    const std::string db = dir.write("base.txt", "");
    const std::string log = dir.write("1.log", Session("cid", kH2, "3.3.3.3"));
    const PipelineResult r =
        RefreshDatabase(db, shown, {dir.file("gone.log"), dir.path().string(), log}, Environment());
    // The missing log and the folder are passed over without an error, and only the real log is
    // counted.
    EXPECT_EQ(r.filesRead, 1);
    EXPECT_EQ(Lines(db), kH1 + "|\tbob|\t\t1.1.1.1|" + kH2 + "|\tcid|\t\t3.3.3.3");
    // The starting point for the count is the tree shown, which has one hash, not the database
    // file, which was empty.
    EXPECT_EQ(r.hashLineCount - r.hashNodeCount, 1);

#ifndef _WIN32 // Windows has no FIFOs; TextCodecTest refuses a device there
    // A FIFO exists but is not a regular file, so it is an error and not a log to skip. An
    // ordinary open for reading would also wait until some writer appeared.
    const std::string fifo = dir.file("pipe.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(RefreshDatabase(db, ParseDatabaseText(""), {fifo}, Environment()), FileOpenError);
    // The tree passed to the failed refresh was empty, so a write in spite of the error would have
    // lost these lines.
    EXPECT_EQ(Lines(db), kH1 + "|\tbob|\t\t1.1.1.1|" + kH2 + "|\tcid|\t\t3.3.3.3");
#endif
}

TEST(Pipeline, RefreshNeverTakesAHalfWrittenLastLine)
{
    TempDir dir;
    const DatabaseTree shown = ParseDatabaseText("");
    const std::string db = dir.write("base.txt", "");
    // "…, ip: 3.3.3.31" with its last digit and line end still to come.
    const std::string line = "12:00:01 session id 7 (name: cid), hash: " + kH2 + ", ip: 3.3.3.3";
    // One finished record, then one without a line end. The second already parses as a valid
    // address, so only the missing line end shows that it may be incomplete.
    const std::string log = dir.write("1.log", Session("bob", kH1, "1.1.1.1") + line);
    RefreshDatabase(db, shown, {log}, Environment());
    EXPECT_EQ(Lines(db), kH1 + "|\tbob|\t\t1.1.1.1");
    // update takes a finished log's last line, unless told the log is still written.
    const std::string copy = dir.write("copy.txt", "");
    // Told that the log may still be growing, an update leaves the unfinished line out just as a
    // refresh does.
    UpdateDatabase(copy, {log}, Environment(), {}, LastLine::OnlyWhenEnded);
    EXPECT_EQ(Lines(copy), kH1 + "|\tbob|\t\t1.1.1.1");
    UpdateDatabase(copy, {log}, Environment());
    EXPECT_EQ(Lines(copy), kH1 + "|\tbob|\t\t1.1.1.1|" + kH2 + "|\tcid|\t\t3.3.3.3");
}

TEST(Pipeline, RefreshWithMarksReadsOnlyWhatWasAppended)
{
    // The tree shown is left empty between cycles here, so the database
    // shows exactly which log lines a cycle read.
    TempDir dir;
    const DatabaseTree none = ParseDatabaseText("");
    const std::string db = dir.write("base.txt", "");
    const std::string half = "12:00:01 session id 7 (name: cid), hash: " + kH2 + ", ip: 3.3.3.3";
    const std::string path = dir.write("1.log", Session("bob", kH1, "1.1.1.1") + half);
    auto append = [&](const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before the next refresh reads it.
        std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
    };
    LogMarks marks;
    RefreshDatabase(db, none, {path, dir.file("gone.log")}, Environment(), {.marks = &marks});
    EXPECT_EQ(Lines(db), kH1 + "|\tbob|\t\t1.1.1.1");
    // The missing log gets no mark. The map holds an entry for the file that was read and nothing
    // else.
    ASSERT_EQ(marks.size(), 1u);

    // The half-written line is read once complete, and nothing before it.
    append("1\r\n");
    RefreshDatabase(db, none, {path}, Environment(), {.marks = &marks});
    EXPECT_EQ(Lines(db), kH2 + "|\tcid|\t\t3.3.3.31");
    RefreshDatabase(db, none, {path}, Environment(), {.marks = &marks});
    EXPECT_EQ(Lines(db), "") << "nothing appended";

    append(Session("dan", kH1, "4.4.4.4"));
#ifndef _WIN32
    // A failed cycle keeps the marks of the last good one (a FIFO is a log
    // that cannot be read).
    const std::string fifo = dir.file("pipe.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A copy, because the refresh below works on marks itself through the pointer.
    const LogMarks before = marks;
    EXPECT_THROW(RefreshDatabase(db, none, {path, fifo}, Environment(), {.marks = &marks}), FileOpenError);
    // The good log comes first in the list and has new bytes. Had its mark moved on before the
    // FIFO failed, dan's line would be lost to the next refresh.
    EXPECT_EQ(marks.at(path).resumeAt, before.at(path).resumeAt);
#endif
    RefreshDatabase(db, none, {path}, Environment(), {.marks = &marks});
    EXPECT_EQ(Lines(db), kH1 + "|\tdan|\t\t4.4.4.4");

    // Truncated, rewritten at the start, or replaced by another file: read whole.
    const std::string whole = Session("eve", kH1, "5.5.5.5") + Session("fay", kH1, "6.6.6.6");
    // The file is now shorter than the mark, which is enough to show that it is not a
    // continuation.
    dir.write("1.log", Session("eve", kH1, "5.5.5.5"));
    RefreshDatabase(db, none, {path}, Environment(), {.marks = &marks});
    EXPECT_EQ(Lines(db), kH1 + "|\teve|\t\t5.5.5.5");
    // The new nick has the same length and 200 line feeds are added, so the file has grown past
    // the mark as an ordinary append would make it. Only the changed content before the mark gives
    // it away.
    std::string rewritten = ReadBytes(path);
    rewritten.replace(rewritten.find("eve"), 3, "fay");
    dir.write("1.log", rewritten + std::string(200, '\n'));
    RefreshDatabase(db, none, {path}, Environment(), {.marks = &marks});
    EXPECT_EQ(Lines(db), kH1 + "|\tfay|\t\t5.5.5.5");
    // This file starts with exactly the bytes of the old log, so neither length nor content shows
    // the change. It is another file moved to the same path, and fay in the result proves that it
    // was read from the start.
    const std::string other = dir.write("2.log", ReadBytes(path) + Session("gil", kH1, "7.7.7.7"));
    std::filesystem::rename(other, path);
    RefreshDatabase(db, none, {path}, Environment(), {.marks = &marks});
    EXPECT_EQ(Lines(db), kH1 + "|\tfay|\t\t5.5.5.5|\tgil|\t\t7.7.7.7");
}

TEST(Pipeline, WritersLeaveAloneAFileTheyWouldDestroy)
{
    TempDir dir;
    const std::string log = dir.write("1.log", Session("a", kH1, "1.1.1.1"));
    const std::string good = kH2 + "\r\n\tb\r\n\t\t2.2.2.2\r\n";
    const DatabaseTree db2 = ParseDatabaseText(kH2 + "\n\tc\n\t\t3.3.3.3\n");
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    // The binary case passes its length, 16, because a std::string made from the literal alone
    // would end at the first zero byte. The literal is split after \x7f since E is a hex digit and
    // would otherwise be read as part of the escape.
    const std::vector<Case> cases = {
        {"a zero-filled block in a database", good + std::string(512, '\0') + good, kHoldsNulReason},
        {"a binary file",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                     16) +
             "payload",
         kHoldsNulReason},
        {"a log given as the database", Session("a", kH1, "1.1.1.1") + "chat line\r\n", kNoRecordsReason},
        {"hashes and nicks without an address", kH2 + "\r\n\tb\r\n", kNoRecordsReason},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("base.txt", c.bytes);
        const std::string message = "Cannot create file \"" + path + "\". " + c.reason;
        // Runs one writer and expects the exact message. Control gets past write() only when
        // nothing was thrown, and the bytes are compared in either case.
        auto refused = [&](const char* writer, const std::function<void()>& write) {
            try {
                write();
                ADD_FAILURE() << writer << " wrote over " << c.what;
            } catch (const FileCreateError& e) {
                EXPECT_EQ(e.what(), message) << writer << ", " << c.what;
            }
            EXPECT_EQ(ReadBytes(path), c.bytes) << writer << ", " << c.what;
        };
        refused("update", [&] { UpdateDatabase(path, {log}, Environment()); });
        refused("merge", [&] { MergeDatabases(path, db2, db2, Environment()); });
        if (c.reason == kNoRecordsReason) // the window checks the NUL of the file it read
            refused("refresh", [&] {
                DatabaseTree shown;
                // The tree comes from the very file about to be overwritten, as it would after
                // opening that file in the window.
                ReadDatabaseFile(shown, path, *Environment().codePage);
                RefreshDatabase(path, shown, {log}, Environment());
            });
    }

    // An empty file is an empty database: an update fills it.
    const std::string empty = dir.write("empty.txt", "");
    // An empty file has no records either, but there is nothing in it to lose, so it is not
    // refused.
    UpdateDatabase(empty, {log}, Environment());
    EXPECT_EQ(Lines(empty), kH1 + "|\ta|\t\t1.1.1.1");
}

TEST(Pipeline, WritersRefuseAFileThisUserMayNotWrite)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permissions and symbolic links";
#else
    TempDir dir;
    const std::string log = dir.write("1.log", Session("a", kH1, "1.1.1.1"));
    const std::string good = kH2 + "\r\n\tb\r\n\t\t2.2.2.2\r\n";
    const DatabaseTree db2 = ParseDatabaseText(kH2 + "\n\tc\n\t\t3.3.3.3\n");

    // Read-only: refused even for a privileged user, who could write it.
    const std::string readOnly = dir.write("read-only.txt", good);
    // The refusal must come from the mode itself, since a process running as root could open the
    // file for writing all the same.
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    // The three operations that write over an existing database must all refuse, with the same
    // reason.
    for (const auto& write :
         std::vector<std::function<void()>>{[&] { UpdateDatabase(readOnly, {log}, Environment()); },
                                            [&] { MergeDatabases(readOnly, db2, db2, Environment()); },
                                            [&] { RefreshDatabase(readOnly, db2, {log}, Environment()); }}) {
        try {
            write();
            ADD_FAILURE() << "a read-only database was written";
        } catch (const FileCreateError& e) {
            EXPECT_EQ(e.what(), "Cannot create file \"" + readOnly + "\". " + std::string(kReadOnlyReason));
        }
        EXPECT_EQ(ReadBytes(readOnly), good);
    }

    // A loop of symbolic links stays a loop.
    const std::string loop = dir.file("loop.txt");
    // Each link names the other, so resolving the path never reaches a file. A writer that
    // replaced the link with a new file would break the loop, which the is_symlink checks below
    // would show.
    ASSERT_EQ(symlink("loop2.txt", loop.c_str()), 0);
    ASSERT_EQ(symlink("loop.txt", dir.file("loop2.txt").c_str()), 0);
    EXPECT_THROW(MergeDatabases(loop, db2, db2, Environment()), FileCreateError);
    EXPECT_THROW(CreateDatabase(loop, {log}, Environment()), FileCreateError);
    EXPECT_TRUE(std::filesystem::is_symlink(loop));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("loop2.txt")));

    // Another user's file in a folder anyone may write: refused, not
    // replaced by one of this user's own. Run as an unprivileged user.
    if (geteuid() != 0)
        GTEST_SKIP() << "a file of another owner can only be made by root";
    const std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777 & ~01000), 0);
    // The other user has to be able to pass through the temporary folder to reach the files inside
    // it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string theirs = dir.write("shared/base.txt", good); // root's, 0644
    // The log must be readable for the other user, or the run would fail on opening it and never
    // get to the database.
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
    EXPECT_EQ(testing_platform::FileCreateErrorAsAnotherUser(
                  [&] { UpdateDatabase(theirs, {log}, Environment()); },
                  "Cannot create file \"" + theirs + "\". " + SystemReason(EACCES)),
              0);
    EXPECT_EQ(ReadBytes(theirs), good);
    struct stat st {};
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    // The owner is still root. Writing a new file and renaming it over the old one would have left
    // the other user as owner, even with equal contents.
    EXPECT_EQ(st.st_uid, 0u);
#endif
}

TEST(Pipeline, RefreshReadsARotatedLogWhole)
{
    // Each case starts from a log that a refresh has read to its end: a
    // banner of more than 4 KiB, then sessions. The tree shown stays empty,
    // so the database after the next refresh holds exactly what it read.
    TempDir dir;
    const DatabaseTree none = ParseDatabaseText("");
    const std::string banner = "Server started, config follows\r\n" + std::string(5000, '#') + "\r\n";
    // Nicks and addresses are numbered from 0, so each line is a record of its own and a skipped
    // or extra line changes the database.
    auto sessions = [](const std::string& nick, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += Session(nick + std::to_string(i), kH1, "10.0.0." + std::to_string(i));
        return text;
    };
    const std::string first = banner + sessions("ann", 20);
    // Replaces the last occurrence in a copy. The text must be present, since a failed search
    // would make replace throw, and both uses put in text of equal length, so the file size stays
    // the same.
    auto rewriteAt = [](std::string bytes, const std::string& what, const std::string& with) {
        return bytes.replace(bytes.rfind(what), what.size(), with);
    };
    // readWhole tells whether the next refresh must start again from the beginning or take just
    // the bytes after the old end.
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        bool readWhole;
        std::string rotatedAway = {}; // what was added before the log was rotated
    };
    auto append = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
    };
    // In place: the same file, another content.
    auto overwrite = [](const std::string& path, const std::string& bytes) {
        // Opening for both input and output keeps the existing content and writes from the start.
        // Plain output would empty the file first.
        std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << bytes;
    };
    // The banner takes more than 5000 bytes, so "config" lies within the first 4 KiB and the
    // sessions beyond it. The truncated case keeps 200 bytes of sessions: two complete lines of 96
    // bytes and 8 bytes of a third, which hold no record, so taking or dropping that cut line
    // makes no difference.
    const std::vector<Case> cases = {
        {"appended to", [&](const std::string& path) { append(path, sessions("bob", 3)); }, false},
        {"emptied in place (copytruncate) and grown past its old size behind the same banner",
         [&](const std::string& path) {
             // Thirty sessions replace twenty behind an equal banner, so the file ends up larger
             // than the mark and its first 4 KiB are unchanged.
             std::filesystem::resize_file(path, 0);
             append(path, banner + sessions("cid", 30));
         },
         true},
        {"written to, copied away and emptied in place (copytruncate)",
         [&](const std::string& path) {
             append(path, sessions("late", 2));
             // The two late lines were added after the last refresh and now exist only in the copy
             // ending in ".1". The refresh has to find them there as well as read the new log.
             std::filesystem::copy_file(path, path + ".1");
             std::filesystem::resize_file(path, 0);
             append(path, banner + sessions("cid", 3));
         },
         true, sessions("late", 2)},
        {"deleted and created anew",
         [&](const std::string& path) {
             std::filesystem::remove(path);
             append(path, banner + sessions("dan", 30));
         },
         true},
        {"written to, renamed away and created anew",
         [&](const std::string& path) {
             append(path, sessions("late", 2));
             // The same file lives on under the name ending in ".1" with its late lines unread,
             // while the path now leads to a new file.
             std::filesystem::rename(path, path + ".1");
             append(path, banner + sessions("eve", 30));
         },
         true, sessions("late", 2)},
        {"truncated to a shorter file",
         [&](const std::string& path) { std::filesystem::resize_file(path, banner.size() + 200); }, true},
        {"rewritten in place within the first 4 KiB",
         [&](const std::string& path) { overwrite(path, rewriteAt(first, "config", "CONFIG")); }, true},
        {"rewritten in place beyond the first 4 KiB",
         [&](const std::string& path) { overwrite(path, rewriteAt(first, "ann19", "fay19")); }, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("1.log", first);
        const std::string db = dir.write("base.txt", "");
        LogMarks marks;
        RefreshDatabase(db, none, {path}, Environment(), {.marks = &marks});
        // Makes sure the first refresh really got to the last session. Otherwise the second could
        // read old lines rightly and the case would prove nothing.
        ASSERT_NE(Lines(db).find("ann19"), std::string::npos) << c.what;
        const std::string before = ReadBytes(path);
        c.change(path);
        const std::string now = ReadBytes(path);
        RefreshDatabase(db, none, {path}, Environment(), {.marks = &marks});
        // States the expected input as a log of its own: the whole new file, or just the part past
        // the old length, plus any lines that were rotated away unread.
        const std::string expected =
            dir.write("expected.log", (c.readWhole ? now : now.substr(before.size())) + c.rotatedAway);
        const std::string reference = dir.file("reference.txt");
        // Each case gets a reference made from nothing but its own expected log.
        std::filesystem::remove(reference);
        CreateDatabase(reference, {expected}, Environment());
        EXPECT_EQ(Lines(db), Lines(reference)) << c.what;
        // A leftover ".1" would be taken for this log's rotated part in the next case, and
        // copy_file without options fails when its target exists. Removing a file that is not
        // there is no error.
        std::filesystem::remove(path + ".1");
    }
}

TEST(Pipeline, UpdateAndRefreshWriteWhatGroupingEverythingWrites)
{
    TempDir dir;
    const auto cp1251 = CodePage::Get("windows-1251");
    const std::string h3 = "aaaaaaaaaabbbbbbbbbbccccccccccdd";
    const std::string created = dir.file("created.txt");
    CreateDatabase(
        created,
        {dir.write("0.log",
                   cp1251->encode(Session("Вася", kH1, "10.0.0.10") + Session("ann", kH2, "1.1.1.1") +
                                  Session("bob", kH2, "10.0.0.2") + Session("Ёж", h3, "2.2.2.2")))},
        Environment());
    const std::string written = ReadBytes(created);
    // Covers the ways a record can touch existing groups: another spelling of a known nick, a new
    // address for a known nick, a hash not seen before, and a hash far shorter than 32 characters.
    const std::string log =
        dir.write("1.log", cp1251->encode(Session("ВАСЯ", kH1, "9.9.9.9") + Session("bob", kH2, "10.0.0.10") +
                                          Session("alf", "0000000000000000000000000000000f", "3.3.3.3") +
                                          Session("cut", "abc", "4.4.4.4")));
    struct Case {
        const char* what;
        std::string database;
    };
    // Only the first database is in the order the program writes. The others have groups out of
    // order, one hash in two places, a nick that contains the text of another hash, or no groups
    // at all, and none of this may make the incremental result differ.
    const std::vector<Case> cases = {
        {"as the program writes it", written},
        {"groups reordered by hand",
         kH2 + "\r\n\tann\r\n\t\t1.1.1.1\r\n" + kH1 + "\r\n\tbob\r\n\t\t5.5.5.5\r\n"},
        {"a hash twice", written + kH1 + "\r\n\tzed\r\n\t\t6.6.6.6\r\n"},
        {"a nick holding another hash", written + kH2 + "00\r\n\tx" + h3 + "\r\n\t\t7.7.7.7\r\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        const std::string a = dir.write("a.txt", c.database), b = dir.write("b.txt", c.database);
        const PipelineResult incremental = UpdateDatabase(a, {log}, Environment());
        const PipelineResult everything =
            UpdateDatabase(b, {log}, Environment(), {}, LastLine::Counts, Regrouping::Everything);
        // Compares bytes, so order, spelling and line ends all have to agree, not just the set of
        // records.
        EXPECT_EQ(ReadBytes(a), ReadBytes(b)) << c.what;
        auto fields = [](const PipelineResult& r) {
            return std::vector<long long>{r.filesRead,     r.hashLineCount,
                                          r.nickLineCount, r.hashNodeCount,
                                          r.nickNodeCount, static_cast<long long>(r.recordCount)};
        };
        // The counts must agree too, since a shortcut could write the right file and still report
        // the wrong numbers.
        EXPECT_EQ(fields(incremental), fields(everything)) << c.what;
    }

    // The timed refresh, cycle after cycle, marks and all.
    DatabaseTree shownA, shownB;
    ReadDatabaseFile(shownA, created, *cp1251);
    ReadDatabaseFile(shownB, created, *cp1251);
    const std::string a = dir.write("a.txt", written), b = dir.write("b.txt", written);
    // Each side has its own marks. With shared ones the first refresh would use up the new lines
    // and the second would find none.
    LogMarks marksA, marksB;
    // The log grows at the end of each cycle, so cycle 0 reads it as first written, cycle 1 adds
    // new0 and cycle 2 adds new1. The last line, new2, is appended after the final refresh and is
    // not read.
    for (int cycle = 0; cycle < 3; ++cycle) {
        RefreshDatabase(a, shownA, {log}, Environment(), {.marks = &marksA});
        RefreshDatabase(b, shownB, {log}, Environment(),
                        {.marks = &marksB, .regrouping = Regrouping::Everything});
        ASSERT_EQ(ReadBytes(a), ReadBytes(b)) << "cycle " << cycle;
        // The next cycle starts from what was just written. Lines before the mark are not read
        // again, so their records survive only through the tree shown.
        ReadDatabaseFile(shownA, a, *cp1251);
        ReadDatabaseFile(shownB, b, *cp1251);
        std::ofstream(log, std::ios::binary | std::ios::app)
            << cp1251->encode(Session("new" + std::to_string(cycle), cycle ? h3 : kH1, "8.8.8.8"));
    }
    // Two equal files could both lack the appended lines. This shows that the refreshes did pick
    // them up.
    EXPECT_NE(Lines(a).find("new1"), std::string::npos);

    // A shown tree out of the written order and no new record: the second
    // refresh finds its file already holding the lines, and both count them.
    const DatabaseTree outOfOrder = ParseDatabaseText(kH1 + "\r\n\tzed\r\n\t\t1.1.1.1\r\n" + kH2 +
                                                      "\r\n\tann\r\n\t\t2.2.2.2\r\n\tbob\r\n\t\t3.3.3.3\r\n");
    const std::string c = dir.write("c.txt", "");
    for (int cycle = 0; cycle < 2; ++cycle) {
        // No logs are given, so the records come from the tree alone. The nicks ann and bob put
        // kH2 ahead of kH1 with zed.
        const PipelineResult r = RefreshDatabase(c, outOfOrder, {}, Environment());
        EXPECT_EQ(ReadBytes(c), kH2 + "\r\n\tann\r\n\t\t2.2.2.2\r\n\tbob\r\n\t\t3.3.3.3\r\n" + kH1 +
                                    "\r\n\tzed\r\n\t\t1.1.1.1\r\n")
            << "cycle " << cycle;
        // The second cycle finds the file already equal to its result. The counts must still
        // describe the full database rather than drop to zero because nothing had to change.
        EXPECT_EQ(r.hashLineCount, 2) << "cycle " << cycle;
        EXPECT_EQ(r.nickLineCount, 3) << "cycle " << cycle;
        EXPECT_EQ(r.recordCount, 3u) << "cycle " << cycle;
    }
}
