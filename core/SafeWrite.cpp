#include "SafeWrite.h"

#include "Errors.h"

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
};

// Writing through a symbolic link replaces the file it points to, not the link.
std::string ResolveTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return path;
}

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
    static std::atomic<unsigned> counter{0};
    const auto slash = target.find_last_of('/');
    const std::string folderPrefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = folderPrefix + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(counter.fetch_add(1));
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
    const std::string target = ResolveTarget(path);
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
        throw FileCreateError(path, SystemReason(failure.errorNumber));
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
}

} // namespace hb
