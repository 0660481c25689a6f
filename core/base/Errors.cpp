/*
 * Composes each error's full message in its constructor, so that throwing code passes only the
 * parts, such as path and reason. SystemReason supplies the reason for a system error code, taking
 * its text from the platform back end.
 */
#include "base/Errors.h"

#include "base/Platform.h"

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

std::string SystemReason(int errorNumber)
{
    return platform::ErrorText(errorNumber);
}

} // namespace hb
