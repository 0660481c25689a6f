/*
 * Builds the names of temporary files and later takes the same names apart to decide which
 * leftovers to delete. Both directions share Prefix and HostName, so a change to the name's layout
 * has to be made in the builder and the parser together. A name that does not parse, or whose
 * process is not known to be gone, is skipped.
 */
#include "store/TempFiles.h"

#include "base/Platform.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace hb {

namespace {

namespace fs = std::filesystem;

using ProcessId = unsigned long long;

ProcessId CurrentProcess()
{
    return platform::ProcessId();
}

// The machine's name, looked up once.
const std::string& HostName()
{
    static const std::string name = platform::HostName();
    return name;
}

std::optional<ProcessId> Number(std::string_view digits)
{
    ProcessId value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be digits: "12a" stops short of the end and is refused, and a value too
    // large for ProcessId sets error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// ".<name>.tmp-" of the file at target (UTF-8).
std::string Prefix(const std::string& target)
{
    const auto slash = platform::LastSeparator(target);
    std::string prefix(1, '.');
    prefix.append(slash == std::string::npos ? target : target.substr(slash + 1)).append(".tmp-");
    return prefix;
}

} // namespace

std::string TemporaryPathFor(const std::string& target, unsigned long long counter)
{
    const auto slash = platform::LastSeparator(target);
    const std::string folderPrefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    return folderPrefix + Prefix(target) + HostName() + "-" + std::to_string(CurrentProcess()) + "-" +
           std::to_string(counter);
}

int RemoveStaleTemporaries(const std::string& target)
{
    const std::string prefix = Prefix(target);
    const fs::path folder = platform::FsPath(platform::FolderOf(target));
    std::error_code error;
    fs::directory_iterator it(folder, error);
    int removed = 0;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = platform::Utf8Path(it->path().filename());
        if (!name.starts_with(prefix))
            continue;
        // From the end: the counter, the process, then the machine (which
        // may hold '-' itself) or nothing in the earlier form.
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        // For "my-pc-412-7" the last dash splits off counter 7 and the one before it process 412,
        // which leaves the host "my-pc".
        const auto counterDash = rest.rfind('-');
        if (counterDash == std::string_view::npos || !Number(rest.substr(counterDash + 1)))
            continue;
        const std::string_view front = rest.substr(0, counterDash);
        const auto pidDash = front.rfind('-');
        const std::string_view pidText =
            pidDash == std::string_view::npos ? front : front.substr(pidDash + 1);
        const std::optional<ProcessId> pid = Number(pidText);
        if (!pid)
            continue;
        // A process id can only be looked up on its own machine, so names carrying another host
        // are skipped before the check below.
        if (pidDash != std::string_view::npos && front.substr(0, pidDash) != HostName())
            continue;
        // This process's own files may belong to a write still going on in another thread.
        if (*pid == CurrentProcess() || !platform::ProcessIsGone(*pid))
            continue;
        std::error_code ignored;
        // symlink_status does not follow links, so a symbolic link with a matching name stays.
        if (it->symlink_status(ignored).type() == fs::file_type::regular && fs::remove(it->path(), ignored))
            ++removed;
    }
    return removed;
}

} // namespace hb
