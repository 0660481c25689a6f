#pragma once

// What the core needs from the operating system, with one back end per
// platform chosen at build time (PosixPlatform.cpp, WindowsPlatform.cpp).
// Paths are UTF-8 everywhere; a back end converts them at its boundary.
// A failure is reported as a system error code: errno on POSIX,
// GetLastError() on Windows; ErrorText turns it into the system's message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hb::platform {

// The system's message for an error code of this back end.
std::string ErrorText(int code);

// Codes the core itself reports for conditions that are not a failed call.
extern const int kIsDirectory;    // a folder where a file was expected
extern const int kNotRegularFile; // a device, FIFO or socket
extern const int kNoSpace;        // a write that wrote nothing
extern const int kFileExists;     // an exclusive create met an existing file
extern const int kFolderNotFound; // a folder that is not there
extern const int kNotAFolder;     // a file where a folder was expected
extern const int kAccessDenied;   // no permission
extern const int kInUse;          // another program holds the file open (Windows; 0 elsewhere)

enum class FileKind { Missing, Regular, Directory, Other };

// Enough to tell whether a file changed since it was last looked at.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

struct FileInfo {
    FileKind kind = FileKind::Missing;
    // Missing: 0 when the path names nothing; else why it could not be looked at.
    int error = 0;
    FileStamp stamp;
    // POSIX mode bits, owner and group; 0 on Windows.
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // A regular file this process may write; where it may not, writeError is
    // the system's reason (a file without any write permission counts as
    // read-only even for a privileged process).
    bool writable = true;
    int writeError = 0;
    // No write permission at all: Windows' read-only mark, no write bit of
    // the mode on POSIX (not writable then either).
    bool readOnly = false;
};

// Looks at path, following symbolic links.
FileInfo Stat(const std::string& path);

// An open file. Move-only; closes on destruction.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing regular file for reading, in binary, sharing it with
    // writers (a server keeps its log open) and never blocking on a FIFO.
    // Folders and other kinds of file are refused (kIsDirectory,
    // kNotRegularFile). On failure the result is closed and error is set.
    static File OpenForReading(const std::string& path, int& error);
    // Creates a new file for writing, in binary; kFileExists when one stands.
    static File CreateNew(const std::string& path, int& error);

    bool isOpen() const;
    // The size and stamp when opened.
    const FileStamp& stamp() const { return stamp_; }

    // Up to n bytes; 0 at the end; -1 with error set on failure.
    std::ptrdiff_t read(char* buffer, std::size_t n, int& error);
    // Moves the next read to offset bytes from the start; false with error set.
    bool seek(std::uint64_t offset, int& error);
    // Writes some of the bytes; how many, or -1 with error set.
    std::ptrdiff_t write(const char* bytes, std::size_t n, int& error);
    // Makes the written bytes durable; false with error set.
    bool flush(int& error);
    // Gives the file the permissions and owner of another (POSIX); best
    // effort for the owner. False with error set when the mode cannot be set.
    bool copyAccess(const FileInfo& from, int& error);
    bool close(int& error);

  private:
    std::intptr_t handle_ = -1;
    FileStamp stamp_;
};

// An exclusive advisory lock held by an open file at path (created when
// missing): one try, never waiting. Busy when another holder has it;
// Unsupported when the file system has no locks; Failed with error set.
// A taken lock is released by UnlockFile (or by the holder's death).
enum class LockResult { Taken, Busy, Unsupported, Failed };
LockResult TryLockFile(const std::string& path, std::intptr_t& handle, int& error);
// Releases a lock TryLockFile took; on POSIX the file is removed first, so
// that a waiting writer does not lock a file that is about to vanish.
void UnlockFile(const std::string& path, std::intptr_t handle);

// Renames from over to, replacing to; retries a little while another
// process holds to open. False with error set.
bool RenameOver(const std::string& from, const std::string& to, int& error);
// Removes a file; failure is ignored.
void RemoveFile(const std::string& path);
// Makes a rename in folder durable, where the system needs that (best effort).
void SyncFolder(const std::string& folder);
// The file a symbolic link points to, or path itself.
std::string ResolveLinks(const std::string& path);
// One name for the file at path, whatever name reached it: symbolic links
// followed, the folder's own absolute path (no "." or "..", no linked
// folder, one kind of separator), and on Windows the long name with the
// letter case stored on disk. A file not there yet gets its folder's name and
// its own as written. The path as given when the system cannot tell.
std::string CanonicalPath(const std::string& path);

// The position of the last path separator ('/', and '\\' on Windows),
// or npos when there is none.
std::size_t LastSeparator(std::string_view path);
// The folder part of path ("." when it has none).
std::string FolderOf(const std::string& path);

// A path object for the standard library from UTF-8, and back.
std::filesystem::path FsPath(std::string_view utf8);
std::string Utf8Path(const std::filesystem::path& path);

// The folder of the running executable (UTF-8), or the current folder when
// the system cannot say.
std::string ExecutableFolder();
unsigned long ProcessId();
// The machine's name (without '/' or '\\'), "localhost" when the system has none.
std::string HostName();
// True only when this machine runs no process of that id any more.
bool ProcessIsGone(unsigned long long id);
bool StandardErrorIsTerminal();
// For a command-line program's start: its arguments in UTF-8 (Windows passes
// them in UTF-16), argv[0] included; standard output and error are put in
// binary mode, so that a line ends in LF on every system. On Windows,
// std::cout and std::cerr write to a console through its wide interface, so
// that their UTF-8 shows as text; the C streams stay bytes.
std::vector<std::string> ProgramArguments(int argc, char* argv[]);

// The name of the system's 8-bit code page ("windows-1251"), as CodePage::Get
// takes it.
std::string DefaultCodePageName();
// The user's locale for collation ("ru-RU"), or empty where the system has
// none beyond the environment's variables.
std::string DefaultLocaleName();

// The characters of an 8-bit code page: decoded[b] is the character of byte
// b (U+FFFD when none), and roundTrip[b] tells whether encoding decoded[b]
// gives back b exactly (no best-fit look-alike). False with message set when
// the name is unknown or the code page is not 8-bit.
struct CodePageChars {
    std::array<char32_t, 256> decoded{};
    std::array<bool, 256> roundTrip{};
};
bool LoadCodePage(const std::string& name, CodePageChars& chars, std::string& message);

// Simple case folding of one character, as the INI names compare.
char32_t FoldCase(char32_t c);

// The first occurrence of needle in haystack, or nullptr.
const char* FindBytes(const char* haystack, std::size_t n, const char* needle, std::size_t m);

} // namespace hb::platform
