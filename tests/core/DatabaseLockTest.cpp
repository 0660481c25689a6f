/*
 * Takes locks on a small text database in a temporary folder and checks who gets in, who waits and
 * what is left on disk. A lock lasts as long as its DatabaseLock object, so inner scopes, loop
 * bodies and optional::reset mark the moment it is let go. Acquire waits up to the limit in
 * LockWait and then throws, while TryAcquire answers with an empty optional. The WithoutFileLocks
 * tests switch to the fallback, in which the lock file itself, with its holder's host and process
 * id, keeps others out. On POSIX, forked children play a second process and report through a pipe
 * or their exit status.
 */
#include "store/DatabaseLock.h"
#include "TempDir.h"
#include "base/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace hb;

namespace {

TEST(DatabaseLock, OneWriterAtATimeAndNothingLeftBehind)
{
    TempDir dir;
    const std::string db = dir.write("base.txt", "");
    {
        // The inner scope ends the lock before the checks below it, which look at the folder and
        // at a new attempt after the release.
        const DatabaseLock held = DatabaseLock::Acquire(db);
        EXPECT_TRUE(std::filesystem::exists(dir.file("base.txt.lock")));
        // The second attempt comes from the same process and thread, so the exclusion has to work
        // between lock objects. A lock owned by the process as a whole would be granted here.
        EXPECT_FALSE(DatabaseLock::TryAcquire(db).has_value());
        // A lock of another database is free.
        EXPECT_TRUE(DatabaseLock::TryAcquire(dir.file("other.txt")).has_value());
    }
#ifdef _WIN32
    // The companion file stays on Windows, unlocked.
    EXPECT_TRUE(std::filesystem::exists(dir.file("base.txt.lock")));
#else
    EXPECT_FALSE(std::filesystem::exists(dir.file("base.txt.lock")));
#endif
    EXPECT_TRUE(DatabaseLock::TryAcquire(db).has_value());
}

#ifdef _WIN32
// The 8.3 name the system made for a file, in UTF-8 (ASCII).
std::string ShortName(const std::string& path)
{
    const std::wstring wide = std::filesystem::path(path).wstring();
    wchar_t buffer[1024] = {};
    const DWORD length = ::GetShortPathNameW(wide.c_str(), buffer, 1024);
    // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small, so
    // just a length from 1 to 1023 is a name. Otherwise the path comes back unchanged, and the
    // EXPECT_NE in the test below reports it.
    return length > 0 && length < 1024 ? std::filesystem::path(std::wstring(buffer, length)).string() : path;
}

// Changes ASCII letters alone, so "base.txt" becomes "BASE.TXT" while the bytes of a multi-byte
// UTF-8 character stay as they are and the path remains valid.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}
#endif

TEST(DatabaseLock, EveryNameOfOneFileMeetsOneLock)
{
    TempDir dir;
    // The folder must exist, because POSIX resolves "sub/.." through the real directory and fails
    // if it is missing.
    std::filesystem::create_directory(dir.path() / "sub");
    const std::string file = "database-of-the-server.txt";
    const std::string db = dir.write(file, "");
    // No file of this name is created, so the names that lead to it have to be matched without a
    // file to open or compare.
    const std::string missing = "not-written-yet.txt";
    // Names of the database, and of a database not written yet: each must
    // find the lock that its first name holds.
    std::vector<std::pair<std::string, std::string>> names = {
        {db, dir.file("sub/../" + file)},
        {db, (dir.path() / "." / file).string()},
        {dir.file(missing), dir.file("sub/../" + missing)},
    };
#ifdef _WIN32
    const std::string shortName = ShortName(db);
    EXPECT_NE(shortName, db) << "no short name to try";
    names.insert(names.end(), {
                                  {db, shortName},
                                  {db, Upper(db)},
                                  {db, dir.path().generic_string() + "/" + file},
                                  {dir.file(missing), Upper(dir.file(missing))},
                              });
#else
    // A relative link target is resolved from the folder that holds the link, so the bare file
    // name is enough here.
    ASSERT_EQ(symlink(file.c_str(), dir.file("link.txt").c_str()), 0);
    ASSERT_EQ(symlink("sub/../link.txt", dir.file("link-to-link.txt").c_str()), 0);
    // This link leads from inside "sub" back to the temporary folder, so "sub/folder-link/x" is
    // another name for "x" there.
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file("sub/folder-link").c_str()), 0);
    // symlink() doesn't require its target to exist, which gives a dangling link to the unwritten
    // database.
    ASSERT_EQ(symlink(missing.c_str(), dir.file("link-to-missing.txt").c_str()), 0);
    names.insert(names.end(), {
                                  {db, dir.file("link.txt")},
                                  {db, dir.file("link-to-link.txt")},
                                  {db, dir.file("sub/folder-link/" + file)},
                                  {dir.file(missing), dir.file("link-to-missing.txt")},
                                  {dir.file(missing), dir.file("sub/folder-link/" + missing)},
                              });
