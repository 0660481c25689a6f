#include "config/IniFile.h"

#include "base/Errors.h"
#include "base/Platform.h"
#include "base/Utf.h"
#include "config/IniDocument.h"
#include "store/SafeWrite.h"
#include "text/TextCodec.h"

#include <charconv>

namespace hb {

namespace {

enum class IniEncoding { Utf8, Utf8Bom, Utf16LE, CodePage };

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEBom = "\xFF\xFE";

// A file that does not exist has the stamp of no file.
struct FileStamp {
    bool exists = false;
    platform::FileStamp stamp;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const platform::FileStamp& stamp)
{
    return FileStamp{true, stamp};
}

using utf::AppendUtf16LE;
using utf::IsValidUtf8;
using utf::RepairUtf8;
using utf::Utf16LEToUtf8;

std::string DecodeIniText(std::string_view bytes, const CodePage& codePage, IniEncoding& encoding)
{
    if (bytes.starts_with(kUtf16LEBom)) {
        encoding = IniEncoding::Utf16LE;
        return Utf16LEToUtf8(bytes.substr(kUtf16LEBom.size()));
    }
    if (bytes.starts_with(kUtf8Bom)) {
        encoding = IniEncoding::Utf8Bom;
        return RepairUtf8(bytes.substr(kUtf8Bom.size()));
    }
    if (IsValidUtf8(bytes)) {
        encoding = IniEncoding::Utf8;
        return std::string(bytes);
    }
    encoding = IniEncoding::CodePage;
    return codePage.decode(bytes);
}

// A file in the code page whose new text holds a character the code page
// cannot hold becomes UTF-8 rather than lose that character. So does one
// whose code-page bytes would read back as other, valid UTF-8 text (an edit
// can remove the only bytes that told the two apart).
std::string EncodeIniText(const std::string& text, const CodePage& codePage, IniEncoding& encoding)
{
    if (encoding == IniEncoding::CodePage) {
        if (codePage.canEncode(text)) {
            std::string bytes = codePage.encode(text);
            if (bytes == text || !IsValidUtf8(bytes))
                return bytes;
        }
        encoding = IniEncoding::Utf8;
    }
    std::string out;
    switch (encoding) {
    case IniEncoding::Utf8Bom:
        out.reserve(kUtf8Bom.size() + text.size());
        out += kUtf8Bom;
        out += text;
        break;
    case IniEncoding::Utf16LE:
        out.reserve(kUtf16LEBom.size() + text.size() * 2);
        out += kUtf16LEBom;
        AppendUtf16LE(out, text);
        break;
    default:
        out = text;
        break;
    }
    return out;
}

bool ReadRegularFile(const std::string& path, std::string& bytes, FileStamp& stamp)
{
    int error = 0;
    platform::File file = platform::File::OpenForReading(path, error);
    if (!file.isOpen())
        return false;
    stamp = StampOf(file.stamp());
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(file.stamp().size));
    char buffer[65536];
    for (;;) {
        const std::ptrdiff_t n = file.read(buffer, sizeof buffer, error);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::int64_t> ParseIniInteger(std::string_view s)
{
    std::string_view hex;
    if (s.starts_with('$'))
        hex = s.substr(1);
    else if (s.starts_with("0x") || s.starts_with("0X"))
        hex = s.substr(2);
    else {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (s.empty() || error != std::errc() || end != s.data() + s.size())
            return std::nullopt;
        return value;
    }
    if (hex.empty() || hex.size() > 16 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // Sixteen digits fill all 64 bits: "$FFFFFFFFFFFFFFFF" is -1.
    return static_cast<std::int64_t>(value);
}

} // namespace

struct IniFile::State {
    bool valid = false; // document and encoding belong to stamp
    FileStamp stamp;
    // The file stands but cannot be read (a folder, no permission): it reads
    // as empty and is never written over.
    bool unreadable = false;
    IniEncoding encoding = IniEncoding::Utf8;
    IniDocument document;

    // One stat when nothing changed; a re-read and re-parse when anything did.
    const IniDocument& refresh(const std::string& path, const CodePage& codePage)
    {
        const platform::FileInfo info = platform::Stat(path);
        if (info.kind == platform::FileKind::Missing) {
            const bool cannotRead = info.error != 0;
            if (!valid || stamp.exists || unreadable != cannotRead)
                reset(FileStamp{}, cannotRead);
            return document;
        }
        // An unreadable file is tried again each time: a change of its
        // permissions leaves the stamp as it was.
        if (valid && !unreadable && stamp == StampOf(info.stamp))
            return document;
        std::string bytes;
        FileStamp readStamp;
        if (!ReadRegularFile(path, bytes, readStamp)) {
            reset(StampOf(info.stamp), true);
            return document;
        }
        reset(readStamp, false);
        document = IniDocument(DecodeIniText(bytes, codePage, encoding));
        return document;
    }

    void reset(const FileStamp& newStamp, bool isUnreadable)
    {
        valid = true;
        stamp = newStamp;
        unreadable = isUnreadable;
        encoding = IniEncoding::Utf8; // what a new file gets
        document = IniDocument();
    }

    // Applies edit, which returns whether it changed anything, and writes the
    // file at once. On failure the parsed copy is dropped: the next use
    // reads the file as it stands.
    template <class Edit> void change(const std::string& path, const CodePage& codePage, Edit&& edit)
    {
        refresh(path, codePage);
        if (unreadable)
            throw IniWriteError(path);
        if (!edit(document))
            return;
        IniEncoding newEncoding = encoding;
        const std::string bytes = EncodeIniText(document.text(), codePage, newEncoding);
        try {
            SafeWriteFile(path, bytes);
        } catch (const Error&) {
            valid = false;
            throw IniWriteError(path);
        }
        encoding = newEncoding;
        const platform::FileInfo info = platform::Stat(path);
        if (info.kind == platform::FileKind::Regular)
            stamp = StampOf(info.stamp);
        else
            valid = false;
    }
};

IniFile::IniFile(std::string path, std::shared_ptr<const CodePage> codePage)
    : path_(std::move(path)), codePage_(codePage ? std::move(codePage) : CodePage::Get(kDefaultCodePage)),
      state_(std::make_unique<State>())
{
}

IniFile::~IniFile() = default;

bool IniFile::sectionExists(std::string_view section) const
{
    return state_->refresh(path_, *codePage_).sectionExists(section);
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const
{
    return state_->refresh(path_, *codePage_).value(section, key).has_value();
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const
{
    std::optional<std::string> value = state_->refresh(path_, *codePage_).value(section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

std::int64_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int64_t defaultValue) const
{
    const std::optional<std::string> text = state_->refresh(path_, *codePage_).value(section, key);
    const std::optional<std::int64_t> value = text ? ParseIniInteger(*text) : std::nullopt;
    return value.value_or(defaultValue);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::vector<std::string> IniFile::readSectionKeys(std::string_view section) const
{
    return state_->refresh(path_, *codePage_).sectionKeys(section);
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    state_->change(path_, *codePage_, [&](IniDocument& document) {
        document.setValue(section, key, value);
        return true;
    });
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int64_t value)
{
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value)
{
    writeString(section, key, value ? "1" : "0");
}

void IniFile::deleteKey(std::string_view section, std::string_view key)
{
    state_->change(path_, *codePage_,
                   [&](IniDocument& document) { return document.removeKey(section, key); });
}

void IniFile::eraseSection(std::string_view section)
{
    state_->change(path_, *codePage_, [&](IniDocument& document) { return document.removeSection(section); });
}

} // namespace hb
