#include "DatabaseLock.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace hb;

namespace {

TEST(DatabaseLock, OneWriterAtATimeAndNothingLeftBehind)
{
    TempDir dir;
    const std::string db = dir.write("base.txt", "");
    {
        const DatabaseLock held = DatabaseLock::Acquire(db);
        EXPECT_TRUE(std::filesystem::exists(dir.file("base.txt.lock")));
        EXPECT_FALSE(DatabaseLock::TryAcquire(db).has_value());
#ifndef _WIN32
        // Another name of the same file meets the same lock.
        ASSERT_EQ(symlink("base.txt", dir.file("alias.txt").c_str()), 0);
        EXPECT_FALSE(DatabaseLock::TryAcquire(dir.file("alias.txt")).has_value());
#endif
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

TEST(DatabaseLock, ASecondWriterWaitsSaysSoAndGivesUpAfterTheLimit)
{
    TempDir dir;
    const std::string db = dir.write("base.txt", "");
    std::optional<DatabaseLock> held = DatabaseLock::Acquire(db);

    int told = 0;
    LockWait wait;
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
    EXPECT_EQ(told, 1);

    // Released while the second writer waits: it gets the lock.
    told = 0;
    wait.limit = std::chrono::seconds(30);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held.reset();
    });
    const DatabaseLock second = DatabaseLock::Acquire(db, wait);
    release.join();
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
        if (write(ready[1], &byte, 1) == 1)
            _exit(0); // without releasing: the open file goes with the process
        _exit(1);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    LockWait wait;
    wait.limit = std::chrono::seconds(30);
    EXPECT_NO_THROW(DatabaseLock::Acquire(db, wait));
#endif
}

} // namespace
