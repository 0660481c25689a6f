/*
 * Converts between 8-bit code pages, UTF-16 and UTF-8, and reads the files that such text comes
 * from. A code page is loaded once into lookup tables, cached by name and shared read-only, so
 * conversions on it need no lock. File text goes through a decoder that holds back its first three
 * bytes to look for a mark, then decodes each piece and carries an unfinished tail over to the
 * next; the end must be announced, or that tail is lost. The file functions only deliver bytes and
 * turn failed opens, reads and seeks into exceptions that carry the path.
 */
#include "text/TextCodec.h"

#include "base/Errors.h"
#include "base/LargeBuffer.h"
#include "base/Platform.h"
#include "base/Utf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace hb {

namespace {

// Lies outside 0..255, so it cannot be mistaken for a byte, not even for byte 0.
constexpr std::uint16_t kUnmapped = 0xFFFF;
constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

using utf::EncodeUtf8;
using utf::NextUtf8;
using utf::Utf8Step;

// True when none of the 8 bytes is 0 or has its high bit set.
inline bool PlainAscii8(const unsigned char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // Subtracting 1 sets the high bit of a zero byte (0x00 becomes 0xFF), and ~w drops bytes that
    // had it already; 0x41 gives 0x40 and stays clear. A borrow may also flag a 0x01 above a zero
    // byte, but then a zero is present anyway. Zeros are refused so that the decoder's skipping
    // stops at a NUL.
    const std::uint64_t hasZero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
    return ((w & 0x8080808080808080ull) | hasZero) == 0;
}

} // namespace

// Filled by Get and constant afterwards. A cell of decoded holds up to 4 UTF-8 bytes without a
// terminator, so it means nothing without its decodedLength. The encoded table is indexed by code
// point and covers only those below 0x10000.
struct CodePage::Tables {
    std::string name;
    std::array<std::array<char, 4>, 256> decoded{};
    std::array<std::uint8_t, 256> decodedLength{};
    bool asciiCompatible = true;        // bytes 0..127 are the ASCII characters
    std::vector<std::uint8_t> nulBytes; // bytes that decode to U+0000
    std::vector<std::uint16_t> encoded = std::vector<std::uint16_t>(0x10000, kUnmapped);
};

CodePage::CodePage(std::unique_ptr<Tables> tables) : tables_(std::move(tables)) {}
// Defined here because destroying the unique_ptr needs the complete Tables type, which the header
// only declares.
CodePage::~CodePage() = default;

const std::string& CodePage::name() const
{
    return tables_->name;
}

std::shared_ptr<const CodePage> CodePage::Get(std::string_view icuName)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const CodePage>, std::less<>> cache;
    // Held during loading too, so two threads asking for one page build it once. A failed load
    // throws before anything is cached, and the next call tries again.
    std::lock_guard lock(mutex);
    if (auto it = cache.find(icuName); it != cache.end())
        return it->second;

    const std::string name(icuName);
    platform::CodePageChars chars;
    std::string message;
    if (!platform::LoadCodePage(name, chars, message))
        throw Error(message);

    auto tables = std::make_unique<Tables>();
    tables->name = name;
    // Bytes are visited in ascending order, so when two of them round-trip to the same character,
    // the lower one is used for encoding.
    for (int b = 0; b < 256; ++b) {
        const char32_t cp = chars.decoded[b];
        tables->decodedLength[b] = static_cast<std::uint8_t>(EncodeUtf8(cp, tables->decoded[b].data()));
        if (b < 0x80 && cp != static_cast<char32_t>(b))
            tables->asciiCompatible = false;
        if (cp == 0)
            tables->nulBytes.push_back(static_cast<std::uint8_t>(b));
        // Only exact round trips go into the encoding table: a character the
        // code page cannot hold becomes '?', never a look-alike.
        if (chars.roundTrip[b] && cp < 0x10000 && tables->encoded[cp] == kUnmapped)
            tables->encoded[cp] = static_cast<std::uint16_t>(b);
    }
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<const CodePage> page(new CodePage(std::move(tables)));
    cache.emplace(name, page);
    return page;
}