#endif
    for (const auto& [first, other] : names) {
        // The lock ends with each pass of the loop, so the next pair starts with the database
        // free.
        const DatabaseLock held = DatabaseLock::Acquire(first);
        EXPECT_FALSE(DatabaseLock::TryAcquire(other).has_value()) << first << " and " << other;
    }
    // The lock file is named after the file's own path, whichever name took it.
    EXPECT_EQ(DatabaseLock::LockPathFor(dir.file("sub/../" + file)), DatabaseLock::LockPathFor(db));
#ifdef _WIN32
    EXPECT_EQ(DatabaseLock::LockPathFor(shortName), DatabaseLock::LockPathFor(db));
    EXPECT_EQ(DatabaseLock::LockPathFor(Upper(db)), DatabaseLock::LockPathFor(db));
#else
    // Three links are followed: folder-link to the temporary folder, link-to-link.txt to link.txt,
    // and that one to the database file.
    EXPECT_EQ(DatabaseLock::LockPathFor(dir.file("sub/folder-link/link-to-link.txt")),
              DatabaseLock::LockPathFor(db));
#endif
}

TEST(DatabaseLock, ASecondWriterWaitsSaysSoAndGivesUpAfterTheLimit)
{
    TempDir dir;
    const std::string db = dir.write("base.txt", "");
    // Held in an optional so that the thread further down can release it with reset() before the
    // end of the scope.
    std::optional<DatabaseLock> held = DatabaseLock::Acquire(db);

    int told = 0;
    LockWait wait;
    // The message is compared up to "0.", so 0.3 s passes and so does any overshoot that still
    // prints as less than one second.
    wait.limit = std::chrono::milliseconds(300);
    wait.onWait = [&] { ++told; };
    try {
        DatabaseLock::Acquire(db, wait);
        ADD_FAILURE() << "the lock was taken twice";
    } catch (const DatabaseBusyError& e) {
        // 0.3 s and what the last sleep overshot on a busy machine.
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "Database file \"" + db + "\" is being written by another program; gave up after 0."))
            << e.what();
    }
    // The callback reports once for the whole wait, however many tries the wait is made of.
    EXPECT_EQ(told, 1);

    // Released while the second writer waits: it gets the lock.
    told = 0;
    // A ceiling and not the expected time: the lock is released about 200 ms after the thread
    // starts, and the wait ends soon after.
    wait.limit = std::chrono::seconds(30);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held.reset();
    });
    const DatabaseLock second = DatabaseLock::Acquire(db, wait);
    release.join();
    // One call shows that the second writer really found the lock taken and waited, and didn't
    // arrive after the release.
    EXPECT_EQ(told, 1);
}

TEST(DatabaseLock, AWriterThatDiesReleasesIt)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs fork(); Windows releases a dead process's locks with its handles";
#else
    TempDir dir;
    const std::string db = dir.write("base.txt", "");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const DatabaseLock held = DatabaseLock::Acquire(db);
        const char byte = 1;
        // The byte goes out after Acquire has returned, so once the parent reads it, the child is
        // known to have held the lock. _exit runs no destructors, which leaves the release to the
        // system.
        if (write(ready[1], &byte, 1) == 1)
            _exit(0); // without releasing: the open file goes with the process
        _exit(1);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    LockWait wait;
    // The parent can get here while the child is still exiting, so it waits for the lock and
    // doesn't expect it at once.
    wait.limit = std::chrono::seconds(30);
    EXPECT_NO_THROW(DatabaseLock::Acquire(db, wait));
#endif
}

// Where the file system has no file locks.
class WithoutFileLocks : public ::testing::Test {
  protected:
    // The switch outlives a single test, so the destructor turns it back for the tests that run
    // afterwards.
    WithoutFileLocks() { SetFileLocksUnsupportedForTesting(true); }
    ~WithoutFileLocks() override { SetFileLocksUnsupportedForTesting(false); }
};

TEST_F(WithoutFileLocks, ALockFileLetsOneWriterAtATimeThrough)
{
    TempDir dir;
    const std::string db = dir.write("base.txt", "");
    // Counts the writers between Acquire and release. fetch_add returns the value before the
    // addition: the first writer in gets 0, and a second one at the same time would get 1 and be
    // counted as an overlap.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> runs{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            LockWait wait;
            wait.limit = std::chrono::seconds(60);
            for (int i = 0; i < 25; ++i) {
                const DatabaseLock lock = DatabaseLock::Acquire(db, wait);
                EXPECT_TRUE(lock.isLockFile());
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                // Keeps the lock for a moment, so that a writer let in wrongly has time to be
                // seen.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                // Must come before the lock is destroyed at the end of the pass, or the next
                // writer could still see the old count.
                inside.fetch_sub(1);
                ++runs;
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    // 4 threads with 25 passes each make 100, so each writer got its turn within the limit.
    EXPECT_EQ(runs, 100);
    EXPECT_EQ(overlaps, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("base.txt.lock")));
}

