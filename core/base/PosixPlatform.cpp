// The POSIX back end of the platform layer: files and the process.
#include "base/Platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hb::platform {

const int kIsDirectory = EISDIR;
const int kNotRegularFile = ENODEV;
const int kNoSpace = ENOSPC;
const int kFileExists = EEXIST;
const int kFolderNotFound = ENOENT;
const int kNotAFolder = ENOTDIR;
const int kAccessDenied = EACCES;
const int kInUse = 0; // replacing a file that is open is no failure here

namespace {

// strerror_r comes in two forms: the GNU one may return a static string
// instead of filling buf, the POSIX one returns a status.
[[maybe_unused]] const char* ReasonText(const char* result, const char*)
{
    return result;
}
[[maybe_unused]] const char* ReasonText(int result, const char* buf)
{
    return result == 0 ? buf : "Unknown error";
}

FileStamp StampOf(const struct stat& st)
{
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
    stamp.modifiedNanoseconds =
        static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    stamp.modifiedNanoseconds =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return stamp;
}

int Fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

} // namespace

std::string ErrorText(int code)
{
    char buf[256] = {};
    return ReasonText(strerror_r(code, buf, sizeof buf), buf);
}

FileInfo Stat(const std::string& path)
{
    FileInfo info;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        info.error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        return info;
    }
    info.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
                : S_ISDIR(st.st_mode) ? FileKind::Directory
                                      : FileKind::Other;
    info.stamp = StampOf(st);
    info.mode = static_cast<std::uint32_t>(st.st_mode);
    info.owner = static_cast<std::uint32_t>(st.st_uid);
    info.group = static_cast<std::uint32_t>(st.st_gid);
    if (info.kind == FileKind::Regular) {
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            info.writeError = errno;
        else if ((st.st_mode & 0222) == 0)
            info.writeError = EACCES;
        info.writable = info.writeError == 0;
        info.readOnly = (st.st_mode & 0222) == 0;
    }
    return info;
}

File::~File()
{
    int ignored = 0;
    close(ignored);
}

File::File(File&& other) noexcept : handle_(other.handle_), stamp_(other.stamp_)
{
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        int ignored = 0;
        close(ignored);
        handle_ = other.handle_;
        stamp_ = other.stamp_;
        other.handle_ = -1;
    }
    return *this;
}

File File::OpenForReading(const std::string& path, int& error)
{
    File file;
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return file;
    }
    file.handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = ENODEV;
    else {
        file.stamp_ = StampOf(st);
        return file;
    }
    int ignored = 0;
    file.close(ignored);
    return file;
}

File File::CreateNew(const std::string& path, int& error)
{
    File file;
    // 0666 lets the umask decide a new file's permissions, as for any created file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        error = errno;
    else
        file.handle_ = fd;
    return file;
}

bool File::isOpen() const
{
    return handle_ >= 0;
}

