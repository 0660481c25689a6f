#include "SafeWrite.h"

#include "Errors.h"
#include "TempFiles.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace hb {

namespace {

std::mutex faultsMutex;
SafeWriteFaults installedFaults;

SafeWriteFaults CurrentFaults()
{
    std::lock_guard lock(faultsMutex);
    return installedFaults;
}

// Writes go out in pieces so that a full disk shows up as a failed call
// (and the test seam can stop a large write half way).
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

struct Failure {
    int errorNumber;
    const char* reason = nullptr; // instead of the system's text for errorNumber
};

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

int CreateTemporary(const std::string& target, std::string& tempPath)
{
    static std::atomic<unsigned long long> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = TemporaryPathFor(target, counter.fetch_add(1));
        // 0666 lets the umask decide a new file's permissions, as for any created file.
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            throw Failure{errno};
    }
    throw Failure{EEXIST};
}

} // namespace

std::string ResolveWriteTarget(const std::string& path)
{
    // Link by link, so that a link to a file that does not exist yet is
    // followed too: the file is created where the link points.
    std::string resolved = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return resolved;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(resolved.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) > link.size())
            return resolved;
        link.resize(static_cast<std::size_t>(n));
        resolved = link.front() == '/' || resolved.find('/') == std::string::npos
                       ? link
                       : resolved.substr(0, resolved.find_last_of('/') + 1) + link;
    }
    return resolved; // a loop: the write fails on it with the system's reason
}

void SetSafeWriteFaultsForTesting(SafeWriteFaults faults)
{
    std::lock_guard lock(faultsMutex);
    installedFaults = std::move(faults);
}

void SafeWriteFile(const std::string& path, std::string_view bytes)
{
    SafeWriteFileWith(path, [&](const ByteSink& sink) { sink(bytes); });
}

void SafeWriteFileWith(const std::string& path, const std::function<void(const ByteSink& sink)>& produce)
{
    const SafeWriteFaults faults = CurrentFaults();
    const std::string target = ResolveWriteTarget(path);
    std::string tempPath;
    int fd = -1;
    auto removeTemporary = [&] {
        if (fd >= 0)
            ::close(fd);
        if (!tempPath.empty())
            ::unlink(tempPath.c_str());
    };
    try {
        struct stat old {};
        const bool exists = ::stat(target.c_str(), &old) == 0;
        if (exists && S_ISDIR(old.st_mode))
            throw Failure{EISDIR};
        // A FIFO or a device is not replaced by a regular file.
        if (exists && !S_ISREG(old.st_mode))
            throw Failure{ENODEV, kNotRegularFileReason};

        fd = CreateTemporary(target, tempPath);
        if (exists) {
            if (::fchmod(fd, old.st_mode & 07777) != 0)
                throw Failure{errno};
            // Only a privileged process can give the file back to another owner;
            // when it cannot, the file simply becomes the writer's, as on any save.
            if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
                if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
                }
            }
        }

        std::size_t written = 0;
        const ByteSink sink = [&](std::string_view piece) {
            std::size_t done = 0;
            while (done < piece.size()) {
                if (faults.beforeWrite)
                    if (const int e = faults.beforeWrite(written))
                        throw Failure{e};
                const std::size_t chunk = std::min(kWritePiece, piece.size() - done);
                const ssize_t n = ::write(fd, piece.data() + done, chunk);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    throw Failure{errno};
                }
                if (n == 0)
                    throw Failure{ENOSPC};
                done += static_cast<std::size_t>(n);
                written += static_cast<std::size_t>(n);
            }
        };
        produce(sink);

        if (faults.beforeFsync)
            if (const int e = faults.beforeFsync())
                throw Failure{e};
        if (::fsync(fd) != 0)
            throw Failure{errno};
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0)
            throw Failure{errno};

        if (faults.beforeRename)
            if (const int e = faults.beforeRename())
                throw Failure{e};
        if (::rename(tempPath.c_str(), target.c_str()) != 0)
            throw Failure{errno};
        tempPath.clear();
    } catch (const Failure& failure) {
        removeTemporary();
        throw FileCreateError(path, failure.reason ? failure.reason : SystemReason(failure.errorNumber));
    } catch (...) {
        removeTemporary();
        throw;
    }

    // The new name must reach the disk too. The data is already in place, so a
    // folder that cannot be synced (some file systems refuse) is not a failure.
    const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    RemoveStaleTemporaries(target);
}

} // namespace hb
