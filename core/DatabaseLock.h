#pragma once

#include "Errors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hb {

// A duration as the messages give it: "120 s", "0.5 s".
std::string SecondsText(std::chrono::milliseconds duration);

// "Database file "<path>" is being written by another program; gave up after <n> s"
class DatabaseBusyError : public Error {
  public:
    DatabaseBusyError(const std::string& path, std::chrono::milliseconds waited);
};

// How long a writer waits for another writer of the same database, and how
// it says that it waits.
struct LockWait {
    static constexpr std::chrono::seconds kDefaultLimit{120};
    std::chrono::milliseconds limit = kDefaultLimit;
    // Called once, when the lock is found taken and waiting begins.
    std::function<void()> onWait;
};

// An exclusive lock on a database file for one read-modify-write: taken
// before the file is read, released after it has been replaced. The file
// itself is replaced by every write and cannot carry the lock, so the lock
// sits on a companion file "<database>.lock" beside it (a symbolic link is
// followed first, so every name of one file shares one lock). The lock is
// advisory and held by an open file: a writer that dies releases it with its
// last breath. On POSIX systems the companion file is removed on release; on
// Windows it stays, locked by LockFileEx while held.
class DatabaseLock {
  public:
    // Waits up to wait.limit; throws DatabaseBusyError when the other writer
    // keeps it longer, FileCreateError (on the database's path) when the
    // companion file cannot be created.
    static DatabaseLock Acquire(const std::string& databasePath, const LockWait& wait = {});
    // One try: nothing when another writer holds it.
    static std::optional<DatabaseLock> TryAcquire(const std::string& databasePath);

    static std::string LockPathFor(const std::string& databasePath);

    DatabaseLock(DatabaseLock&& other) noexcept;
    DatabaseLock& operator=(DatabaseLock&& other) noexcept;
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;
    ~DatabaseLock();

  private:
    using Handle = std::intptr_t; // the platform's, or -1 where files cannot be locked
    DatabaseLock(std::string lockPath, Handle handle) : lockPath_(std::move(lockPath)), handle_(handle) {}
    void release() noexcept;

    std::string lockPath_;
    Handle handle_{};
    bool held_ = true;
};

} // namespace hb
