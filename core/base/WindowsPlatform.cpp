// The Windows back end of the platform layer: files and the process, through
// the wide (UTF-16) interfaces, in binary always.
#include "base/Platform.h"

#include "base/Utf.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace hb::platform {

const int kIsDirectory = 336; // ERROR_DIRECTORY_NOT_SUPPORTED, missing from MinGW's headers
const int kNotRegularFile = ERROR_NOT_SUPPORTED;
const int kNoSpace = ERROR_DISK_FULL;
const int kFileExists = ERROR_FILE_EXISTS;
const int kFolderNotFound = ERROR_PATH_NOT_FOUND;
const int kNotAFolder = ERROR_DIRECTORY;
const int kAccessDenied = ERROR_ACCESS_DENIED;
const int kInUse = ERROR_SHARING_VIOLATION;

namespace {

std::wstring Wide(std::string_view utf8)
{
    const std::u16string units = utf::Utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string Narrow(const wchar_t* text, std::size_t length)
{
    return utf::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

std::string Narrow(const std::wstring& text)
{
    return Narrow(text.data(), text.size());
}

constexpr std::wstring_view kVerbatim = L"\\\\?\\";
constexpr std::wstring_view kVerbatimUnc = L"\\\\?\\UNC\\";

// The absolute form of a path as the system completes it: "." and ".."
// resolved, '/' made '\'. Empty when the system cannot.
std::wstring FullPath(const std::wstring& path)
{
    std::wstring full(std::max<std::size_t>(path.size() + MAX_PATH, 64), L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return {};
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length + 1);
    }
}

// A path for the wide file functions. A drive or network path is made
// absolute and given the "\\?\" prefix, which lifts the limit of 260
// characters; the system no longer rewrites such a path, so it is completed
// here first. Devices ("NUL") and prefixed paths go as they are.
std::wstring FilePath(std::string_view utf8)
{
    std::wstring wide = Wide(utf8);
    if (wide.empty() || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\"))
        return wide;
    const std::wstring full = FullPath(wide);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return std::wstring(kVerbatim) + full;
    if (full.size() > 2 && full.starts_with(L"\\\\") && full[2] != L'?' && full[2] != L'.')
        return std::wstring(kVerbatimUnc) + full.substr(2);
    return wide;
}

// A path as the user writes it: without the prefix that FilePath adds.
std::wstring WithoutVerbatim(std::wstring path)
{
    if (path.starts_with(kVerbatimUnc))
        return L"\\\\" + path.substr(kVerbatimUnc.size());
    if (path.starts_with(kVerbatim))
        return path.substr(kVerbatim.size());
    return path;
}

// The path of the file or folder that path names, as the system keeps it:
// links followed, long names, the stored letter case. Empty when it cannot
// be opened.
std::wstring FinalPath(const std::wstring& path)
{
    // No access right asked for, every sharing allowed: a file held open
    // exclusively still tells its name; backup semantics open folders.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            handle, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            final.clear();
            break;
        }
        if (length < final.size()) {
            final.resize(length);
            break;
        }
        final.resize(length + 1);
    }
    ::CloseHandle(handle);
    return WithoutVerbatim(std::move(final));
}

HANDLE H(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

constexpr std::intptr_t kClosed = -1; // INVALID_HANDLE_VALUE

int LastError()
{
    return static_cast<int>(::GetLastError());
}

std::int64_t Nanoseconds(const FILETIME& time)
{
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks) * 100; // 100 ns since 1601
}

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    FileStamp stamp;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modifiedNanoseconds = Nanoseconds(info.ftLastWriteTime);
    return stamp;
}

bool IsMissing(int error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_BAD_NETPATH || error == ERROR_DIRECTORY;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// True when another program holds the file open without letting it be
// deleted (or replaced).
bool HeldOpen(const std::wstring& path)
{
    const HANDLE handle =
        ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(handle);
    return false;
}

} // namespace

