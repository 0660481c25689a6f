#include "store/DatabaseLock.h"

#include "store/SafeWrite.h"

#include "base/Platform.h"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <thread>

namespace hb {

namespace {

// How often a waiting writer tries again.
constexpr std::chrono::milliseconds kRetryEvery{50};

// A lock file that names no holder is one whose writer died between creating
// and filling it, once it is older than this.
constexpr std::chrono::seconds kUnnamedLockFileAge{30};

std::atomic<bool> locksUnsupported{false};

// The machine's name, looked up once.
const std::string& HostName()
{
    static const std::string name = platform::HostName();
    return name;
}

// Who holds a lock file: "<host> <process id>".
struct Holder {
    bool exists = false;
    platform::FileStamp stamp;
    std::string host;
    unsigned long long process = 0; // 0: the file names nobody
};

Holder ReadHolder(const std::string& lockPath)
{
    Holder holder;
    int error = 0;
    platform::File file = platform::File::OpenForReading(lockPath, error);
    if (!file.isOpen())
        return holder;
    holder.exists = true;
    holder.stamp = file.stamp();
    char buffer[512];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const std::ptrdiff_t n = file.read(buffer + got, sizeof buffer - got, error);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    std::string_view text(buffer, got);
    if (!text.ends_with('\n'))
        return holder; // not written whole yet
    text.remove_suffix(1);
    const auto space = text.rfind(' ');
    if (space == std::string_view::npos || space == 0)
        return holder;
    const std::string_view digits = text.substr(space + 1);
    unsigned long long process = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), process);
    if (failure != std::errc() || end != digits.data() + digits.size() || process == 0)
        return holder;
    holder.host = std::string(text.substr(0, space));
    holder.process = process;
    return holder;
}

bool IsStale(const Holder& holder, const std::string& lockPath)
{
    if (holder.process == 0) {
        std::error_code error;
        const auto written = std::filesystem::last_write_time(platform::FsPath(lockPath), error);
        return !error && std::filesystem::file_time_type::clock::now() - written > kUnnamedLockFileAge;
    }
    return holder.host == HostName() && holder.process != platform::ProcessId() &&
           platform::ProcessIsGone(holder.process);
}

bool SameFile(const platform::FileStamp& a, const platform::FileStamp& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// Moves a stale lock file out of the way and removes it. False when another
// writer got there first and the file at lockPath is a live lock now.
bool RemoveStaleLockFile(const std::string& lockPath, const Holder& holder)
{
    static std::atomic<unsigned long long> counter{0};
    const std::string aside = lockPath + ".stale-" + HostName() + "-" +
                              std::to_string(platform::ProcessId()) + "-" +
                              std::to_string(counter.fetch_add(1));
    int error = 0;
    if (!SameFile(platform::Stat(lockPath).stamp, holder.stamp))
        return true; // gone or replaced meanwhile: look again
    if (!platform::RenameOver(lockPath, aside, error))
        return false;
    if (SameFile(platform::Stat(aside).stamp, holder.stamp)) {
        platform::RemoveFile(aside);
        return true;
    }
    // Another writer replaced the stale file with its own just before the
    // move: give that one back.
    platform::RenameOver(aside, lockPath, error);
    return false;
}

std::string HolderNote(const std::string& lockPath, const Holder& holder)
{
    std::string note = " (lock file \"" + lockPath + "\"";
    if (holder.process != 0)
        note += " held by process " + std::to_string(holder.process) + " on " + holder.host;
    return note + ")";
}

// The error of a lock file that cannot be made: it names the lock file, or
// the database when its folder is not there (no database can be made either).
FileCreateError LockFileError(const std::string& databasePath, const std::string& lockPath, int error)
{
    const bool noFolder = error == platform::kFolderNotFound || error == platform::kNotAFolder;
    return FileCreateError(noFolder ? databasePath : lockPath, SystemReason(error));
}

} // namespace

struct DatabaseLock::Attempt {
    std::optional<DatabaseLock> lock;
    bool lockFile = false; // the lock is, or would be, an exclusively created lock file
    std::string holder;    // what the message says of a lock file that is taken
};

void SetFileLocksUnsupportedForTesting(bool unsupported)
{
    locksUnsupported = unsupported;
}

std::string SecondsText(std::chrono::milliseconds duration)
{
    const long long ms = duration.count() < 0 ? 0 : duration.count();
    std::string text = std::to_string(ms / 1000);
    if (const long long tenths = ms % 1000 / 100; tenths != 0) {
        text.push_back('.');
        text.push_back(static_cast<char>('0' + tenths));
    }
    text.append(" s");
    return text;
}