// The first pass measures and the second writes, so both must choose between word and single byte
// in the same way. The input must not be a view into out, because the resize may move that
// storage.
void CodePage::decodeAppend(std::string_view bytes, std::string& out) const
{
    const Tables& t = *tables_;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // Plain ASCII words are skipped 8 bytes at a time in both passes.
    const bool wordCopy = t.asciiCompatible;
    std::size_t total = 0;
    for (std::size_t i = 0; i < n;) {
        if (wordCopy && i + 8 <= n && PlainAscii8(s + i)) {
            total += 8;
            i += 8;
        } else {
            total += t.decodedLength[s[i++]];
        }
    }
    const std::size_t old = out.size();
    // Every entry is copied as 4 bytes and the end trimmed afterwards.
    out.resize(old + total + 4);
    // Taken only after the resize. A 2-byte character still writes 4 bytes but advances p by 2, so
    // the next one overwrites the excess; the 4 spare bytes take what the last one spills.
    char* p = out.data() + old;
    for (std::size_t i = 0; i < n;) {
        if (wordCopy && i + 8 <= n && PlainAscii8(s + i)) {
            std::memcpy(p, s + i, 8);
            p += 8;
            i += 8;
        } else {
            std::memcpy(p, t.decoded[s[i]].data(), 4);
            p += t.decodedLength[s[i++]];
        }
    }
    out.resize(old + total);
}

std::string CodePage::decode(std::string_view bytes) const
{
    std::string out;
    decodeAppend(bytes, out);
    return out;
}

char* CodePage::encodeTo(std::string_view utf8, char* p) const
{
    const Tables& t = *tables_;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    if (t.asciiCompatible && n >= 8) {
        // Most texts are plain ASCII: check them a word at a time (the last
        // word overlapping) and copy them whole.
        std::size_t w = 0;
        while (w + 8 <= n && PlainAscii8(s + w))
            w += 8;
        // With n = 13, the loop checks bytes 0..7 and leaves w at 8, then the overlapping word
        // checks 5..12. The test w + 8 > n tells such a short tail from a loop that stopped early
        // at a word that is not plain.
        if (w == n || (w + 8 > n && PlainAscii8(s + n - 8))) {
            std::memcpy(p, s, n);
            return p + n;
        }
    }
    std::size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80 && t.asciiCompatible) {
            while (i + 8 <= n && PlainAscii8(s + i)) {
                std::memcpy(p, s + i, 8);
                p += 8;
                i += 8;
            }
            // Takes the ASCII bytes the word loop left, including zeros, which that loop refuses
            // but which are ordinary characters here.
            while (i < n && s[i] < 0x80)
                *p++ = static_cast<char>(s[i++]);
            continue;
        }
        // A malformed sequence is skipped as a unit and yields a single '?'.
        const Utf8Step step = NextUtf8(s, n, i);
        if (step.length == 0) {
            *p++ = '?';
            i += step.invalidLength;
            continue;
        }
        // The range check must come before the lookup, since the table ends at 0xFFFF. In
        // windows-1251, D0 96 (U+0416) becomes the single byte C6, while U+1F600 becomes '?'.
        const std::uint16_t byte = step.cp < 0x10000 ? t.encoded[step.cp] : kUnmapped;
        *p++ = byte == kUnmapped ? '?' : static_cast<char>(byte);
        i += step.length;
    }
    return p;
}

void CodePage::encodeAppend(std::string_view utf8, std::string& out) const
{
    // Room is made for the longest possible result, one byte per input byte, and cut back to what
    // was written.
    const std::size_t old = out.size();
    out.resize(old + utf8.size());
    char* end = encodeTo(utf8, out.data() + old);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string CodePage::encode(std::string_view utf8) const
{
    std::string out;
    encodeAppend(utf8, out);
    return out;
}

// Malformed UTF-8 also counts as not encodable, and empty text as encodable. Looking for '?' in
// the encoded result would not do, as the text may contain a real one.
bool CodePage::canEncode(std::string_view utf8) const
{
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        const Utf8Step step = NextUtf8(s, n, i);
        if (step.length == 0 || step.cp >= 0x10000 || tables_->encoded[step.cp] == kUnmapped)
            return false;
        i += step.length;
    }
    return true;
}

