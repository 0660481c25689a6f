#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hb {

class CodePage;

// An INI file read and written with the rules of the Windows private-profile
// functions (see IniDocument.h). Every read sees the file as it is now: a parsed
// copy is kept and checked against the file's identity, size and modification
// time at each use. Every write goes to the file at once through SafeWriteFile
// and throws IniWriteError ("Unable to write to <path>") on failure; a file that
// stands but cannot be read (a folder, no permission) reads as empty and is
// never written over. Encodings: UTF-16 LE with its mark, UTF-8 (mark kept),
// else the code page; a value the code page cannot hold turns the file into
// UTF-8; a new file is UTF-8. Not for use from several threads at once.
class IniFile {
  public:
    IniFile(std::string path, std::shared_ptr<const CodePage> codePage);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::string& path() const { return path_; }

    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Decimal, "$hex" or "0xhex"; anything else gives the default.
    std::int64_t readInteger(std::string_view section, std::string_view key, std::int64_t defaultValue) const;
    // Any integer other than 0 is on; text that is no integer gives the default.
    bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;
    std::vector<std::string> readSectionKeys(std::string_view section) const;

    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, std::int64_t value);
    void writeBool(std::string_view section, std::string_view key, bool value);
    // Both remove every occurrence, duplicates included, so that the key or the
    // section reads as missing afterwards; with nothing to remove, nothing is written.
    void deleteKey(std::string_view section, std::string_view key);
    void eraseSection(std::string_view section);

    struct State;

  private:
    std::string path_;
    std::shared_ptr<const CodePage> codePage_;
    std::unique_ptr<State> state_;
};

} // namespace hb
