/*
 * Fills a stamp from a single platform::Stat call; a path reported as missing keeps the default
 * fields, so stamps of two absent files compare equal.
 */
#include "store/FileStamp.h"

#include "base/Platform.h"

namespace hb {

FileStamp FileStamp::Of(const std::string& path)
{
    FileStamp stamp;
    const platform::FileInfo info = platform::Stat(path);
    if (info.kind == platform::FileKind::Missing)
        return stamp;
    stamp.exists = true;
    stamp.device = info.stamp.device;
    stamp.file = info.stamp.inode;
    stamp.size = info.stamp.size;
    stamp.modifiedNanoseconds = info.stamp.modifiedNanoseconds;
    return stamp;
}

} // namespace hb
