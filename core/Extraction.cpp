#include "Extraction.h"

#include "Parallel.h"
#include "Patterns.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace hb {

namespace {

// How the bytes of a log become the UTF-8 the patterns read. Every pattern
// character is ASCII, so when each byte of the file is one character and
// only ASCII bytes stand for ASCII characters, the patterns can run on the
// raw bytes and only the nick needs converting. Otherwise the file is
// decoded whole first.
enum class NickForm { Utf8, ValidateUtf8, CodePage };

bool IsBreak(char c)
{
    return c == '\n' || c == '\r';
}

bool IsValidUtf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        for (std::size_t k = 1; k <= need; ++k) {
            if (i + k >= n)
                return false;
            const unsigned char d = p[i + k];
            if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF))
                return false;
        }
        i += need + 1;
    }
    return true;
}

// True when bytes 0..127 are ASCII and no other byte decodes to ASCII.
bool IsAsciiTransparent(const CodePage& codePage)
{
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const std::string decoded = codePage.decode(std::string_view(&byte, 1));
        if (b < 0x80 ? decoded != std::string_view(&byte, 1)
                     : (decoded.empty() || static_cast<unsigned char>(decoded[0]) < 0x80))
            return false;
    }
    return true;
}

bool IsMarkerAt(const char* q)
{
    std::uint64_t word;
    std::memcpy(&word, q, 8);
    std::uint64_t expected;
    std::memcpy(&expected, "session ", 8);
    // The eighth byte is the separator: a space or an underscore.
    constexpr std::uint64_t kFirstSeven = 0x00FFFFFFFFFFFFFFull;
    return (word & kFirstSeven) == (expected & kFirstSeven) && (q[7] == ' ' || q[7] == '_') && q[8] == 'i' &&
           q[9] == 'd';
}

// The first CR, LF or NUL in [p, end), or end.
const char* FindLineEnd(const char* p, const char* end)
{
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, zero))));
        if (mask)
            return p + __builtin_ctz(mask);
    }
#endif
    while (p < end && !IsBreak(*p) && *p != 0)
        ++p;
    return p;
}

// The start of the line holding p: just after the last CR or LF in [floor, p).
const char* FindLineBegin(const char* floor, const char* p)
{
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; p - floor >= 16; p -= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 16));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (mask)
            return p - 16 + (32 - __builtin_clz(mask));
    }
#endif
    while (p > floor && !IsBreak(p[-1]))
        --p;
    return p;
}

// The next session marker in [p, end), unless a NUL comes first: a NUL
// ends the text. Finds "session" by its "ss" with 16-byte compares, which
// also look for the NUL.
struct MarkerSearch {
    const char* marker = nullptr;
    const char* nul = nullptr;
};

MarkerSearch FindSessionMarker(const char* p, const char* end)
{
#ifdef __SSE2__
    const __m128i s = _mm_set1_epi8('s');
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 19) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, s), _mm_cmpeq_epi8(b, s))));
        const unsigned nulMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, zero)));
        const int nulBit = nulMask ? __builtin_ctz(nulMask) : 16;
        while (mask != 0) {
            const int bit = __builtin_ctz(mask);
            if (bit >= nulBit)
                break;
            if (end - (p + bit) >= 10 && IsMarkerAt(p + bit))
                return {p + bit, nullptr};
            mask &= mask - 1;
        }
        if (nulMask)
            return {nullptr, p + nulBit};
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        if (*p == 0)
            return {nullptr, p};
        if (*p == 's' && end - p >= 10 && IsMarkerAt(p))
            return {p, nullptr};
    }
    return {};
}

// Records of a few lines, handed to the batch together.
class PendingRecords {
  public:
    std::string& text() { return text_; }
    void endRecord()
    {
        ends_.push_back(text_.size());
        if (ends_.size() == kGroup)
            flush();
    }
    void setOutput(RecordBatch& out) { out_ = &out; }
    void flush()
    {
        std::string_view views[kGroup];
        std::size_t begin = 0;
        for (std::size_t i = 0; i < ends_.size(); ++i) {
            views[i] = std::string_view(text_).substr(begin, ends_[i] - begin);
            begin = ends_[i];
        }
        out_->add(views, ends_.size());
        text_.clear();
        ends_.clear();
    }

  private:
    static constexpr std::size_t kGroup = 16;
    RecordBatch* out_ = nullptr;
    std::string text_;
    std::vector<std::size_t> ends_;
};

struct Scanner {
    NickForm nickForm;
    const CodePage* codePage;

    void line(std::string_view text, PendingRecords& out) const
    {
        const PatternMatch name = MatchNamePattern(text);
        if (!name)
            return;
        const PatternMatch hash = MatchHashPattern(text);
        if (!hash)
            return;
        const PatternMatch ip = MatchIpPattern(text);
        if (!ip)
            return;
        const std::string_view nick = name.group2.in(text);
        std::string& scratch = out.text();
        bool plain = true;
        for (char c : nick)
            plain = plain && static_cast<unsigned char>(c) < 0x80;
        if (plain || nickForm == NickForm::Utf8 || (nickForm == NickForm::ValidateUtf8 && IsValidUtf8(nick)))
            scratch.append(nick);
        else if (nickForm == NickForm::CodePage)
            codePage->decodeAppend(nick, scratch);
        else
            scratch.append(DecodeFileText(std::string("\xEF\xBB\xBF").append(nick), *codePage).utf8);
        scratch.append(1, ' ').append(hash.group2.in(text)).append(1, ' ').append(ip.group1.in(text));
        out.endRecord();
    }

