#pragma once

#include "base/Errors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hb {

// A duration as the messages give it: "120 s", "0.5 s".
std::string SecondsText(std::chrono::milliseconds duration);

// "Database file "<path>" is being written by another program; gave up after <n> s",
// followed, when the lock is a lock file that names its holder, by
// " (lock file "<lock>" held by process <pid> on <host>)".
class DatabaseBusyError : public Error {
  public:
    DatabaseBusyError(const std::string& path, std::chrono::milliseconds waited,
                      const std::string& holder = {});
};

// How long a writer waits for another writer of the same database, and how
// it says that it waits.
struct LockWait {
    static constexpr std::chrono::seconds kDefaultLimit{120};
    std::chrono::milliseconds limit = kDefaultLimit;
    // Called once, when the lock is found taken and waiting begins.
    std::function<void()> onWait;
    // Called once, when the file system cannot lock files and the lock is an
    // exclusively created lock file instead; with the lock file's path.
    std::function<void(const std::string& lockPath)> onLockFile;
};

// An exclusive lock on a database file for one read-modify-write: taken
// before the file is read, released after it has been replaced. The file
// itself is replaced by every write and cannot carry the lock, so the lock
// sits on a companion file "<database>.lock" beside it, named after the
// file's one canonical path (symbolic links followed, the folder's real path,
// Windows' long names), so that every name of one file shares one lock. The lock is
// advisory and held by an open file: a writer that dies releases it with its
// last breath. On POSIX systems the companion file is removed on release; on
// Windows it stays, locked by LockFileEx while held.
//
// Where the file system cannot lock files (some network and FUSE file
// systems), the companion file is created exclusively instead and holds the
// machine's name and the holder's process id; it is removed on release, and
// one whose process is gone from this machine is stale and taken over, as the
// temporary files of a killed writer are. A writer that can do neither fails.
class DatabaseLock {
  public:
    // Waits up to wait.limit; throws DatabaseBusyError when the other writer
    // keeps it longer, FileCreateError (on the lock file's path) when the
    // companion file cannot be created or locked.
    static DatabaseLock Acquire(const std::string& databasePath, const LockWait& wait = {});
    // One try: nothing when another writer holds it. holder, when given,
    // receives what DatabaseBusyError would add about that writer.
    static std::optional<DatabaseLock> TryAcquire(const std::string& databasePath,
                                                  std::string* holder = nullptr);

    static std::string LockPathFor(const std::string& databasePath);

    // True when this lock is an exclusively created lock file.
    bool isLockFile() const { return handle_ == kLockFileHandle; }
    // The companion file's path.
    const std::string& lockPath() const { return lockPath_; }

    DatabaseLock(DatabaseLock&& other) noexcept;
    DatabaseLock& operator=(DatabaseLock&& other) noexcept;
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;
    ~DatabaseLock();

  private:
    using Handle = std::intptr_t; // the platform's, or kLockFileHandle
    static constexpr Handle kLockFileHandle = -2;
    struct Attempt;
    static Attempt TryOnce(const std::string& databasePath);
    DatabaseLock(std::string lockPath, Handle handle, std::uint64_t device = 0, std::uint64_t file = 0)
        : lockPath_(std::move(lockPath)), handle_(handle), device_(device), file_(file)
    {
    }
    void release() noexcept;

    std::string lockPath_;
    Handle handle_{};
    std::uint64_t device_ = 0; // of the lock file this lock created (kLockFileHandle)
    std::uint64_t file_ = 0;
    bool held_ = true;
};

// Test seam: makes every lock behave as on a file system without file locks.
void SetFileLocksUnsupportedForTesting(bool unsupported);

} // namespace hb
