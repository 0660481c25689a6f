/*
 * Checks that a write through SafeWriteFile or SafeWriteFileWith either puts the whole new content
 * in place or leaves the old file byte for byte as it was. Failures come from injected faults, a
 * throwing producer, unsuitable targets and, where fork() exists, a killed child process. After a
 * refused or failed write the tests compare the error text, the old content or the kind of target,
 * and often the folder listing, which shows any stray temporary file. The injected faults stay
 * installed until they are replaced, so a test in this process holds them through a guard object.
 */
#include "store/SafeWrite.h"
#include "TempDir.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace hb;

namespace {

// Removes any installed fault when the test ends, whatever happens in it.
struct FaultGuard {
    explicit FaultGuard(SafeWriteFaults faults) { SetSafeWriteFaultsForTesting(std::move(faults)); }
    ~FaultGuard() { SetSafeWriteFaultsForTesting({}); }
};

// The hook receives the number of bytes written so far and returns 0 to let the next write go on,
// or a platform error number to make it fail.
SafeWriteFaults FailWrite(std::function<int(std::size_t)> hook)
{
    SafeWriteFaults faults;
    faults.beforeWrite = std::move(hook);
    return faults;
}

// The number is captured by value because the lambda outlives this call; a captured reference
// would dangle.
SafeWriteFaults FailFsync(int errorNumber)
{
    SafeWriteFaults faults;
    faults.beforeFsync = [=] { return errorNumber; };
    return faults;
}

SafeWriteFaults FailRename(int errorNumber)
{
    SafeWriteFaults faults;
    faults.beforeRename = [=] { return errorNumber; };
    return faults;
}

// Directory iteration has no defined order, so the names are sorted before they are compared with
// a fixed list. Dot files are listed too, which is how a leftover such as ".db.txt.tmp-..." shows
// up.
std::vector<std::string> FilesIn(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Turns only FileCreateError into text. Another exception type passes through and fails the test,
// and an action that succeeds gives "no error", which matches none of the expected messages.
std::string MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FileCreateError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(SafeWriteFile, CreatesReplacesAndKeepsPermissions)
{
    TempDir dir;
    const std::string path = dir.file("db.txt");
    SafeWriteFile(path, "first");
    EXPECT_EQ(ReadBytes(path), "first");

#ifndef _WIN32
    // 0640 differs from 0644 and 0600, modes a new file commonly gets, so a replacement that did
    // not take over the old mode would show below.
    chmod(path.c_str(), 0640);
#endif
    SafeWriteFile(path, std::string(3 << 20, 'x')); // several write calls
    EXPECT_EQ(ReadBytes(path), std::string(3 << 20, 'x'));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif

    SafeWriteFile(path, "");
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"db.txt"}) << "no temporary file stays behind";
}

TEST(SafeWriteFile, WritesThroughASymbolicLink)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows; a link there is replaced, not followed";
#else
    TempDir dir;
    const std::string real = dir.write("real.txt", "old");
    const std::string link = dir.file("link.txt");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    SafeWriteFile(link, "new");
    EXPECT_EQ(ReadBytes(real), "new");
    // is_symlink looks at the link itself, so this fails if the write put a regular file in the
    // link's place.
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    // A link to a file not there yet is followed too, through a relative
    // link and a second link, and the file is created where it points.
    std::filesystem::create_directory(dir.path() / "sub");
    // A relative target is resolved from the folder of the link, not the working directory. The
    // chain is twice.txt to dangling.txt to sub/target.txt.
    ASSERT_EQ(symlink("sub/target.txt", dir.file("dangling.txt").c_str()), 0);
    ASSERT_EQ(symlink("dangling.txt", dir.file("twice.txt").c_str()), 0);
    SafeWriteFile(dir.file("twice.txt"), "created");
    EXPECT_EQ(ReadBytes(dir.file("sub/target.txt")), "created");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("twice.txt")));
#endif
}