std::string ErrorText(int code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer)
        return "System error " + std::to_string(code);
    std::string text = Narrow(buffer, length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

FileInfo Stat(const std::string& path)
{
    FileInfo info;
    const std::wstring wide = FilePath(path);
    // Backup semantics open folders too; no access right is asked for, so a
    // file that another process holds open exclusively can still be looked at.
    const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int error = LastError();
        info.error = IsMissing(error) ? 0 : error;
        if (error == ERROR_SHARING_VIOLATION) { // a paging file and the like
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
                info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory
                                                                               : FileKind::Regular;
                info.readOnly =
                    info.kind == FileKind::Regular && (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
                info.writable = !info.readOnly;
                info.writeError = info.readOnly ? ERROR_ACCESS_DENIED : 0;
                info.error = 0;
                info.stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
                info.stamp.modifiedNanoseconds = Nanoseconds(data.ftLastWriteTime);
            }
        }
        return info;
    }
    BY_HANDLE_FILE_INFORMATION data;
    if (!::GetFileInformationByHandle(handle, &data)) {
        info.error = LastError();
        ::CloseHandle(handle);
        return info;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        info.kind = FileKind::Directory;
    else if (::GetFileType(handle) != FILE_TYPE_DISK)
        info.kind = FileKind::Other;
    else
        info.kind = FileKind::Regular;
    info.readOnly = info.kind == FileKind::Regular && (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    info.writable = !info.readOnly;
    info.writeError = info.readOnly ? ERROR_ACCESS_DENIED : 0;
    info.stamp = StampOf(data);
    ::CloseHandle(handle);
    return info;
}

File::~File()
{
    int ignored = 0;
    close(ignored);
}

File::File(File&& other) noexcept : handle_(other.handle_), stamp_(other.stamp_)
{
    other.handle_ = kClosed;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        int ignored = 0;
        close(ignored);
        handle_ = other.handle_;
        stamp_ = other.stamp_;
        other.handle_ = kClosed;
    }
    return *this;
}

File File::OpenForReading(const std::string& path, int& error)
{
    File file;
    const std::wstring wide = FilePath(path);
    // Others may go on writing, renaming or deleting: a server keeps its log
    // open for writing all the time.
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        if (error == ERROR_ACCESS_DENIED && IsFolder(wide))
            error = kIsDirectory;
        return file;
    }
    file.handle_ = reinterpret_cast<std::intptr_t>(handle);
    BY_HANDLE_FILE_INFORMATION data;
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        error = kNotRegularFile;
    else if (!::GetFileInformationByHandle(handle, &data))
        error = LastError();
    else {
        file.stamp_ = StampOf(data);
        return file;
    }
    int ignored = 0;
    file.close(ignored);
    return file;
}

File File::CreateNew(const std::string& path, int& error)
{
    File file;
    const HANDLE handle = ::CreateFileW(FilePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        error = LastError();
    else
        file.handle_ = reinterpret_cast<std::intptr_t>(handle);
    return file;
}

bool File::isOpen() const
{
    return handle_ != kClosed;
}

std::ptrdiff_t File::read(char* buffer, std::size_t n, int& error)
{
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
    if (!::ReadFile(H(handle_), buffer, want, &got, nullptr)) {
        error = LastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return 0;
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

bool File::seek(std::uint64_t offset, int& error)
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (::SetFilePointerEx(H(handle_), position, nullptr, FILE_BEGIN))
        return true;
    error = LastError();
    return false;
}

std::ptrdiff_t File::write(const char* bytes, std::size_t n, int& error)
{
    DWORD done = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
    if (!::WriteFile(H(handle_), bytes, want, &done, nullptr)) {
        error = LastError();
        return -1;
    }
    return static_cast<std::ptrdiff_t>(done);
}

bool File::flush(int& error)
{
    if (::FlushFileBuffers(H(handle_)))
        return true;
    error = LastError();
    return false;
}

bool File::copyAccess(const FileInfo&, int&)
{
    // A file created in the target's folder inherits that folder's access
    // rules, as the file it replaces did.
    return true;
}

bool File::close(int& error)
{
    if (handle_ == kClosed)
        return true;
    const HANDLE handle = H(handle_);
    handle_ = kClosed;
    if (::CloseHandle(handle))
        return true;
    error = LastError();
    return false;
}

bool RenameOver(const std::string& from, const std::string& to, int& error)
{
    const std::wstring wideFrom = FilePath(from), wideTo = FilePath(to);
    // A reader that did not share deletion (an editor, a virus scanner) holds
    // the target for a moment: wait a little for it, then give up.
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        error = LastError();
        const bool held =
            error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!held || IsFolder(wideTo))
            return false;
        if (attempt == 4) {
            // "Access denied" also stands for a file that is open: say which.
            if (HeldOpen(wideTo))
                error = kInUse;
            return false;
        }
        ::Sleep(50u << attempt);
    }
}