// ---------------------------------------------------------------------------

bool TextDecoder::feed(std::string_view bytes, std::string& out)
{
    if (ended_)
        return false;
    // Until three bytes have arrived nothing is decoded, even if the first two already form a
    // UTF-16 mark.
    if (!markChecked_) {
        const std::size_t take = std::min<std::size_t>(3 - pending_.size(), bytes.size());
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (pending_.size() < 3)
            return true;
        checkMark();
    }
    // Only the carried bytes and up to 16 new ones are copied together; the rest of the piece is
    // decoded in place. The tail is at most 3 bytes, so 16 more are enough to complete it.
    if (!pending_.empty()) {
        std::string joined = pending_;
        const std::size_t take = std::min<std::size_t>(bytes.size(), 16);
        joined.append(bytes.substr(0, take));
        const std::size_t used = decode(joined, false, out);
        if (ended_)
            return false;
        // Happens only when the piece was too short to complete the sequence. All of it is in
        // joined by then, so keeping the rest of joined loses nothing.
        if (used < pending_.size()) {
            pending_ = joined.substr(used);
            return true;
        }
        // The count includes the carried bytes, which are not part of this piece: with 1 carried
        // and 17 used, 16 are dropped here.
        bytes.remove_prefix(used - pending_.size());
        pending_.clear();
    }
    const std::size_t used = decode(bytes, false, out);
    if (ended_)
        return false;
    pending_.assign(bytes.substr(used));
    return true;
}

// Only the mark is erased. After FF FE 41 the 41 stays pending as the first byte of text, and
// without a mark all the bytes stay and are read in the code page.
void TextDecoder::checkMark()
{
    markChecked_ = true;
    const std::string_view head = pending_;
    if (head.starts_with("\xFF\xFE")) {
        encoding_ = TextEncoding::Utf16LE;
        pending_.erase(0, 2);
    } else if (head.starts_with("\xFE\xFF")) {
        encoding_ = TextEncoding::Utf16BE;
        pending_.erase(0, 2);
    } else if (head.starts_with("\xEF\xBB\xBF")) {
        encoding_ = TextEncoding::Utf8;
        pending_.erase(0, 3);
    }
}

void TextDecoder::finish(std::string& out)
{
    // An input shorter than three bytes has not been checked or decoded yet; all of it is handled
    // here.
    if (!markChecked_)
        checkMark();
    if (!pending_.empty() && !ended_)
        decode(pending_, true, out);
    pending_.clear();
}

