#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace hb {

// Replaces the file at path with bytes without ever leaving it half written:
// a temporary file in the same folder, every write checked, flushed to the
// disk, renamed over the target, the folder synced where the system needs it.
// The target keeps its permissions. A target that this user may not write
// (read-only, another user's) is refused, not swapped for one of this user's,
// and so is a loop of symbolic links. On any failure the temporary file is
// removed, the old file stays exactly as it was, and FileCreateError
// ("Cannot create file ...") is thrown. A target that is neither missing nor
// a regular file (a folder, a FIFO, a device) is refused. After a successful
// write the temporary files that killed writers of the same file left behind
// are removed (see TempFiles.h).
void SafeWriteFile(const std::string& path, std::string_view bytes);

// The same, for bytes produced piece by piece: produce() passes each piece to
// the sink, which writes it before produce() goes on, so a large file never
// has to be held in memory whole. An exception from produce() also removes
// the temporary file and leaves the old file as it was; it is rethrown as is.
using ByteSink = std::function<void(std::string_view piece)>;
void SafeWriteFileWith(const std::string& path, const std::function<void(const ByteSink& sink)>& produce);

// Throws the FileCreateError that SafeWriteFile would throw before writing
// anything: the target is a folder, a FIFO or a device, a loop of symbolic
// links, or a file this user may not write. For a check before long work.
void CheckWriteTarget(const std::string& path);

// The file a write of path replaces: a symbolic link is followed, link by
// link, also when the file it points to does not exist yet.
std::string ResolveWriteTarget(const std::string& path);

// Test seam: lets a test make one step fail. Each hook returns 0 to go on or
// a system error code (errno, or GetLastError() on Windows) to fail
// that step with. Empty hooks (the default) do nothing.
struct SafeWriteFaults {
    std::function<int(std::size_t bytesWrittenSoFar)> beforeWrite;
    std::function<int()> beforeFsync;
    std::function<int()> beforeRename;
};
void SetSafeWriteFaultsForTesting(SafeWriteFaults faults);

} // namespace hb
