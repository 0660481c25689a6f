#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hb {

class Collator;
class IniFile;

// The auto-update file list as stored in settings.ini: keys file0..file99 of
// [autoupdatefiles], read in key order with missing indices passed over.
std::vector<std::string> ReadAutoUpdateFileList(const IniFile& ini);

// Stores the first 100 entries under consecutive keys from file0 and removes
// every other key of the range. A key that cannot be written is removed
// instead where possible; nothing is reported and nothing is thrown.
void StoreAutoUpdateFileList(IniFile& ini, const std::vector<std::string>& entries);

// The list after Add: sorted by the collation, each entry once (the first of
// equal entries wins), with 'added' taken in unless an equal entry is there.
std::vector<std::string> AddToAutoUpdateList(std::vector<std::string> entries,
                                             const std::optional<std::string>& added,
                                             const Collator& collator);

// The row to select once 'removedRow' is gone from a list that now holds
// 'countAfter' entries: the entry that moved into its place, else the last;
// nullopt when the list is empty.
std::optional<std::size_t> RowAfterRemoval(std::size_t removedRow, std::size_t countAfter);

// Whether a mounted volume belongs in the drive box: disks, optical media
// and network shares, not the kernel's pseudo file systems.
bool IsOfferedVolume(std::string_view fileSystemType, std::string_view device);

} // namespace hb