TEST(SafeWriteFile, RefusesWhatIsNotARegularFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs or /dev/null on Windows";
#else
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO for writing normally blocks until a reader appears, so a write that simply
    // opened this one would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(MessageOf([&] { SafeWriteFile(fifo, "x"); }),
              "Cannot create file \"" + fifo + "\". Not a regular file");
    EXPECT_EQ(MessageOf([&] { SafeWriteFile("/dev/null", "x"); }),
              "Cannot create file \"/dev/null\". Not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"fifo"});
#endif
}

TEST(SafeWriteFile, EveryFailedStepLeavesTheOldFileAsItWas)
{
    struct Case {
        const char* name;
        SafeWriteFaults faults;
        std::string reason;
    };
    // In "write half way" the hook lets the call at 0 bytes pass and fails the next one. That
    // needs content too large for one write call, hence the 3 MiB below.
    const std::vector<Case> cases = {
        {"first write", FailWrite([](std::size_t) { return testing_platform::kNoSpace; }),
         testing_platform::NoSpaceReason()},
        {"write half way",
         FailWrite([](std::size_t soFar) { return soFar > 0 ? testing_platform::kNoSpace : 0; }),
         testing_platform::NoSpaceReason()},
        {"fsync", FailFsync(testing_platform::kIoError), testing_platform::IoErrorReason()},
        {"rename", FailRename(testing_platform::kAccessDenied), testing_platform::AccessDeniedReason()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps a stray file of one case out of the listing of the
        // next.
        TempDir dir;
        const std::string old = "hash\r\n\tnick\r\n\t\t1.2.3.4\r\n";
        const std::string path = dir.write("db.txt", old);
        FaultGuard guard(c.faults);
        EXPECT_EQ(MessageOf([&] { SafeWriteFile(path, std::string(3 << 20, 'n')); }),
                  "Cannot create file \"" + path + "\". " + c.reason);
        EXPECT_EQ(ReadBytes(path), old);
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"db.txt"});
    }
}

TEST(SafeWriteFile, AFailingProducerLeavesTheOldFileAsItWas)
{
    TempDir dir;
    const std::string path = dir.write("db.txt", "old");
    // The sink has already taken "new part" when the producer throws, so the exception must reach
    // the caller and the partial content must be dropped.
    EXPECT_THROW(SafeWriteFileWith(path,
                                   [](const ByteSink& sink) {
                                       sink("new part");
                                       throw std::runtime_error("producer failed");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"db.txt"});

    // An empty piece neither ends the content nor adds to it: "a", "" and "bc" give "abc".
    SafeWriteFileWith(path, [](const ByteSink& sink) {
        sink("a");
        sink("");
        sink("bc");
    });
    EXPECT_EQ(ReadBytes(path), "abc");
}

TEST(SafeWriteFile, ReportsWhyTheFileCannotBeCreated)
{
    TempDir dir;
    const std::string inMissingFolder = dir.file("missing/db.txt");
    EXPECT_EQ(MessageOf([&] { SafeWriteFile(inMissingFolder, "x"); }),
              "Cannot create file \"" + inMissingFolder + "\". " + testing_platform::MissingFolderReason());
    const std::string folder = dir.path().string();
    EXPECT_EQ(MessageOf([&] { SafeWriteFile(folder, "x"); }),
              "Cannot create file \"" + folder + "\". " + testing_platform::IsFolderReason());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(SafeWriteFile, AReadOnlyOrHeldFileIsLeftAsItIsAndTheMessageSaysWhich)
{
#ifndef _WIN32
    GTEST_SKIP() << "the read-only mark and files held open without sharing are Windows' own";
#else
    TempDir dir;
    const std::string old = "hash\r\n";
    const std::string readOnly = dir.write("read-only.txt", old);
    const auto write = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                       std::filesystem::perms::others_write;
    std::filesystem::permissions(readOnly, write, std::filesystem::perm_options::remove);
    EXPECT_EQ(MessageOf([&] { SafeWriteFile(readOnly, "new"); }),
              "Cannot create file \"" + readOnly + "\". " + kReadOnlyReason);
    EXPECT_EQ(ReadBytes(readOnly), old);
    const DWORD attributes = ::GetFileAttributesW(std::filesystem::path(readOnly).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so the read-only test alone would also pass when
    // the query failed.
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
    std::filesystem::permissions(readOnly, write, std::filesystem::perm_options::add);

    // Held open by a program that shares reading only: "in use", not "access denied".
    const std::string held = dir.write("held.txt", old);
    // Without FILE_SHARE_WRITE and FILE_SHARE_DELETE, others can neither open the file for writing
    // nor replace it until the handle is closed.
    const HANDLE handle = ::CreateFileW(std::filesystem::path(held).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(MessageOf([&] { SafeWriteFile(held, "new"); }),
              "Cannot create file \"" + held + "\". " + kInUseReason);
    ::CloseHandle(handle);
    EXPECT_EQ(ReadBytes(held), old);
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"held.txt", "read-only.txt"}));
    SafeWriteFile(held, "new");
    EXPECT_EQ(ReadBytes(held), "new");
#endif
}

TEST(SafeWriteFile, AProcessKilledMidWriteLeavesTheOldFileIntact)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs fork(); the same steps are checked by the failing-step cases";
#else
    TempDir dir;
    const std::string old = "the database before the crash\r\n";
    const std::string path = dir.write("db.txt", old);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Tell the parent once part of the new file is on disk, then wait to be killed.
        SetSafeWriteFaultsForTesting(FailWrite([&](std::size_t soFar) {
            if (soFar >= (4u << 20)) {
                const char byte = 1;
                if (write(ready[1], &byte, 1) == 1)
                    pause();
            }
            return 0;
        }));
        SafeWriteFile(path, std::string(64 << 20, 'n'));
        // _exit skips destructors, so the child cannot delete the folder it shares with the
        // parent.
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes read() return
    // 0 and the test fails instead of waiting forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // SIGKILL cannot be caught, so no cleanup code runs in the child.
    kill(child, SIGKILL);
    int status = 0;
    // Until it is reaped, a killed child still holds its process number as a zombie; the cleanup
    // checked below depends on the writer being gone.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(ReadBytes(path), old);
    // The half-written temporary file is there but the database is not touched.
    EXPECT_EQ(FilesIn(dir).size(), 2u);
    // The next successful write of the file takes the leftover away.
    SafeWriteFile(path, "after");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"db.txt"});
