#pragma once

#include <stdexcept>
#include <string>

namespace hb {

// Every failure the core reports is an Error whose what() is the user-facing
// message in UTF-8, exactly as the standard error box shows it (before the
// box adds its full stop).
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "Cannot open file "<path>". <reason>"
class FileOpenError : public Error {
  public:
    FileOpenError(const std::string& path, const std::string& reason);
};

// "Cannot create file "<path>". <reason>"
class FileCreateError : public Error {
  public:
    FileCreateError(const std::string& path, const std::string& reason);
};

// "Invalid level (<L>) for item "<text>""
class InvalidLevelError : public Error {
  public:
    InvalidLevelError(long long level, const std::string& text);
};

// "Unable to write to <path>"
class IniWriteError : public Error {
  public:
    explicit IniWriteError(const std::string& path);
};

// The reason given for a FIFO, a device or a socket where a file is expected.
inline constexpr const char* kNotRegularFileReason = "Not a regular file";
// The reasons given for a file that is not replaced: marked read-only, or
// held open by another program that does not let it be replaced.
inline constexpr const char* kReadOnlyReason = "The file is read-only";
inline constexpr const char* kInUseReason = "The file is in use by another program";

// The reasons given for a database file that a write would destroy.
inline constexpr const char* kHoldsNulReason =
    "The file holds a NUL byte: it is not a database, or a damaged one";
inline constexpr const char* kNoRecordsReason = "No record could be read from the file: it is not a database";

// The system's text for an error code (errno on POSIX, GetLastError() on
// Windows), as the "reason" of the messages above.
std::string SystemReason(int errorNumber);

} // namespace hb
