#pragma once

#include <cstdint>
#include <string>

// Every key of settings.ini, with its section and default, named once.
namespace hb::settings {

inline constexpr const char* kFileName = "settings.ini";
inline constexpr const char* kNotesFileName = "notes.ini";

inline constexpr const char* kForm = "form";
inline constexpr const char* kTop = "top";
inline constexpr const char* kLeft = "left";
inline constexpr const char* kWidth = "width";
inline constexpr const char* kHeight = "height";
inline constexpr std::int64_t kDefaultTop = 100;
inline constexpr std::int64_t kDefaultLeft = 100;
inline constexpr std::int64_t kDefaultWidth = 680;
inline constexpr std::int64_t kDefaultHeight = 460;

inline constexpr const char* kBaseSet = "baseset";
inline constexpr const char* kOpenFile = "openfile"; // default empty
inline constexpr const char* kHighlight = "hl";      // default off
inline constexpr bool kDefaultHighlight = false;
inline constexpr const char* kTimeout = "timeout"; // text as typed; integer minutes
inline constexpr const char* kDefaultTimeoutText = "10";
inline constexpr std::int64_t kDefaultTimeoutMinutes = 10;
inline constexpr const char* kUpdate = "update"; // default off
inline constexpr bool kDefaultUpdate = false;
inline constexpr const char* kNewBase = "newbase"; // default: folder + kDefaultNewBaseName
inline constexpr const char* kDefaultNewBaseName = "my_base.txt";
inline constexpr const char* kAppData = "appdata"; // default empty

inline constexpr const char* kAutoUpdateFiles = "autoupdatefiles";
inline constexpr int kAutoUpdateFileLimit = 100; // keys file0 .. file99
inline std::string AutoUpdateFileKey(int index) { return "file" + std::to_string(index); }

inline constexpr const char* kLocale = "locale"; // read only
inline constexpr const char* kCodePage = "codepage";
inline constexpr const char* kCollation = "collation";

} // namespace hb::settings
