/*
 * Keeps writers of one database apart through a lock on a companion file, held while a
 * DatabaseLock object owns it. Acquire polls TryAcquire until it gets an object or the time limit
 * runs out, and TryAcquire turns the platform's answer into an object, nothing or an exception.
 * Ownership sits in held_, which a move passes on, so one object does the unlocking.
 */
#include "DatabaseLock.h"

#include "SafeWrite.h"

#include "platform/Platform.h"

#include <thread>

namespace hb {

namespace {

// How often a waiting writer tries again.
constexpr std::chrono::milliseconds kRetryEvery{50};

} // namespace

std::string SecondsText(std::chrono::milliseconds duration)
{
    // Tenths are cut, not rounded, and a zero tenth is left out: 1990 ms gives "1.9 s", 2050 ms
    // gives "2 s". A negative duration counts as 0.
    const long long ms = duration.count() < 0 ? 0 : duration.count();
    std::string text = std::to_string(ms / 1000);
    if (const long long tenths = ms % 1000 / 100; tenths != 0) {
        text.push_back('.');
        text.push_back(static_cast<char>('0' + tenths));
    }
    text.append(" s");
    return text;
}

DatabaseBusyError::DatabaseBusyError(const std::string& path, std::chrono::milliseconds waited)
    : Error("Database file \"" + path + "\" is being written by another program; gave up after " +
            SecondsText(waited))
{
}

std::string DatabaseLock::LockPathFor(const std::string& databasePath)
{
    return ResolveWriteTarget(databasePath) + ".lock";
}

std::optional<DatabaseLock> DatabaseLock::TryAcquire(const std::string& databasePath)
{
    std::string lockPath = LockPathFor(databasePath);
    Handle handle = -1;
    int error = 0;
    switch (platform::TryLockFile(lockPath, handle, error)) {
    case platform::LockResult::Taken:
        return DatabaseLock(std::move(lockPath), handle);
    case platform::LockResult::Busy:
        return std::nullopt;
    case platform::LockResult::Unsupported:
        // A file system without locks: the write goes on as it would
        // without this lock rather than not at all.
        return DatabaseLock(std::string(), -1);
    case platform::LockResult::Failed:
        break;
    }
    throw FileCreateError(databasePath, SystemReason(error));
}

void DatabaseLock::release() noexcept
{
    if (!held_)
        return;
    held_ = false;
    if (handle_ != -1)
        platform::UnlockFile(lockPath_, handle_);
}

DatabaseLock DatabaseLock::Acquire(const std::string& databasePath, const LockWait& wait)
{
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    for (;;) {
        // Trying before checking the time gives even a limit of 0 one attempt.
        if (std::optional<DatabaseLock> lock = TryAcquire(databasePath))
            return std::move(*lock);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (waited >= wait.limit)
            throw DatabaseBusyError(databasePath, waited);
        if (!told && wait.onWait)
            wait.onWait();
        told = true;
        // Cut to the time left: a limit of 120 ms sleeps about 50, 50 and 20 ms, then tries once
        // more.
        std::this_thread::sleep_for(std::min(kRetryEvery, wait.limit - waited));
    }
}

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept
    : lockPath_(std::move(other.lockPath_)), handle_(other.handle_), held_(other.held_)
{
    // The source keeps a copy of the handle, so its destructor must find held_ false or it would
    // unlock the new owner's file.
    other.held_ = false;
}

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept
{
    // Releasing comes before the path and handle are overwritten, since both are needed to unlock;
    // on self-assignment it would drop the very lock being kept.
    if (this != &other) {
        release();
        lockPath_ = std::move(other.lockPath_);
        handle_ = other.handle_;
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

DatabaseLock::~DatabaseLock()
{
    release();
}

} // namespace hb
