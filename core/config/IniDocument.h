#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hb {

// The text of an INI file, already decoded to UTF-8, kept line by line so that
// an edit touches only the lines it must and everything else (comments,
// unknown sections, duplicates, order) is written back as it stood.
//
// Reading rules: section and key names compare by simple Unicode case folding,
// spaces and tabs around names and values are trimmed, one matching outer
// pair of double or single quotes is removed from a value, and a value is cut
// to kMaxValueLength characters. A line whose first non-blank character is
// ';' is a comment; a line without '=' is kept but is no key. Where a section
// or a key stands twice, the first one counts.
class IniDocument {
  public:
    static constexpr std::size_t kMaxValueLength = 2047;

    IniDocument() = default;
    explicit IniDocument(std::string_view utf8Text);

    const std::vector<std::string>& lines() const { return lines_; }
    // Every line followed by CR LF.
    std::string text() const;

    // True when the section holds at least one key.
    bool sectionExists(std::string_view section) const;
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // The key names of the section in file order, each once, as they are spelt.
    std::vector<std::string> sectionKeys(std::string_view section) const;

    // Replaces the value of the key where it stands, or adds the key after the
    // last key of its section, or adds the section at the end.
    void setValue(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of the key in every section of that name, so that the
    // key reads as missing afterwards. False when there was none.
    bool removeKey(std::string_view section, std::string_view key);
    // Removes every section of that name with all its lines. False when there was none.
    bool removeSection(std::string_view section);

  private:
    // Lines inside a section are counted from its header, so that adding a
    // line shifts only the headers of the sections after it.
    struct Section {
        std::string foldedName;
        std::size_t header = 0; // line of "[name]"
        std::size_t end = 0;    // one past its last line
        // Folded key name to the offset of its first occurrence; filled for
        // the first section of each name only, the one that counts.
        std::unordered_map<std::string, std::size_t> keys;
        std::size_t lastKey = 0; // offset of the last key line, 0 without keys
        bool counts = false;
    };

    void buildIndex();
    Section* findSection(std::string_view foldedName);
    const Section* findSection(std::string_view foldedName) const;

    std::vector<std::string> lines_;
    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> firstSection_;
};

// Simple Unicode case folding of a section or key name, for comparisons.
std::string FoldIniName(std::string_view name);

// A value as it must be written so that reading gives it back: line breaks
// become spaces, and a value that would lose its edge spaces or its outer
// quotes is wrapped in one more pair of double quotes.
std::string EncodeIniValue(std::string_view value);

} // namespace hb