// Returns how many bytes were consumed. That is less than n only when final is false and the input
// ends inside a sequence; the caller must present those bytes again. A NUL sets ended_ and counts
// everything as consumed.
std::size_t TextDecoder::decode(std::string_view bytes, bool final, std::string& out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();

    if (encoding_ == TextEncoding::CodePage) {
        std::size_t end = n;
        for (std::uint8_t nul : codePage_.tables_->nulBytes) {
            // Each search covers only the bytes before the nearest hit so far, so the earliest NUL
            // wins whatever the order of nulBytes.
            if (const void* hit = std::memchr(s, nul, end)) {
                end = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - s);
                ended_ = true;
            }
        }
        codePage_.decodeAppend(bytes.substr(0, end), out);
        return n;
    }

    if (encoding_ == TextEncoding::Utf8) {
        std::size_t i = 0, runStart = 0;
        // Valid UTF-8 is copied unchanged in runs; runStart marks the first byte not yet appended.
        auto flush = [&](std::size_t upTo) { out.append(bytes.data() + runStart, upTo - runStart); };
        while (i < n) {
            while (i + 8 <= n && PlainAscii8(s + i))
                i += 8;
            if (i >= n)
                break;
            if (s[i] == 0) {
                flush(i);
                ended_ = true;
                return n;
            }
            const Utf8Step step = NextUtf8(s, n, i);
            if (step.length > 0) {
                i += step.length;
                continue;
            }
            // The good run goes out before the bad bytes are judged. For "A" followed by D0 at the
            // end of a piece, "A" is appended and 1 returned, so D0 waits for its second byte.
            flush(i);
            if (step.incomplete && !final)
                return i;
            out.append(kReplacement, 3);
            i += step.invalidLength;
            runStart = i;
        }
        flush(n);
        return n;
    }

    const bool littleEndian = encoding_ == TextEncoding::Utf16LE;
    auto unitAt = [&](std::size_t i) -> char32_t {
        return littleEndian ? (s[i] | (s[i + 1] << 8)) : ((s[i] << 8) | s[i + 1]);
    };
    char buffer[4096];
    std::size_t used = 0;
    auto put = [&](char32_t cp) {
        // Room for the longest UTF-8 form, 4 bytes, is ensured before each character.
        if (used + 4 > sizeof buffer) {
            out.append(buffer, used);
            used = 0;
        }
        used += EncodeUtf8(cp, buffer + used);
    };
    std::size_t i = 0;
    while (i + 1 < n) {
        const char32_t unit = unitAt(i);
        if (unit == 0) {
            ended_ = true;
            i = n;
            break;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The low half needs bytes i + 2 and i + 3. Before the end of input, i stays on the
            // high half so that the pair is decoded whole later.
            if (i + 3 >= n) {
                if (!final)
                    break;
                put(0xFFFD);
                i += 2;
                continue;
            }
            const char32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 4;
            } else {
                // Only the unpaired high half is consumed; the unit after it is read on its own,
                // so a line break there survives.
                put(0xFFFD);
                i += 2;
            }
            continue;
        }
        put(unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
        i += 2;
    }
    if (final && i < n && !ended_) {
        put(0xFFFD); // the odd last byte
        i = n;
    }
    out.append(buffer, used);
    return i;
}

DecodedText DecodeFileText(std::string_view bytes, const CodePage& codePage)
{
    DecodedText result;
    ReserveLarge(result.utf8, bytes.size());
    TextDecoder decoder(codePage);
    // Both calls are needed, and the encoding is read after finish, because a very short text is
    // examined only there.
    decoder.feed(bytes, result.utf8);
    decoder.finish(result.utf8);
    result.encoding = decoder.encoding();
    return result;
}

// The lines are views into text, which must outlive them. Empty text gives no lines; "a\n\nb"
// gives "a", "" and "b".
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

// ---------------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : path_(path)
{
    int error = 0;
    file_ = platform::File::OpenForReading(path, error);
    if (!file_.isOpen())
        throw FileOpenError(path,
                            error == platform::kNotRegularFile ? kNotRegularFileReason : SystemReason(error));
    // Taken once at opening and not updated by later reads.
    size_ = file_.stamp().size;
    device_ = file_.stamp().device;
    inode_ = file_.stamp().inode;
}

InputFile::~InputFile() = default;

std::size_t InputFile::read(char* buffer, std::size_t n)
{
    int error = 0;
    const std::ptrdiff_t got = file_.read(buffer, n, error);
    // Must be tested before the cast, which would turn a negative result into a huge count.
    if (got < 0)
        throw FileOpenError(path_, SystemReason(error));
    return static_cast<std::size_t>(got);
}

void InputFile::seek(std::uint64_t offset)
{
    int error = 0;
    if (!file_.seek(offset, error))
        throw FileOpenError(path_, SystemReason(error));
}

std::string ReadWholeFile(const std::string& path)
{
    InputFile file(path);
    std::string bytes;
    // One byte more than the size, so that reaching the end needs no second buffer.
    ReserveLarge(bytes, static_cast<std::size_t>(file.size()) + 1);
    bytes.resize(static_cast<std::size_t>(file.size()) + 1);
    std::size_t filled = 0;
    for (;;) {
        // A buffer left partly empty proves the end was reached, which a single short read would
        // not. A 100-byte file fills 100 of 101 bytes and stops; if it has grown, the buffer fills
        // up, doubles to 202 and reading goes on. The extra byte also keeps the doubling from
        // starting at zero.
        filled += ReadFull(file, bytes.data() + filled, bytes.size() - filled);
        if (filled < bytes.size())
            break;
        bytes.resize(bytes.size() * 2);
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace hb
