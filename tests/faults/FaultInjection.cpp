// A library for LD_PRELOAD that makes chosen system calls of a program fail,
// for the shell tests of what the command-line tool does when the system
// lets it down. Set in the environment:
//   HASHBASE_FAULT=CALL:ERROR[:N]  CALL one of open, read, write, fsync,
//                                  rename, flock; ERROR an errno name (EIO,
//                                  ENOSPC, EDQUOT, EINTR, ENOLCK, ...) or
//                                  "short" (write: half the bytes, once);
//                                  N: only the Nth matching call (1 = the
//                                  first), else every one.
//   HASHBASE_FAULT_PATH=TEXT       only calls on files whose path holds TEXT.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The parsed setting. active is set last, so a missing or colon-less HASHBASE_FAULT leaves it
// false and Fails() lets each call through.
struct Fault {
    std::string call;
    int error = 0;
    bool shortWrite = false;
    long nth = 0; // 0: every call
    std::string path;
    bool active = false;
};

int ErrorNumber(const std::string& name)
{
    static const struct {
        const char* name;
        int value;
    } names[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EINTR", EINTR},
                 {"ENOLCK", ENOLCK}, {"EACCES", EACCES}, {"EROFS", EROFS},   {"EBADF", EBADF},
                 {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EPERM", EPERM},   {"EOPNOTSUPP", EOPNOTSUPP},
                 {"EMFILE", EMFILE}};
    for (const auto& n : names)
        if (name == n.name)
            return n.value;
    // An unlisted name still injects a fault, reported as EIO.
    return EIO;
}

const Fault& TheFault()
{
    // Parsed on first use and then kept, so a wrapper may run before this library's static
    // constructors, and later changes to the environment have no effect.
    static const Fault fault = [] {
        Fault f;
        const char* spec = std::getenv("HASHBASE_FAULT");
        if (!spec || !*spec)
            return f;
        std::string text = spec;
        const auto first = text.find(':');
        if (first == std::string::npos)
            return f;
        f.call = text.substr(0, first);
        std::string rest = text.substr(first + 1);
        const auto second = rest.find(':');
        // Without a second colon, second is npos and substr takes all of rest. "write:ENOSPC:3"
        // gives call "write", error "ENOSPC" and nth 3.
        const std::string error = rest.substr(0, second);
        // strtol gives 0 for text that is no number, which means every matching call.
        if (second != std::string::npos)
            f.nth = std::strtol(rest.c_str() + second + 1, nullptr, 10);
        f.shortWrite = error == "short";
        f.error = f.shortWrite ? 0 : ErrorNumber(error);
        if (const char* path = std::getenv("HASHBASE_FAULT_PATH"))
            f.path = path;
        f.active = true;
        return f;
    }();
    return fault;
}

// One count for the whole process, atomic because several threads may make matching calls at once.
std::atomic<long> matched{0};

// A plain substring test on the path as the caller passed it; a null path matches only when no
// filter is set.
bool PathMatches(const char* path)
{
    const Fault& f = TheFault();
    return f.path.empty() || (path && std::strstr(path, f.path.c_str()));
}

// A descriptor carries no path, so with a filter set its /proc link is read and the target is
// tested instead. If the link cannot be read, the call counts as no match and goes through.
bool FdMatches(int fd)
{
    if (TheFault().path.empty())
        return true;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    // readlink does not terminate its result; the size passed above leaves room for this byte.
    target[n] = '\0';
    return PathMatches(target);
}

// Whether this call fails; counts the calls that match.
bool Fails(const char* call, bool matches)
{
    const Fault& f = TheFault();
    if (!f.active || f.call != call || !matches)
        return false;
    // Only calls that passed the tests above are counted. With N = 2 the first match gets 1 and
    // goes through, the second gets 2 and fails, the third goes through again. The atomic
    // increment gives each thread its own number, so just one call can be the Nth.
    const long n = ++matched;
    return f.nth == 0 || n == f.nth;
}

template <class F> F Next(const char* name)
{
    // RTLD_NEXT searches the libraries after this one, so it finds the real function; an ordinary
    // lookup could return the wrapper itself and recurse without end.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The four open variants share the call name "open" and one count, so N runs across all of them. A
// path given to openat is tested as it stands, without the folder of dirfd.
int OpenWith(const char* name, int dirfd, const char* path, int flags, mode_t mode, bool at)
{
    if (Fails("open", PathMatches(path))) {
        errno = TheFault().error;
        return -1;
    }
    if (at) {
        using OpenAt = int (*)(int, const char*, int, ...);
        static const OpenAt real = Next<OpenAt>(name);
        return real(dirfd, path, flags, mode);
    }
    using Open = int (*)(const char*, int, ...);
    static const Open real = Next<Open>(name);
    return real(path, flags, mode);
}

mode_t ModeOf(int flags, va_list args)
{
    // Callers pass a mode only with these flags, and reading an absent argument is undefined.
    // O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared; otherwise a plain
    // folder open would look like one.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenWith("open", AT_FDCWD, path, flags, mode, false);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenWith("open64", AT_FDCWD, path, flags, mode, false);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenWith("openat", dirfd, path, flags, mode, true);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenWith("openat64", dirfd, path, flags, mode, true);
}

ssize_t read(int fd, void* buffer, size_t n)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = Next<Read>("read");
    // Standard input, output and error are left alone, and since the test comes first, calls on
    // them do not use up N.
    if (fd > 2 && Fails("read", FdMatches(fd))) {
        errno = TheFault().error;
        return -1;
    }
    return real(fd, buffer, n);
}

ssize_t write(int fd, const void* bytes, size_t n)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write real = Next<Write>("write");
    if (fd > 2 && Fails("write", FdMatches(fd))) {
        if (TheFault().shortWrite)
            return real(fd, bytes, n / 2);
        errno = TheFault().error;
        return -1;
    }
    return real(fd, bytes, n);
}

int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const Fsync real = Next<Fsync>("fsync");
    if (Fails("fsync", FdMatches(fd))) {
        errno = TheFault().error;
        return -1;
    }
    return real(fd);
}

int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const Rename real = Next<Rename>("rename");
    // A match on either name is enough, and a rename where both match still counts once.
    if (Fails("rename", PathMatches(from) || PathMatches(to))) {
        errno = TheFault().error;
        return -1;
    }
    return real(from, to);
}

int flock(int fd, int operation)
{
    using Flock = int (*)(int, int);
    static const Flock real = Next<Flock>("flock");
    // The operation is not looked at, so unlocking calls count towards N too. A failed call never
    // reaches the kernel and leaves the lock as it was.
    if (Fails("flock", FdMatches(fd))) {
        errno = TheFault().error;
        return -1;
    }
    return real(fd, operation);
}

} // extern "C"