DatabaseBusyError::DatabaseBusyError(const std::string& path, std::chrono::milliseconds waited,
                                     const std::string& holder)
    : Error("Database file \"" + path + "\" is being written by another program; gave up after " +
            SecondsText(waited) + holder)
{
}

std::string DatabaseLock::LockPathFor(const std::string& databasePath)
{
    // Every name of one file (a link, a short name, another spelling of the
    // folder) must meet the same lock.
    return platform::CanonicalPath(ResolveWriteTarget(databasePath)) + ".lock";
}

DatabaseLock::Attempt DatabaseLock::TryOnce(const std::string& databasePath)
{
    std::string lockPath = LockPathFor(databasePath);
    Attempt attempt;
    if (!locksUnsupported) {
        Handle handle = -1;
        int error = 0;
        switch (platform::TryLockFile(lockPath, handle, error)) {
        case platform::LockResult::Taken:
            attempt.lock = DatabaseLock(std::move(lockPath), handle);
            return attempt;
        case platform::LockResult::Busy:
            return attempt;
        case platform::LockResult::Unsupported:
            break;
        case platform::LockResult::Failed:
            throw LockFileError(databasePath, lockPath, error);
        }
    }

    // No file locks here: the file's existence is the lock.
    attempt.lockFile = true;
    for (int round = 0; round < 3; ++round) {
        int error = 0;
        platform::File file = platform::File::CreateNew(lockPath, error);
        if (file.isOpen()) {
            const std::string text = HostName() + " " + std::to_string(platform::ProcessId()) + "\n";
            std::size_t done = 0;
            while (done < text.size()) {
                const std::ptrdiff_t n = file.write(text.data() + done, text.size() - done, error);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            if (done < text.size() || !file.close(error)) {
                file = platform::File();
                platform::RemoveFile(lockPath);
                throw FileCreateError(lockPath, SystemReason(error ? error : platform::kNoSpace));
            }
            const platform::FileInfo created = platform::Stat(lockPath);
            attempt.lock =
                DatabaseLock(std::move(lockPath), kLockFileHandle, created.stamp.device, created.stamp.inode);
            return attempt;
        }
        if (error != platform::kFileExists)
            throw LockFileError(databasePath, lockPath, error);
        const Holder holder = ReadHolder(lockPath);
        if (!holder.exists)
            continue; // released meanwhile
        if (!IsStale(holder, lockPath) || !RemoveStaleLockFile(lockPath, holder)) {
            attempt.holder = HolderNote(lockPath, holder);
            return attempt;
        }
    }
    return attempt;
}

std::optional<DatabaseLock> DatabaseLock::TryAcquire(const std::string& databasePath, std::string* holder)
{
    Attempt attempt = TryOnce(databasePath);
    if (holder)
        *holder = std::move(attempt.holder);
    return std::move(attempt.lock);
}

void DatabaseLock::release() noexcept
{
    if (!held_)
        return;
    held_ = false;
    if (handle_ == kLockFileHandle) {
        // Only this lock's own file: a stale-lock breaker may have replaced it.
        const platform::FileInfo info = platform::Stat(lockPath_);
        if (info.kind == platform::FileKind::Regular && info.stamp.device == device_ &&
            info.stamp.inode == file_)
            platform::RemoveFile(lockPath_);
    } else if (handle_ != -1) {
        platform::UnlockFile(lockPath_, handle_);
    }
}

DatabaseLock DatabaseLock::Acquire(const std::string& databasePath, const LockWait& wait)
{
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    bool toldLockFile = false;
    for (;;) {
        Attempt attempt = TryOnce(databasePath);
        if (attempt.lockFile && !toldLockFile && wait.onLockFile) {
            toldLockFile = true;
            wait.onLockFile(LockPathFor(databasePath));
        }
        if (attempt.lock)
            return std::move(*attempt.lock);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (waited >= wait.limit)
            throw DatabaseBusyError(databasePath, waited, attempt.holder);
        if (!told && wait.onWait)
            wait.onWait();
        told = true;
        std::this_thread::sleep_for(std::min(kRetryEvery, wait.limit - waited));
    }
}

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept
    : lockPath_(std::move(other.lockPath_)), handle_(other.handle_), device_(other.device_),
      file_(other.file_), held_(other.held_)
{
    other.held_ = false;
}

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept
{
    if (this != &other) {
        release();
        lockPath_ = std::move(other.lockPath_);
        handle_ = other.handle_;
        device_ = other.device_;
        file_ = other.file_;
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