#endif
}

TEST(SafeWriteFile, RemovesOnlyTheLeftoversOfWritersThatAreGone)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs fork() for a writer that is gone";
#else
    TempDir dir;
    // A child that has exited and been reaped supplies a process number that was real but no
    // longer names a running process.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    // The zeroed buffer and the size less one keep the name terminated even if it is cut short.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string me = std::to_string(getpid());
    const std::string dead = std::to_string(gone);
    const std::string here = std::string(host) + "-";
    struct Leftover {
        std::string name;
        bool removed;
    };
    // With host "h" and dead process 4711, the first name is ".db.txt.tmp-h-4711-0". Each row that
    // must stay differs from a removable name in one respect: the process, the host, the target
    // file, the final number or the leading dot.
    const Leftover leftovers[] = {
        {".db.txt.tmp-" + here + dead + "-0", true},     // killed writer on this machine
        {".db.txt.tmp-" + dead + "-7", true},            // the earlier name form
        {".db.txt.tmp-" + here + me + "-3", false},      // a writer still at work
        {".db.txt.tmp-" + here + "1-3", false},          // another process still at work
        {".db.txt.tmp-elsewhere-" + dead + "-0", false}, // another machine's, in a shared folder
        {".other.txt.tmp-" + here + dead + "-0", false}, // another file's
        {".db.txt.tmp-" + here + dead + "-x", false},    // not a name a writer gives
        {"db.txt.tmp-" + here + dead + "-0", false},
    };
    for (const Leftover& leftover : leftovers)
        dir.write(leftover.name, "half");
    // The target does not exist yet, so a first write has to clear leftovers as well.
    SafeWriteFile(dir.file("db.txt"), "new");
    std::vector<std::string> expected{"db.txt"};
    for (const Leftover& leftover : leftovers)
        if (!leftover.removed)
            expected.push_back(leftover.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(dir), expected);
#endif
}