    // Examines the lines of [begin, end), which starts at a line boundary
    // and ends at one or at the end of the text. Returns false when a NUL
    // ended the text inside it.
    bool piece(const char* begin, const char* end, RecordBatch& batch, std::atomic<std::size_t>* done) const
    {
        PendingRecords out;
        out.setOutput(batch);
        const char* floor = begin;
        const char* p = begin;
        const char* lastReport = begin;
        bool ended = false;
        for (;;) {
            const MarkerSearch found = FindSessionMarker(p, end);
            if (!found.marker) {
                ended = found.nul != nullptr;
                break;
            }
            const char* lineBegin = FindLineBegin(floor, found.marker);
            const char* lineEnd = FindLineEnd(found.marker + 10, end);
            line(std::string_view(lineBegin, static_cast<std::size_t>(lineEnd - lineBegin)), out);
            if (lineEnd < end && *lineEnd == 0) {
                ended = true;
                break;
            }
            p = floor = lineEnd;
            if (done && p - lastReport > (1 << 16)) {
                done->store(static_cast<std::size_t>(p - begin), std::memory_order_relaxed);
                lastReport = p;
            }
        }
        out.flush();
        if (done)
            done->store(static_cast<std::size_t>(end - begin), std::memory_order_relaxed);
        return !ended;
    }
};

std::int64_t CountLines(std::string_view text)
{
    std::int64_t breaks = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* stop = lf ? static_cast<const char*>(lf) : end;
        for (const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(stop - p)); cr;
             cr = std::memchr(static_cast<const char*>(cr) + 1, '\r',
                              static_cast<std::size_t>(stop - static_cast<const char*>(cr) - 1)))
            if (static_cast<const char*>(cr) + 1 != stop || !lf)
                ++breaks; // a CR alone; a CR before the LF is one break with it
        if (!lf)
            break;
        ++breaks;
        p = stop + 1;
    }
    if (!text.empty() && !IsBreak(text.back()))
        ++breaks;
    return breaks;
}

// Pieces of about equal size, cut after line breaks (a CR LF is not split).
std::vector<std::string_view> SplitAtLines(std::string_view text, std::size_t pieces)
{
    std::vector<std::string_view> out;
    std::size_t begin = 0;
    for (std::size_t k = 1; k <= pieces && begin < text.size(); ++k) {
        std::size_t cut = k == pieces ? text.size() : std::max(begin, text.size() * k / pieces);
        while (cut < text.size() && !IsBreak(text[cut]))
            ++cut;
        if (cut < text.size()) {
            cut += (text[cut] == '\r' && cut + 1 < text.size() && text[cut + 1] == '\n') ? 2 : 1;
        }
        out.push_back(text.substr(begin, cut - begin));
        begin = cut;
    }
    return out;
}

void ExtractFromText(std::string_view text, const Scanner& scanner, RecordSet& records,
                     const LineProgress& onLine)
{
    // A NUL ends the text, so the lines after it are not counted.
    std::int64_t lineCount = 0;
    if (onLine) {
        const void* nul = std::memchr(text.data(), 0, text.size());
        lineCount = CountLines(
            nul ? text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())) : text);
    }
    if (onLine && lineCount > 0)
        onLine(0, lineCount);

    const std::vector<std::string_view> pieces = SplitAtLines(text, WorkerCount(text.size(), 8u << 20));
    std::vector<RecordBatch> batches(pieces.size());
    std::vector<char> whole(pieces.size(), 1); // not ended by a NUL
    if (!onLine || lineCount == 0) {
        RunSlices(pieces.size(), [&](std::size_t k) {
            whole[k] =
                scanner.piece(pieces[k].data(), pieces[k].data() + pieces[k].size(), batches[k], nullptr);
        });
    } else {
        // The workers report bytes; this thread turns them into line indices.
        std::vector<std::atomic<std::size_t>> done(pieces.size());
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t running = pieces.size();
        std::exception_ptr error;
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            threads.emplace_back([&, k] {
                try {
                    scanner.piece(pieces[k].data(), pieces[k].data() + pieces[k].size(), batches[k],
                                  &done[k]);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error)
                        error = std::current_exception();
                }
                std::lock_guard lock(mutex);
                --running;
                finished.notify_one();
            });
        }
        std::int64_t reported = 0;
        const std::int64_t step = std::max<std::int64_t>(1, lineCount / 256);
        for (;;) {
            std::unique_lock lock(mutex);
            if (finished.wait_for(lock, std::chrono::milliseconds(40), [&] { return running == 0; }))
                break;
            lock.unlock();
            std::size_t bytes = 0;
            for (const auto& d : done)
                bytes += d.load(std::memory_order_relaxed);
            const std::int64_t index = std::min<std::int64_t>(
                lineCount - 1,
                static_cast<std::int64_t>(static_cast<double>(lineCount) * bytes / text.size()));
            if (index >= reported + step) {
                onLine(index, lineCount);
                reported = index;
            }
        }
        for (std::thread& t : threads)
            t.join();
        if (error)
            std::rethrow_exception(error);
        onLine(lineCount - 1, lineCount);
    }
    for (std::size_t k = 0; k < batches.size(); ++k) {
        records.add(std::move(batches[k]));
        if (!whole[k])
            break; // what follows the NUL was never text
    }
}