std::ptrdiff_t File::read(char* buffer, std::size_t n, int& error)
{
    for (;;) {
        const ssize_t got = ::read(Fd(handle_), buffer, n);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

bool File::seek(std::uint64_t offset, int& error)
{
    if (::lseek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0)
        return true;
    error = errno;
    return false;
}

std::ptrdiff_t File::write(const char* bytes, std::size_t n, int& error)
{
    for (;;) {
        const ssize_t done = ::write(Fd(handle_), bytes, n);
        if (done >= 0)
            return done;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

bool File::flush(int& error)
{
    if (::fsync(Fd(handle_)) == 0)
        return true;
    error = errno;
    return false;
}

bool File::copyAccess(const FileInfo& from, int& error)
{
    if (::fchmod(Fd(handle_), static_cast<mode_t>(from.mode & 07777)) != 0) {
        error = errno;
        return false;
    }
    // Only a privileged process can give the file back to another owner;
    // when it cannot, the file simply becomes the writer's, as on any save.
    if (from.owner != ::geteuid() || from.group != ::getegid()) {
        if (::fchown(Fd(handle_), static_cast<uid_t>(from.owner), static_cast<gid_t>(from.group)) != 0) {
        }
    }
    return true;
}

bool File::close(int& error)
{
    if (handle_ < 0)
        return true;
    const int fd = Fd(handle_);
    handle_ = -1;
    if (::close(fd) == 0)
        return true;
    error = errno;
    return false;
}

bool RenameOver(const std::string& from, const std::string& to, int& error)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = errno;
    return false;
}

void RemoveFile(const std::string& path)
{
    ::unlink(path.c_str());
}

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string ResolveLinks(const std::string& path)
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

std::string CanonicalPath(const std::string& path)
{
    const std::string resolved = ResolveLinks(path);
    const auto slash = resolved.find_last_of('/');
    const std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return resolved;
    char* real = ::realpath(FolderOf(resolved).c_str(), nullptr);
    if (!real)
        return resolved;
    std::string canonical(real);
    std::free(real);
    if (canonical.back() != '/')
        canonical.push_back('/');
    return canonical + name;
}

std::size_t LastSeparator(std::string_view path)
{
    return path.find_last_of('/');
}

std::string FolderOf(const std::string& path)
{
    const auto slash = LastSeparator(path);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::filesystem::path FsPath(std::string_view utf8)
{
    return std::filesystem::path(utf8);
}

std::string Utf8Path(const std::filesystem::path& path)
{
    return path.string();
}

std::string ExecutableFolder()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return exe.parent_path().string();
    return std::filesystem::current_path(error).string();
}

unsigned long ProcessId()
{
    return static_cast<unsigned long>(::getpid());
}

std::string HostName()
{
    char buffer[256] = {};
    std::string host;
    if (::gethostname(buffer, sizeof buffer - 1) == 0)
        host = buffer;
    for (char& c : host)
        if (c == '/' || c == '\\')
            c = '_';
    return host.empty() ? std::string("localhost") : host;
}

bool ProcessIsGone(unsigned long long id)
{
    if (id == 0 || id > static_cast<unsigned long long>(INT32_MAX))
        return false;
    return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

LockResult TryLockFile(const std::string& path, std::intptr_t& handle, int& error)
{
    for (;;) {
        // Created by this call, the file is removed again when no lock comes
        // of it: nothing is left where nothing was there before.
        bool created = true;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            // Another user's file (left by a killed run, say) can be locked
            // for reading alone: flock needs no write access.
            if (fd < 0 && (errno == EACCES || errno == EPERM))
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 && errno == ENOENT)
                continue; // removed by its holder meanwhile
        }
        if (fd < 0) {
            error = errno;
            return LockResult::Failed;
        }
        if (created) {
            // Other users of a shared folder's group must be able to lock it too.
            struct stat folder {
            }, own{};
            if (::stat(FolderOf(path).c_str(), &folder) == 0 && (folder.st_mode & S_IWGRP) &&
                ::fstat(fd, &own) == 0)
                ::fchmod(fd, (own.st_mode & 07777) | S_IRGRP | S_IWGRP);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            if (error == EWOULDBLOCK || error == EINTR) {
                ::close(fd); // another writer opened it meanwhile and holds it
                return LockResult::Busy;
            }
            if (created)
                ::unlink(path.c_str());
            ::close(fd);
            if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS)
                return LockResult::Unsupported;
            return LockResult::Failed;
        }
        // The holder before us removes the file on release; a lock taken on
        // a file that is no longer at the path excludes nobody, so try anew.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            handle = fd;
            return LockResult::Taken;
        }
        ::close(fd);
    }
}

void UnlockFile(const std::string& path, std::intptr_t handle)
{
    // Removed while still locked, so that nobody takes a lock on a file
    // that is about to vanish without seeing that it did.
    ::unlink(path.c_str());
    ::close(static_cast<int>(handle));
}

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

std::vector<std::string> ProgramArguments(int argc, char* argv[])
{
    return std::vector<std::string>(argv, argv + argc);
}

std::string DefaultCodePageName()
{
    // POSIX has no 8-bit system code page; the users' files are Cyrillic.
    return "windows-1251";
}

std::string DefaultLocaleName()
{
    return {}; // the environment's variables decide
}

const char* FindBytes(const char* haystack, std::size_t n, const char* needle, std::size_t m)
{
#if defined(__GLIBC__) || defined(__APPLE__)
    return static_cast<const char*>(::memmem(haystack, n, needle, m));
#else
    const std::string_view h(haystack, n);
    const auto at = h.find(std::string_view(needle, m));
    return at == std::string_view::npos ? nullptr : haystack + at;
#endif
}

} // namespace hb::platform
