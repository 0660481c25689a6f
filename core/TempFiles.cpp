/*
 * Names the temporary files written beside a target, and deletes those whose process has ended. A
 * name is built from the target's own name, the machine, the process id and the caller's counter.
 * The sweep takes these parts off again from the right, so the layout must change in both places
 * together. A file goes only when its process is known to be gone from this machine; any doubt
 * leaves it in place.
 */
#include "TempFiles.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace hb {

namespace {

namespace fs = std::filesystem;

using ProcessId = unsigned long long;

ProcessId CurrentProcess()
{
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<ProcessId>(::getpid());
#endif
}

// The machine's name without '/' or '\', which cannot stand in a file name.
const std::string& HostName()
{
    static const std::string name = [] {
        std::string host;
#ifdef _WIN32
        char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = sizeof buffer;
        if (::GetComputerNameA(buffer, &size))
            host.assign(buffer, size);
#else
        char buffer[256] = {};
        // One byte less than the buffer, so that a name cut short still ends in a zero.
        if (::gethostname(buffer, sizeof buffer - 1) == 0)
            host = buffer;
#endif
        for (char& c : host)
            if (c == '/' || c == '\\')
                c = '_';
        return host.empty() ? std::string("localhost") : host;
    }();
    return name;
}

bool ProcessIsGone(ProcessId pid)
{
#ifdef _WIN32
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Windows gives this error for an id that no process has; any other, such as denied access,
    // counts as still running.
    if (!process)
        return ::GetLastError() == ERROR_INVALID_PARAMETER;
    const bool exited = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return exited;
#else
    // To kill(), 0 means the caller's own process group, and a larger value could turn negative in
    // the cast and address a group too.
    if (pid == 0 || pid > static_cast<ProcessId>(INT32_MAX))
        return false;
    // Signal 0 sends nothing and only checks. EPERM means the process exists under another user,
    // so only ESRCH counts.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

// The whole text must be digits that fit: "", "12a" and an overflowing number give nullopt.
std::optional<ProcessId> Number(std::string_view digits)
{
    ProcessId value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::string Prefix(const fs::path& target)
{
    std::string prefix(1, '.');
    prefix.append(target.filename().string()).append(".tmp-");
    return prefix;
}

} // namespace

std::string TemporaryPathFor(const std::string& target, unsigned long long counter)
{
    const fs::path path(target);
    return (path.parent_path() / (Prefix(path) + HostName() + "-" + std::to_string(CurrentProcess()) + "-" +
                                  std::to_string(counter)))
        .string();
}

int RemoveStaleTemporaries(const std::string& target)
{
    const fs::path path(target);
    const std::string prefix = Prefix(path);
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    int removed = 0;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        // From the end: the counter, the process, then the machine (which
        // may hold '-' itself) or nothing in the earlier form.
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        // For "my-pc-41-7" the counter is 7, front is "my-pc-41", the process is 41 and the
        // machine "my-pc".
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
        // A process id means nothing on another machine that shares the folder.
        if (pidDash != std::string_view::npos && front.substr(0, pidDash) != HostName())
            continue;
        // This process's own files may belong to a write still under way in another thread.
        if (*pid == CurrentProcess() || !ProcessIsGone(*pid))
            continue;
        std::error_code ignored;
        // symlink_status does not follow links, so a link or folder with a matching name stays.
        if (it->symlink_status(ignored).type() == fs::file_type::regular && fs::remove(it->path(), ignored))
            ++removed;
    }
    return removed;
}

} // namespace hb