void RemoveFile(const std::string& path)
{
    ::DeleteFileW(FilePath(path).c_str());
}

void SyncFolder(const std::string&)
{
    // MOVEFILE_WRITE_THROUGH has already made the new name durable.
}

std::string ResolveLinks(const std::string& path)
{
    return path;
}

std::string CanonicalPath(const std::string& path)
{
    const std::wstring wide = FilePath(path);
    if (const std::wstring final = FinalPath(wide); !final.empty())
        return Narrow(final);
    // Not there yet: the folder's final path and the name as written.
    const std::wstring full = WithoutVerbatim(wide);
    const auto slash = full.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == full.size())
        return path;
    std::wstring folder = full.substr(0, slash);
    if (folder.size() == 2 && folder[1] == L':')
        folder.push_back(L'\\'); // a drive's root
    const std::wstring finalFolder = FinalPath(FilePath(Narrow(folder)));
    if (finalFolder.empty())
        return path;
    std::wstring canonical = finalFolder;
    if (canonical.back() != L'\\')
        canonical.push_back(L'\\');
    return Narrow(canonical + full.substr(slash + 1));
}

std::size_t LastSeparator(std::string_view path)
{
    return path.find_last_of("/\\");
}

std::string FolderOf(const std::string& path)
{
    const auto slash = LastSeparator(path);
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    if (slash == 0 || (slash == 2 && path[1] == ':'))
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::filesystem::path FsPath(std::string_view utf8)
{
    // Without the "\\?\" form: the standard library's folder listing takes
    // such a path for another (it completes it as a relative one).
    return std::filesystem::path(Wide(utf8));
}

std::string Utf8Path(const std::filesystem::path& path)
{
    const std::wstring& wide = path.native();
    return Narrow(wide.data(), wide.size());
}

std::string ExecutableFolder()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            break;
        if (length < buffer.size()) {
            buffer.resize(length);
            const auto slash = buffer.find_last_of(L"\\/");
            return Narrow(buffer.data(), slash == std::wstring::npos ? 0 : slash);
        }
        buffer.resize(buffer.size() * 2);
    }
    std::error_code error;
    return Utf8Path(std::filesystem::current_path(error));
}

unsigned long ProcessId()
{
    return ::GetCurrentProcessId();
}

std::string HostName()
{
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    std::string host;
    if (::GetComputerNameW(buffer, &size))
        host = Narrow(buffer, size);
    for (char& c : host)
        if (c == '/' || c == '\\')
            c = '_';
    return host.empty() ? std::string("localhost") : host;
}

bool ProcessIsGone(unsigned long long id)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process)
        return ::GetLastError() == ERROR_INVALID_PARAMETER;
    const bool exited = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return exited;
}

