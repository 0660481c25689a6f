/*
 * Takes a snapshot of a file's identity, size and modification time through the Windows or POSIX
 * calls, chosen at compile time. Both branches start from a default stamp and set exists only once
 * the system has answered, so a path that cannot be queried yields the untouched default rather
 * than an error.
 */
#include "FileStamp.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace hb {

#ifdef _WIN32

FileStamp FileStamp::Of(const std::string& path)
{
    FileStamp stamp;
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    // Desired access 0 asks for metadata only, and the full share mode lets other programs keep
    // reading, writing or deleting the file meanwhile.
    HANDLE file = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return stamp;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info)) {
        stamp.exists = true;
        stamp.device = info.dwVolumeSerialNumber;
        // Joins two 32-bit halves: high 1 and low 5 give 4294967301.
        stamp.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        stamp.modifiedNanoseconds =
            static_cast<std::int64_t>(((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                       info.ftLastWriteTime.dwLowDateTime) *
                                      100);
    }
    ::CloseHandle(file);
    return stamp;
}

#else

FileStamp FileStamp::Of(const std::string& path)
{
    FileStamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.file = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds are widened before scaling: 2 s and 5 ns give 2000000005.
    stamp.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                                static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return stamp;
}

#endif

} // namespace hb
