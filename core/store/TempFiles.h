#pragma once

#include <string>

namespace hb {

// Temporary files of a file being replaced: "<folder>/.<name>.tmp-<host>-<pid>-<n>",
// named after the machine and the process that writes them, so that a later
// writer can tell the leftovers of a writer that is gone (killed, crashed)
// from the files of one still at work.
std::string TemporaryPathFor(const std::string& target, unsigned long long counter);

// Removes the temporary files of target whose writer is gone: this machine's
// by a process that no longer runs, and those of the earlier form
// ".<name>.tmp-<pid>-<n>" whose process no longer runs. Files of a running
// process, of another machine (a shared folder) or of any other file are left
// alone. Failures are ignored: the write has already succeeded. Returns how
// many files were removed.
int RemoveStaleTemporaries(const std::string& target);

} // namespace hb