// One past the last line break of text after which the line is known to be
// complete (a CR at the very end may still get its LF), looking back no
// further than 'from'; 0 when there is none.
std::size_t EndOfCompleteLines(std::string_view text, std::size_t from)
{
    for (std::size_t i = text.size(); i > from; --i) {
        if (text[i - 1] == '\n' || (text[i - 1] == '\r' && i < text.size()))
            return i;
    }
    return 0;
}

// Calls onSlice with the decoded text of bytes a slice at a time, each slice
// ending after a line break (the last one at the end of the text): decoded
// whole, UTF-16 text would take up to one and a half times the file again.
template <class F> void ForEachDecodedSlice(std::string_view bytes, const CodePage& codePage, F&& onSlice)
{
    constexpr std::size_t kSliceBytes = std::size_t{16} << 20;
    TextDecoder decoder(codePage);
    std::string text; // decoded and not yet handed over: the start of a line
    for (std::size_t at = 0;;) {
        const std::size_t n = std::min(kSliceBytes, bytes.size() - at);
        const std::size_t before = text.size();
        const bool more = n > 0 && decoder.feed(bytes.substr(at, n), text);
        at += n;
        if (!more) {
            if (!decoder.ended())
                decoder.finish(text);
            if (!text.empty())
                onSlice(std::string_view(text));
            return;
        }
        if (const std::size_t end = EndOfCompleteLines(text, before > 0 ? before - 1 : 0); end > 0) {
            onSlice(std::string_view(text).substr(0, end));
            text.erase(0, end);
        }
    }
}

void ExtractDecodedInSlices(std::string_view bytes, RecordSet& records, const CodePage& codePage,
                            const LineProgress& onLine)
{
    const Scanner scanner{NickForm::Utf8, &codePage};
    if (!onLine) {
        ForEachDecodedSlice(bytes, codePage,
                            [&](std::string_view slice) { ExtractFromText(slice, scanner, records, {}); });
        return;
    }
    std::int64_t lineCount = 0;
    ForEachDecodedSlice(bytes, codePage, [&](std::string_view slice) { lineCount += CountLines(slice); });
    // Each slice reports its own lines; the file's few hundred calls are
    // kept: the first, the last, and one each 1/256 of the lines.
    const std::int64_t step = std::max<std::int64_t>(1, lineCount / 256);
    std::int64_t linesBefore = 0;
    std::int64_t reported = -1;
    ForEachDecodedSlice(bytes, codePage, [&](std::string_view slice) {
        std::int64_t sliceLines = 0;
        ExtractFromText(slice, scanner, records, [&](std::int64_t index, std::int64_t count) {
            sliceLines = count;
            const std::int64_t line = std::min(linesBefore + index, lineCount - 1);
            if (reported < 0 || line >= reported + step || (line == lineCount - 1 && line > reported)) {
                onLine(line, lineCount);
                reported = line;
            }
        });
        linesBefore += sliceLines;
    });
}

} // namespace

void ExtractRecordLinesFromBytes(std::string_view bytes, RecordSet& records, const CodePage& codePage,
                                 const LineProgress& onLine)
{
    Scanner scanner{NickForm::Utf8, &codePage};
    std::string_view text;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        ExtractDecodedInSlices(bytes, records, codePage, onLine);
        return;
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        text = bytes.substr(3);
        scanner.nickForm = NickForm::ValidateUtf8;
    } else if (IsAsciiTransparent(codePage)) {
        text = bytes;
        scanner.nickForm = NickForm::CodePage;
    } else {
        ExtractDecodedInSlices(bytes, records, codePage, onLine);
        return;
    }
    ExtractFromText(text, scanner, records, onLine);
}

void ExtractRecordLines(const std::string& path, RecordSet& records, const CodePage& codePage,
                        const LineProgress& onLine)
{
    const std::string bytes = ReadWholeFile(path);
    ExtractRecordLinesFromBytes(bytes, records, codePage, onLine);
}

RecordLine RecordFromLine(std::string_view utf8Line)
{
    if (!IsSessionLine(utf8Line))
        return {};
    RecordBatch batch;
    PendingRecords pending;
    pending.setOutput(batch);
    Scanner{NickForm::Utf8, nullptr}.line(utf8Line, pending);
    pending.flush();
    return batch.empty() ? RecordLine() : RecordLine(batch[0]);
}

} // namespace hb
