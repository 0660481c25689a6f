#include "DatabaseLock.h"

#include "SafeWrite.h"

#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hb {

namespace {

// How often a waiting writer tries again.
constexpr std::chrono::milliseconds kRetryEvery{50};

#ifdef _WIN32
std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}
#endif

} // namespace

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

DatabaseBusyError::DatabaseBusyError(const std::string& path, std::chrono::milliseconds waited)
    : Error("Database file \"" + path + "\" is being written by another program; gave up after " +
            SecondsText(waited))
{
}

std::string DatabaseLock::LockPathFor(const std::string& databasePath)
{
    return ResolveWriteTarget(databasePath) + ".lock";
}

#ifdef _WIN32

std::optional<DatabaseLock> DatabaseLock::TryAcquire(const std::string& databasePath)
{
    std::string lockPath = LockPathFor(databasePath);
    // Every writer opens the file shared and takes a byte-range lock on it;
    // the lock, not the open, is what excludes.
    HANDLE file = ::CreateFileW(Wide(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw FileCreateError(databasePath, SystemReason(EACCES));
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return std::nullopt;
        throw FileCreateError(databasePath, SystemReason(EACCES));
    }
    return DatabaseLock(std::move(lockPath), file);
}

void DatabaseLock::release() noexcept
{
    if (!held_)
        return;
    held_ = false;
    OVERLAPPED whole{};
    ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &whole);
    ::CloseHandle(static_cast<HANDLE>(handle_));
}

#else

std::optional<DatabaseLock> DatabaseLock::TryAcquire(const std::string& databasePath)
{
    std::string lockPath = LockPathFor(databasePath);
    for (;;) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            throw FileCreateError(databasePath, SystemReason(errno));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK || error == EINTR)
                return std::nullopt;
            // A file system without locks: the write goes on as it would
            // without this lock rather than not at all.
            if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS)
                return DatabaseLock(std::string(), -1);
            throw FileCreateError(databasePath, SystemReason(error));
        }
        // The holder before us removes the file on release; a lock taken on
        // a file that is no longer at the path excludes nobody, so try anew.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return DatabaseLock(std::move(lockPath), fd);
        ::close(fd);
    }
}

void DatabaseLock::release() noexcept
{
    if (!held_)
        return;
    held_ = false;
    if (handle_ < 0)
        return;
    // Removed while still locked, so that nobody takes a lock on a file
    // that is about to vanish without seeing that it did.
    ::unlink(lockPath_.c_str());
    ::close(handle_);
}

#endif

DatabaseLock DatabaseLock::Acquire(const std::string& databasePath, const LockWait& wait)
{
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    for (;;) {
        if (std::optional<DatabaseLock> lock = TryAcquire(databasePath))
            return std::move(*lock);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (waited >= wait.limit)
            throw DatabaseBusyError(databasePath, waited);
        if (!told && wait.onWait)
            wait.onWait();
        told = true;
        std::this_thread::sleep_for(std::min(kRetryEvery, wait.limit - waited));
    }
}

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept
    : lockPath_(std::move(other.lockPath_)), handle_(other.handle_), held_(other.held_)
{
    other.held_ = false;
}

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept
{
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
