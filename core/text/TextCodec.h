#pragma once

#include "base/Platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hb {

// The code page when neither the settings nor the system give a usable one.
// The system's own (platform::DefaultCodePageName) comes first: the ANSI code
// page on Windows, this one elsewhere.
inline constexpr const char* kDefaultCodePage = "windows-1251";

// An 8-bit code page (the stand-in for the system's ANSI code page), turned
// once from the platform's converter into lookup tables so that converting costs a
// table lookup per byte. Text inside the program is UTF-8 everywhere.
class CodePage {
  public:
    // Throws Error when the platform does not know the code page or it is not
    // 8-bit. Names as ICU spells them: "windows-1251", "koi8-r", "ibm866".
    static std::shared_ptr<const CodePage> Get(std::string_view icuName);

    const std::string& name() const;

    // Bytes of this code page to UTF-8.
    std::string decode(std::string_view bytes) const;
    void decodeAppend(std::string_view bytes, std::string& out) const;

    // UTF-8 to bytes; a character the code page cannot hold becomes '?'.
    std::string encode(std::string_view utf8) const;
    void encodeAppend(std::string_view utf8, std::string& out) const;
    // Writes the bytes to out, which has room for utf8.size() bytes (encoding
    // never lengthens text); returns the end of what was written.
    char* encodeTo(std::string_view utf8, char* out) const;
    // True when every character of utf8 has a byte of its own here.
    bool canEncode(std::string_view utf8) const;

    ~CodePage();
    struct Tables;

  private:
    friend class TextDecoder;
    explicit CodePage(std::unique_ptr<Tables> tables);
    std::unique_ptr<Tables> tables_;
};

enum class TextEncoding { CodePage, Utf8, Utf16LE, Utf16BE };

struct DecodedText {
    std::string utf8;
    TextEncoding encoding = TextEncoding::CodePage;
};

// The one reading rule for databases and logs: FF FE is UTF-16 LE, FE FF is
// UTF-16 BE, EF BB BF is UTF-8 (the mark is skipped), anything else is the
// code page. Invalid sequences become U+FFFD. A NUL character ends the text.
DecodedText DecodeFileText(std::string_view bytes, const CodePage& codePage);

// The same rule applied piece by piece, for files read in chunks: a sequence
// cut by the end of one piece is finished by the next.
class TextDecoder {
  public:
    explicit TextDecoder(const CodePage& codePage) : codePage_(codePage) {}

    // Appends the UTF-8 of bytes to out. Returns false once a NUL has ended
    // the text; later input is ignored.
    bool feed(std::string_view bytes, std::string& out);
    // The end of the input: an unfinished sequence becomes U+FFFD.
    void finish(std::string& out);

    bool ended() const { return ended_; }
    // Known once the first three bytes (or the end) have been seen.
    TextEncoding encoding() const { return encoding_; }

  private:
    void checkMark();
    std::size_t decode(std::string_view bytes, bool final, std::string& out);

    const CodePage& codePage_;
    TextEncoding encoding_ = TextEncoding::CodePage;
    bool markChecked_ = false;
    bool ended_ = false;
    std::string pending_; // bytes of an unfinished sequence or of the mark
};

// Lines end at CR LF, CR or LF; a break at the very end adds no empty line.
template <class F> void ForEachLine(std::string_view text, F&& onLine)
{
    std::size_t start = 0;
    const std::size_t n = text.size();
    while (start < n) {
        std::size_t i = start;
        while (i < n && text[i] != '\n' && text[i] != '\r')
            ++i;
        onLine(text.substr(start, i - start));
        if (i < n && text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
}

std::vector<std::string_view> SplitLines(std::string_view text);

// A file opened for reading. The one place where files are opened for input,
// so that a platform with sharing modes can add them. Folders and other
// files that are not regular files are refused. Throws FileOpenError.
class InputFile {
  public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size when opened (the file may still change).
    std::uint64_t size() const { return size_; }
    // Which file this is: the same pair means the same file.
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    // Up to n bytes; 0 at the end. Throws FileOpenError when reading fails.
    std::size_t read(char* buffer, std::size_t n);
    // Moves to a byte offset from the start. Throws FileOpenError.
    void seek(std::uint64_t offset);

  private:
    std::string path_;
    platform::File file_;
    std::uint64_t size_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// Up to n bytes into buffer, fewer only when the reader ends first:
// reader.read(buffer, n) gives up to n bytes, 0 at the end, and a read may
// stop short of what was asked well before the end (a pipe, a signal).
template <class Reader> std::size_t ReadFull(Reader& reader, char* buffer, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const std::size_t piece = reader.read(buffer + got, n - got);
        if (piece == 0)
            break;
        got += piece;
    }
    return got;
}

// Reads a whole file into memory. Throws FileOpenError on any failure.
std::string ReadWholeFile(const std::string& path);

} // namespace hb
