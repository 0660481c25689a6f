#pragma once

#include <cstdint>
#include <string>

namespace hb {

// What tells one state of a file from another without reading it: its
// identity (device and file number), size and modification time. A file
// replaced by a write gets a new identity; one changed in place a new size or
// time.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileStamp&) const = default;

    // The stamp of the file at path now (symbolic links followed); a stamp
    // with exists false when there is none.
    static FileStamp Of(const std::string& path);
};

} // namespace hb