TEST_F(WithoutFileLocks, TheLockFileNamesItsHolderAndAGoneHolderDoesNotBlock)
{
    TempDir dir;
    const std::string db = dir.write("base.txt", "");
    const std::string lockPath = dir.file("base.txt.lock");
    {
        int told = 0;
        LockWait wait;
        wait.onLockFile = [&](const std::string& path) {
            ++told;
            EXPECT_EQ(path, lockPath);
        };
        const DatabaseLock held = DatabaseLock::Acquire(db, wait);
        EXPECT_EQ(told, 1);
        EXPECT_EQ(ReadBytes(lockPath),
                  platform::HostName() + " " + std::to_string(platform::ProcessId()) + "\n");
        EXPECT_FALSE(DatabaseLock::TryAcquire(db).has_value());
    }
    EXPECT_FALSE(std::filesystem::exists(lockPath));

    // Another machine's holder cannot be judged: it blocks, and the message
    // says which file and whose.
    dir.write("base.txt.lock", "elsewhere 4242\n");
    LockWait brief;
    brief.limit = std::chrono::milliseconds(100);
    try {
        DatabaseLock::Acquire(db, brief);
        ADD_FAILURE() << "another machine's lock file was taken over";
    } catch (const DatabaseBusyError& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with(" (lock file \"" + lockPath +
                                                    "\" held by process 4242 on elsewhere)"))
            << e.what();
    }
    std::string holder;
    EXPECT_FALSE(DatabaseLock::TryAcquire(db, &holder).has_value());
    // TryAcquire hands out the same text that ends the exception message, with its leading space,
    // so a caller can append it directly.
    EXPECT_EQ(holder, " (lock file \"" + lockPath + "\" held by process 4242 on elsewhere)");
    // A file that names nobody yet is being written: it blocks while young.
    dir.write("base.txt.lock", "");
    EXPECT_FALSE(DatabaseLock::TryAcquire(db).has_value());
#ifndef _WIN32
    // A holder of this machine that is gone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    // Until it is waited for, an ended child remains as a zombie whose process id still exists.
    // Reaping it makes the id that of a process that is gone.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    dir.write("base.txt.lock", platform::HostName() + " " + std::to_string(child) + "\n");
    {
        std::optional<DatabaseLock> taken = DatabaseLock::TryAcquire(db);
        ASSERT_TRUE(taken.has_value());
        // Taking over a dead holder's lock file also replaces its contents, so the file names this
        // process now.
        EXPECT_EQ(ReadBytes(lockPath),
                  platform::HostName() + " " + std::to_string(platform::ProcessId()) + "\n");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "only base.txt";
#endif
}

TEST(DatabaseLock, AFailedLockNamesTheLockFileAndLeavesNothing)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permissions";
#else
    // A folder where no lock file can be made: with file locks or without,
    // the writer refuses, naming the lock file.
    TempDir dir;
    // Lets another user pass through the temporary folder to the one inside, without listing it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string folder = dir.file("shut");
    std::filesystem::create_directory(folder);
    const std::string db = folder + "/base.txt";
    std::ofstream(db) << "";
    // Without write permission on the folder, creating the lock file in it fails with EACCES,
    // although the database itself exists.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    for (const bool unsupported : {false, true}) {
        const int status = testing_platform::FileCreateErrorAsAnotherUser(
            [&] {
                SetFileLocksUnsupportedForTesting(unsupported);
                DatabaseLock::Acquire(db);
            },
            "Cannot create file \"" + db + ".lock\". " + SystemReason(EACCES));
        EXPECT_EQ(status, 0) << "unsupported " << unsupported;
    }
    // Removing base.txt needs write permission on its folder, so that is given back before the
    // cleanup.
    chmod(folder.c_str(), 0755);
    EXPECT_FALSE(std::filesystem::exists(db + ".lock"));
#endif
}

TEST(DatabaseLock, OtherUsersOfTheFolderCanLockToo)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX users and groups";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as two users needs root";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string folder = dir.file("shared");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0775), 0);
    ASSERT_EQ(chown(folder.c_str(), 0, 65534), 0);
    const std::string db = folder + "/base.txt";
    std::ofstream(db) << "";
    {
        const DatabaseLock held = DatabaseLock::Acquire(db);
        struct stat st {};
        ASSERT_EQ(stat((db + ".lock").c_str(), &st), 0);
        // 060 is read and write for the group, and both bits must be set. A file with mode 0644
        // would give 040 and fail.
        EXPECT_EQ(st.st_mode & 060, 060u) << "the folder's group may lock it";
    }
    // A lock file that a killed run of another user left behind, which this
    // user may not write.
    std::ofstream(db + ".lock") << "";
    ASSERT_EQ(chmod((db + ".lock").c_str(), 0644), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid has given up root the process may no longer
        // change its group. Exit code 3 tells this failure from a refused lock, which ends with 1.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        try {
            LockWait wait;
            wait.limit = std::chrono::seconds(5);
            const DatabaseLock lock = DatabaseLock::Acquire(db, wait);
            _exit(0);
        } catch (...) {
            _exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}

} // namespace
