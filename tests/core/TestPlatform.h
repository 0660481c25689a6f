#pragma once

// What the core tests need from the system, for POSIX and for Windows: a
// fresh temporary folder, environment variables, and the system's reasons
// that the error messages quote.

#include "base/Errors.h"
#include "base/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_platform {

// A new, empty folder under the system's temporary folder.
inline std::filesystem::path MakeTempFolder(const std::string& prefix)
{
#ifdef _WIN32
    std::random_device seed;
    std::mt19937_64 random(seed() ^ hb::platform::ProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random() % 1000000000));
        std::error_code error;
        if (std::filesystem::create_directory(path, error))
            return path;
    }
    throw std::runtime_error("cannot create a temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
#endif
}

// Sets (or with nullptr removes) an environment variable.
inline void SetEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

// True when file permissions do not bind this process (root); Windows has
// no permission bits that the tests could set.
inline bool PermissionsDoNotBind()
{
#ifdef _WIN32
    return true;
#else
    return ::geteuid() == 0;
#endif
}

// System error codes for the test seam of SafeWriteFile, and the reasons that
// the messages quote.
#ifdef _WIN32
inline constexpr int kNoSpace = 112;    // ERROR_DISK_FULL
inline constexpr int kIoError = 29;     // ERROR_WRITE_FAULT
inline constexpr int kAccessDenied = 5; // ERROR_ACCESS_DENIED
inline std::string MissingFileReason()
{
    return hb::SystemReason(2);
} // ERROR_FILE_NOT_FOUND
inline std::string MissingFolderReason()
{
    return hb::SystemReason(3);
} // ERROR_PATH_NOT_FOUND
#else
inline constexpr int kNoSpace = ENOSPC;
inline constexpr int kIoError = EIO;
inline constexpr int kAccessDenied = EACCES;
inline std::string MissingFileReason()
{
    return "No such file or directory";
}
inline std::string MissingFolderReason()
{
    return "No such file or directory";
}
#endif
inline std::string NoSpaceReason()
{
    return hb::SystemReason(kNoSpace);
}
inline std::string IoErrorReason()
{
    return hb::SystemReason(kIoError);
}
inline std::string AccessDeniedReason()
{
    return hb::SystemReason(kAccessDenied);
}
inline std::string IsFolderReason()
{
    return hb::SystemReason(hb::platform::kIsDirectory);
}

#ifndef _WIN32
// Runs write in a child process as the unprivileged user 65534 when the
// tests run as root (root may write anywhere). The child's exit status: 0
// when write threw FileCreateError with exactly the expected message, 1 when
// it threw nothing, 2 for another message, 3 when the user could not be
// changed, 4 for any other exception; -1 when the child did not exit.
inline int FileCreateErrorAsAnotherUser(const std::function<void()>& write, const std::string& expected)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        try {
            write();
            _exit(1);
        } catch (const hb::FileCreateError& e) {
            _exit(e.what() == expected ? 0 : 2);
        } catch (...) {
            _exit(4);
        }
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
#endif

} // namespace testing_platform