LockResult TryLockFile(const std::string& path, std::intptr_t& handle, int& error)
{
    // Every writer opens the file shared and takes a byte-range lock on it;
    // the lock, not the open, is what excludes.
    HANDLE file = ::CreateFileW(FilePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = LastError();
        return LockResult::Failed;
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        error = LastError();
        ::CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return LockResult::Busy;
        return LockResult::Failed;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    return LockResult::Taken;
}

void UnlockFile(const std::string&, std::intptr_t handle)
{
    // The file stays: another writer may hold it open already, and removing
    // it would not stop that writer from locking it.
    OVERLAPPED whole{};
    ::UnlockFileEx(H(handle), 0, 1, 0, &whole);
    ::CloseHandle(H(handle));
}

bool StandardErrorIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

// Text for a console goes through the console's own wide interface: a
// console shows bytes in its output code page (866 on a Russian system), not
// as UTF-8. The UTF-8 of the program is held until a character is whole.
class ConsoleBuffer : public std::streambuf {
  public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(buffer_, buffer_ + sizeof buffer_); }

  protected:
    int_type overflow(int_type c) override
    {
        if (!writeWhole())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return writeWhole() ? 0 : -1; }

  private:
    // Writes every whole character in the buffer and keeps the start of an
    // unfinished one.
    bool writeWhole()
    {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        std::size_t whole = size;
        for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
            const unsigned char c = static_cast<unsigned char>(buffer_[size - back]);
            if ((c & 0xC0) == 0x80)
                continue; // a continuation byte: look further back
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (length > back)
                whole = size - back;
            break;
        }
        bool ok = true;
        if (whole > 0) {
            const std::u16string text = utf::Utf8ToUtf16(std::string_view(buffer_, whole));
            const wchar_t* next = reinterpret_cast<const wchar_t*>(text.data());
            std::size_t left = text.size();
            while (left > 0) {
                DWORD written = 0;
                const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
                if (!::WriteConsoleW(console_, next, chunk, &written, nullptr) || written == 0) {
                    ok = false;
                    break;
                }
                next += written;
                left -= written;
            }
        }
        const std::size_t tail = size - whole;
        std::memmove(buffer_, buffer_ + whole, tail);
        setp(buffer_, buffer_ + sizeof buffer_);
        pbump(static_cast<int>(tail));
        return ok;
    }

    HANDLE console_;
    char buffer_[4096];
};

// The modes of the consoles before this program changed them.
struct ConsoleBefore {
    HANDLE handle = nullptr;
    DWORD mode = 0;
};
ConsoleBefore consoleBefore[2];

void RestoreConsoleModes()
{
    for (ConsoleBefore& before : consoleBefore)
        if (before.handle)
            ::SetConsoleMode(before.handle, before.mode);
}

BOOL WINAPI RestoreConsoleOnBreak(DWORD)
{
    RestoreConsoleModes();
    return FALSE; // the default handling ends the program
}

// Standard output and error that are consoles get the console's wide
// interface and obey ANSI sequences (the progress line's "erase to the end of
// the line") while the program runs. Output to a file or a pipe is not a
// console and gets the UTF-8 bytes as they are.
void SetUpConsoleOutput()
{
    struct Stream {
        DWORD id;
        std::ostream& stream;
        std::FILE* file;
    };
    const Stream streams[2] = {{STD_OUTPUT_HANDLE, std::cout, stdout}, {STD_ERROR_HANDLE, std::cerr, stderr}};
    bool changed = false;
    for (int i = 0; i < 2; ++i) {
        const HANDLE handle = ::GetStdHandle(streams[i].id);
        DWORD mode = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
            continue;
        std::fflush(streams[i].file);
        // Kept to the end: the streams are flushed after every destructor.
        streams[i].stream.rdbuf(new ConsoleBuffer(handle));
        if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
            ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            consoleBefore[i] = {handle, mode};
            changed = true;
        }
    }
    if (changed) {
        std::atexit(RestoreConsoleModes);
        ::SetConsoleCtrlHandler(RestoreConsoleOnBreak, TRUE);
    }
}

} // namespace

std::vector<std::string> ProgramArguments(int argc, char* argv[])
{
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    SetUpConsoleOutput();
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(Narrow(wide[i], std::wcslen(wide[i])));
    ::LocalFree(wide);
    return args;
}

std::string DefaultCodePageName()
{
    return "windows-" + std::to_string(::GetACP());
}

std::string DefaultLocaleName()
{
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    return length > 1 ? Narrow(name, static_cast<std::size_t>(length - 1)) : std::string();
}

const char* FindBytes(const char* haystack, std::size_t n, const char* needle, std::size_t m)
{
    const std::string_view h(haystack, n);
    const auto at = h.find(std::string_view(needle, m));
    return at == std::string_view::npos ? nullptr : haystack + at;
}

} // namespace hb::platform
