#include "Errors.h"

#include <cstring>

namespace hb {

FileOpenError::FileOpenError(const std::string& path, const std::string& reason)
    : Error("Cannot open file \"" + path + "\". " + reason)
{
}

FileCreateError::FileCreateError(const std::string& path, const std::string& reason)
    : Error("Cannot create file \"" + path + "\". " + reason)
{
}

InvalidLevelError::InvalidLevelError(long long level, const std::string& text)
    : Error("Invalid level (" + std::to_string(level) + ") for item \"" + text + "\"")
{
}

IniWriteError::IniWriteError(const std::string& path) : Error("Unable to write to " + path) {}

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
} // namespace

std::string SystemReason(int errorNumber)
{
    char buf[256] = {};
    return ReasonText(strerror_r(errorNumber, buf, sizeof buf), buf);
}

} // namespace hb
