#pragma once

#include "config/IniFile.h"
#include "text/TextCodec.h"

#include <cstdint>
#include <string>
#include <string_view>

// The files beside the program and every key of settings.ini, each with its
// section, type and default named once. Reads and writes go through Read and
// Write below, so a key cannot be paired with another key's section or default.
namespace hb::settings {

inline constexpr const char* kFileName = "settings.ini";
inline constexpr const char* kNotesFileName = "notes.ini";

// A key whose missing or unreadable value reads as 'fallback'.
template <class T> struct Key {
    const char* section;
    const char* name;
    T fallback;
};
using IntegerKey = Key<std::int64_t>;
using BoolKey = Key<bool>;
using TextKey = Key<std::string_view>;

// A key whose default depends on where the program runs: every read names it.
struct PlacedTextKey {
    const char* section;
    const char* name;
};

//                                     section           key         default
// The main window's area, as written at closing.
inline constexpr IntegerKey kFormTop{"form", "top", 100};
inline constexpr IntegerKey kFormLeft{"form", "left", 100};
inline constexpr IntegerKey kFormWidth{"form", "width", 680};
inline constexpr IntegerKey kFormHeight{"form", "height", 460};

inline constexpr TextKey kOpenFile{"baseset", "openfile", ""};
inline constexpr BoolKey kHighlight{"baseset", "hl", false};
// The auto-update period: the text as typed, and the same value read as minutes.
inline constexpr TextKey kTimeoutText{"baseset", "timeout", "10"};
inline constexpr IntegerKey kTimeoutMinutes{"baseset", "timeout", 10};
inline constexpr BoolKey kUpdate{"baseset", "update", false};
// Default: kDefaultNewBaseName in the program's folder.
inline constexpr PlacedTextKey kNewBase{"baseset", "newbase"};
inline constexpr const char* kDefaultNewBaseName = "my_base.txt";
inline constexpr TextKey kAppData{"baseset", "appdata", ""};

// Read only: the program never writes them.
inline constexpr TextKey kCodePage{"locale", "codepage", kDefaultCodePage};
inline constexpr TextKey kCollation{"locale", "collation", ""};

// The auto-update file list: keys file0 .. file99 of one section.
inline constexpr const char* kAutoUpdateFiles = "autoupdatefiles";
inline constexpr int kAutoUpdateFileLimit = 100;
inline std::string AutoUpdateFileKey(int index)
{
    return "file" + std::to_string(index);
}

// Linked accounts: an IP or a nick held by more than sharedlimit hashes is not
// followed, nor are those of the lists ignoreip0 .. ignoreip99 (addresses or
// ranges) and ignorenick0 .. ignorenick99 of the same section.
inline constexpr IntegerKey kLinksSharedLimit{"links", "sharedlimit", 10};
inline constexpr const char* kLinks = "links";
inline constexpr int kLinkIgnoreLimit = 100;
inline std::string IgnoreIpKey(int index)
{
    return "ignoreip" + std::to_string(index);
}
inline std::string IgnoreNickKey(int index)
{
    return "ignorenick" + std::to_string(index);
}

inline std::int64_t Read(const IniFile& ini, const IntegerKey& key)
{
    return ini.readInteger(key.section, key.name, key.fallback);
}
inline bool Read(const IniFile& ini, const BoolKey& key)
{
    return ini.readBool(key.section, key.name, key.fallback);
}
inline std::string Read(const IniFile& ini, const TextKey& key)
{
    return ini.readString(key.section, key.name, key.fallback);
}
inline std::string Read(const IniFile& ini, const PlacedTextKey& key, std::string_view fallback)
{
    return ini.readString(key.section, key.name, fallback);
}

inline void Write(IniFile& ini, const IntegerKey& key, std::int64_t value)
{
    ini.writeInteger(key.section, key.name, value);
}
inline void Write(IniFile& ini, const BoolKey& key, bool value)
{
    ini.writeBool(key.section, key.name, value);
}
inline void Write(IniFile& ini, const TextKey& key, std::string_view value)
{
    ini.writeString(key.section, key.name, value);
}
inline void Write(IniFile& ini, const PlacedTextKey& key, std::string_view value)
{
    ini.writeString(key.section, key.name, value);
}

} // namespace hb::settings
