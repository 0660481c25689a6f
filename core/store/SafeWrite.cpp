#include "store/SafeWrite.h"

#include "base/Errors.h"
#include "base/Platform.h"
#include "store/TempFiles.h"

#include <atomic>
#include <mutex>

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

platform::File CreateTemporary(const std::string& target, std::string& tempPath)
{
    static std::atomic<unsigned long long> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = TemporaryPathFor(target, counter.fetch_add(1));
        int error = 0;
        platform::File file = platform::File::CreateNew(tempPath, error);
        if (file.isOpen())
            return file;
        if (error != platform::kFileExists)
            throw Failure{error};
    }
    throw Failure{platform::kFileExists};
}

// The file at target, refused when it must not be replaced.
platform::FileInfo TargetInfo(const std::string& target)
{
    const platform::FileInfo info = platform::Stat(target);
    if (info.kind == platform::FileKind::Directory)
        throw Failure{platform::kIsDirectory};
    // A FIFO or a device is not replaced by a regular file.
    if (info.kind == platform::FileKind::Other)
        throw Failure{platform::kNotRegularFile, kNotRegularFileReason};
    // A loop of symbolic links, a folder that cannot be searched: the name
    // would be taken over by the new file.
    if (info.kind == platform::FileKind::Missing && info.error != 0)
        throw Failure{info.error};
    // A file this user may not write (read-only, or another user's) is not
    // swapped for one of this user's own, though the folder would allow it.
    if (!info.writable)
        throw Failure{info.writeError, info.readOnly ? kReadOnlyReason : nullptr};
    return info;
}

} // namespace

void CheckWriteTarget(const std::string& path)
{
    try {
        TargetInfo(ResolveWriteTarget(path));
    } catch (const Failure& failure) {
        throw FileCreateError(path, failure.reason ? failure.reason : SystemReason(failure.errorNumber));
    }
}

std::string ResolveWriteTarget(const std::string& path)
{
    return platform::ResolveLinks(path);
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
    platform::File file;
    auto removeTemporary = [&] {
        int ignored = 0;
        file.close(ignored);
        if (!tempPath.empty())
            platform::RemoveFile(tempPath);
    };
    try {
        const platform::FileInfo old = TargetInfo(target);
        file = CreateTemporary(target, tempPath);
        int error = 0;
        if (old.kind != platform::FileKind::Missing && !file.copyAccess(old, error))
            throw Failure{error};

        std::size_t written = 0;
        const ByteSink sink = [&](std::string_view piece) {
            std::size_t done = 0;
            while (done < piece.size()) {
                if (faults.beforeWrite)
                    if (const int e = faults.beforeWrite(written))
                        throw Failure{e};
                const std::size_t chunk = std::min(kWritePiece, piece.size() - done);
                int writeError = 0;
                const std::ptrdiff_t n = file.write(piece.data() + done, chunk, writeError);
                if (n < 0)
                    throw Failure{writeError};
                if (n == 0)
                    throw Failure{platform::kNoSpace};
                done += static_cast<std::size_t>(n);
                written += static_cast<std::size_t>(n);
            }
        };
        produce(sink);

        if (faults.beforeFsync)
            if (const int e = faults.beforeFsync())
                throw Failure{e};
        if (!file.flush(error) || !file.close(error))
            throw Failure{error};

        if (faults.beforeRename)
            if (const int e = faults.beforeRename())
                throw Failure{e};
        if (!platform::RenameOver(tempPath, target, error))
            throw Failure{error, error == platform::kInUse && error != 0 ? kInUseReason : nullptr};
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
    platform::SyncFolder(platform::FolderOf(target));
    RemoveStaleTemporaries(target);
}

} // namespace hb
