/*
 * Moves the auto-update file list between numbered INI keys and a plain vector, and answers small
 * questions for the dialogs around it. Reading closes gaps in the numbering, and storing writes
 * the entries back under consecutive keys, so a read followed by a store renumbers the list.
 * Adding and choosing the next row work on values alone and never touch the INI file. The volume
 * filter is independent of the list and decides from the file system type and device name.
 */
#include "config/AutoUpdateList.h"

#include "base/Errors.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "text/Collation.h"

#include <algorithm>
#include <array>

namespace hb {

std::vector<std::string> ReadAutoUpdateFileList(const IniFile& ini)
{
    std::vector<std::string> entries;
    for (int i = 0; i < settings::kAutoUpdateFileLimit; ++i) {
        const std::string key = settings::AutoUpdateFileKey(i);
        // Existence is tested separately so that a key with an empty value still counts as an
        // entry, while a missing key does not.
        if (ini.valueExists(settings::kAutoUpdateFiles, key))
            entries.push_back(ini.readString(settings::kAutoUpdateFiles, key, ""));
    }
    return entries;
}

void StoreAutoUpdateFileList(IniFile& ini, const std::vector<std::string>& entries)
{
    const char* section = settings::kAutoUpdateFiles;
    for (int i = 0; i < settings::kAutoUpdateFileLimit; ++i) {
        const std::string key = settings::AutoUpdateFileKey(i);
        // The try block sits inside the loop, so one failing key does not keep the later ones from
        // being stored.
        try {
            const bool present = ini.valueExists(section, key);
            if (static_cast<std::size_t>(i) < entries.size()) {
                // Every write rewrites the whole file, so keys that already
                // hold their entry are left alone.
                if (!present || ini.readString(section, key, "") != entries[i])
                    ini.writeString(section, key, entries[i]);
                continue;
            }
            if (present)
                ini.deleteKey(section, key);
        } catch (const Error&) {
            // Removal can fail for the same reason as the write, so it has its own handler; an
            // exception escaping here would end the loop.
            try {
                ini.deleteKey(section, key);
            } catch (const Error&) {
            }
        }
    }
}

std::vector<std::string> AddToAutoUpdateList(std::vector<std::string> entries,
                                             const std::optional<std::string>& added,
                                             const Collator& collator)
{
    if (added)
        entries.push_back(*added);
    // A stable sort keeps equal entries in list order, so dropping all but
    // the first of each run is what inserting them one by one would give.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::string& a, const std::string& b) { return collator.less(a, b); });
    // unique compares neighbours only and therefore depends on the sort above. It also needs less
    // and equal to agree on which entries are the same.
    entries.erase(
        std::unique(entries.begin(), entries.end(),
                    [&](const std::string& a, const std::string& b) { return collator.equal(a, b); }),
        entries.end());
    return entries;
}

std::optional<std::size_t> RowAfterRemoval(std::size_t removedRow, std::size_t countAfter)
{
    // Without this check, countAfter - 1 would wrap around to the largest size_t.
    if (countAfter == 0)
        return std::nullopt;
    // With 4 entries left, removing row 1 selects row 1 again, and removing row 4 selects row 3,
    // the new last one.
    return std::min(removedRow, countAfter - 1);
}

bool IsOfferedVolume(std::string_view fileSystemType, std::string_view device)
{
    static constexpr std::array<std::string_view, 12> network = {"nfs",   "nfs4",       "cifs",      "smb3",
                                                                 "smbfs", "fuse.sshfs", "sshfs",     "9p",
                                                                 "afs",   "ceph",       "glusterfs", "davfs"};
    static constexpr std::array<std::string_view, 3> optical = {"iso9660", "udf", "cd9660"};
    // Network mounts are recognised by type because their device is usually a server name or
    // share, which the /dev/ test below would reject.
    for (std::string_view type : network)
        if (fileSystemType == type)
            return true;
    // Checked before the device test, so a disc image mounted through a loop device is still
    // offered.
    for (std::string_view type : optical)
        if (fileSystemType == type)
            return true;
    // Loop devices carry snap packages and other read-only images, not user data.
    return device.starts_with("/dev/") && !device.starts_with("/dev/loop") && fileSystemType != "squashfs";
}

} // namespace hb
