#include "pipeline/Extraction.h"

#include "base/Errors.h"
#include "base/LargeBuffer.h"
#include "base/Parallel.h"
#include "base/Platform.h"
#include "base/ProgressThrottle.h"
#include "base/Utf.h"
#include "pipeline/Patterns.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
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

using utf::IsValidUtf8;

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

struct Scanner {
    NickForm nickForm;
    const CodePage* codePage;

    void line(std::string_view text, RecordBatch& out) const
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
        const std::size_t begin = scratch.size();
        bool plain = true;
        for (char c : nick)
            plain = plain && static_cast<unsigned char>(c) < 0x80;
        if (plain || nickForm == NickForm::Utf8 || (nickForm == NickForm::ValidateUtf8 && IsValidUtf8(nick)))
            scratch.append(nick);
        else if (nickForm == NickForm::CodePage)
            codePage->decodeAppend(nick, scratch);
        else
            scratch.append(DecodeFileText(std::string("\xEF\xBB\xBF").append(nick), *codePage).utf8);
        const std::size_t nickBytes = scratch.size() - begin;
        scratch.append(1, ' ').append(hash.group2.in(text)).append(1, ' ').append(ip.group1.in(text));
        out.endRecord(nickBytes);
    }

    // Examines the lines of [begin, end), which starts at a line boundary
    // and ends at one or at the end of the text. Returns false when a NUL
    // ended the text inside it.
    bool piece(const char* begin, const char* end, RecordBatch& out) const
    {
        const char* floor = begin;
        const char* p = begin;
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
        }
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

// Examines text (whole lines) in pieces on several threads. Returns false
// when a NUL ended the text.
bool ExtractFromText(std::string_view text, const Scanner& scanner, RecordSet& records)
{
    const std::vector<std::string_view> pieces = SplitAtLines(text, WorkerCount(text.size(), 4u << 20));
    std::vector<RecordBatch> batches(pieces.size());
    std::vector<char> whole(pieces.size(), 1); // not ended by a NUL
    RunSlices(pieces.size(), [&](std::size_t k) {
        whole[k] = scanner.piece(pieces[k].data(), pieces[k].data() + pieces[k].size(), batches[k]);
    });
    for (std::size_t k = 0; k < batches.size(); ++k) {
        records.add(std::move(batches[k]));
        if (!whole[k])
            return false; // what follows the NUL was never text
    }
    return true;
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

// The end of the last whole line of text that nothing more will be added
// to: a line break ends it, a CR at the very end as well.
std::size_t EndOfFinishedLines(std::string_view text)
{
    if (!text.empty() && IsBreak(text.back()))
        return text.size();
    return EndOfCompleteLines(text, 0);
}

// Where the bytes of a log come from: a file, read no further than the size
// it had when it was opened, or bytes already in memory.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    virtual std::uint64_t device() const { return 0; }
    virtual std::uint64_t inode() const { return 0; }
    virtual void seek(std::uint64_t offset) = 0;
    // Up to n bytes; 0 at the end.
    virtual std::size_t read(char* out, std::size_t n) = 0;
};

class FileSource final : public ByteSource {
  public:
    explicit FileSource(const std::string& path) : file_(path), size_(file_.size()) {}
    std::uint64_t size() const override { return size_; }
    std::uint64_t device() const override { return file_.device(); }
    std::uint64_t inode() const override { return file_.inode(); }
    void seek(std::uint64_t offset) override
    {
        file_.seek(offset);
        at_ = offset;
    }
    std::size_t read(char* out, std::size_t n) override
    {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - std::min(at_, size_)));
        const std::size_t got = ReadFull(file_, out, want); // short when the file shrank meanwhile
        at_ += got;
        return got;
    }

  private:
    InputFile file_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void seek(std::uint64_t offset) override { at_ = std::min<std::size_t>(offset, bytes_.size()); }
    std::size_t read(char* out, std::size_t n) override
    {
        const std::size_t k = std::min(n, bytes_.size() - at_);
        std::memcpy(out, bytes_.data() + at_, k);
        at_ += k;
        return k;
    }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// A buffer reused for every piece of a log; it grows only for a line longer
// than itself, by realloc, which moves large blocks without copying them.
class PieceBuffer {
  public:
    explicit PieceBuffer(std::size_t capacity) { grow(capacity); }
    ~PieceBuffer() { std::free(data_); }
    PieceBuffer(const PieceBuffer&) = delete;
    PieceBuffer& operator=(const PieceBuffer&) = delete;

    char* data() { return data_; }
    std::size_t capacity() const { return capacity_; }
    void grow(std::size_t capacity)
    {
        char* grown = static_cast<char*>(std::realloc(data_, std::max<std::size_t>(capacity, 1)));
        if (!grown)
            throw std::bad_alloc();
        data_ = grown;
        capacity_ = capacity;
        AdviseHugePages(data_, capacity_);
    }

  private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

struct StreamEnd {
    std::uint64_t resumeAt = 0; // just after the last line break handed over
    bool endedByNul = false;
};

// A block of whole lines of a log, read into a worker's buffer.
struct LineBlock {
    std::string_view text;
    std::uint64_t offset = 0;   // in the file, of text's first byte
    std::uint64_t index = 0;    // blocks are numbered in file order
    bool last = false;          // nothing follows
    std::uint64_t resumeAt = 0; // of the last block: just after its last line break
};

// Hands out a log from 'from' to its end (the size it had when it was
// opened) as blocks of whole lines, in order; a line is never cut. The last
// line counts only when it ends in a line break, unless 'lastLineCounts'.
// A line too long for the buffer makes the buffer grow, unless a NUL, which
// ends the text, comes first. Not thread-safe: workers take turns.
class LineBlockReader {
  public:
    LineBlockReader(ByteSource& source, std::uint64_t from, std::size_t pieceBytes, bool lastLineCounts)
        : source_(source), size_(source.size()), at_(std::min(from, size_)), pieceBytes_(pieceBytes),
          lastLineCounts_(lastLineCounts)
    {
        source_.seek(at_);
    }

    // The room a buffer starts with.
    std::size_t pieceBytes() const
    {
        return static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes_, size_ - at_));
    }

    // The next block, read into buffer (after what an earlier block left of
    // an unfinished line); false when there is none.
    bool next(PieceBuffer& buffer, LineBlock& block)
    {
        if (done_)
            return false;
        if (buffer.capacity() <= carry_.size())
            buffer.grow(std::max(carry_.size() * 2, pieceBytes_));
        std::size_t filled = carry_.size();
        std::memcpy(buffer.data(), carry_.data(), filled);
        for (;;) {
            const std::size_t got = source_.read(buffer.data() + filled, buffer.capacity() - filled);
            filled += got;
            const bool atEnd = got == 0 || at_ + filled >= size_;
            const std::string_view text(buffer.data(), filled);
            std::size_t complete = atEnd ? EndOfFinishedLines(text) : EndOfCompleteLines(text, 0);
            if (!atEnd && complete == 0) {
                if (filled < buffer.capacity())
                    continue;
                if (const void* nul = std::memchr(text.data(), 0, text.size())) {
                    // The text ends inside this line: hand it over up to the NUL.
                    const std::size_t k =
                        static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
                    return finish(block, text.substr(0, k + 1), at_);
                }
                // A line longer than the buffer: grow by doubling, or at once
                // to the rest of the file when that is near.
                const std::size_t rest = static_cast<std::size_t>(size_ - at_);
                std::size_t grown = buffer.capacity() * 2;
                if (grown >= rest / 2)
                    grown = rest;
                buffer.grow(std::max(grown, buffer.capacity() + 1));
                continue;
            }
            if (atEnd && lastLineCounts_)
                complete = filled;
            block.text = text.substr(0, complete);
            block.offset = at_;
            block.index = next_++;
            block.last = atEnd;
            if (atEnd)
                return finish(block, block.text, at_ + EndOfFinishedLines(block.text));
            carry_.assign(text.substr(complete));
            at_ += complete;
            return true;
        }
    }

    // Hands out nothing more.
    void stop() { done_ = true; }

  private:
    bool finish(LineBlock& block, std::string_view text, std::uint64_t resumeAt)
    {
        block.text = text;
        block.offset = at_;
        block.index = next_++;
        block.last = true;
        block.resumeAt = resumeAt;
        done_ = true;
        carry_.clear();
        return true;
    }

    ByteSource& source_;
    std::uint64_t size_;
    std::uint64_t at_; // file offset of carry_'s first byte
    std::size_t pieceBytes_;
    bool lastLineCounts_;
    bool done_ = false;
    std::uint64_t next_ = 0;
    std::string carry_; // the start of a line the last block did not finish
};

// Where reading ended when the block, whose text a NUL ended, was examined.
std::uint64_t ResumeBeforeNul(const LineBlock& block)
{
    const std::size_t nul = block.text.find('\0');
    return block.offset + EndOfFinishedLines(block.text.substr(0, nul == std::string_view::npos ? 0 : nul));
}

// Reads source from 'from' to its end in pieces and calls onLines with the
// text of whole lines, in order (see LineBlockReader). onLines returns false
// when a NUL ended the text; reading stops there.
template <class F>
StreamEnd ForEachLineBlock(ByteSource& source, std::uint64_t from, std::size_t pieceBytes,
                           bool lastLineCounts, F&& onLines)
{
    StreamEnd end;
    LineBlockReader reader(source, from, pieceBytes, lastLineCounts);
    PieceBuffer buffer(reader.pieceBytes());
    LineBlock block;
    while (reader.next(buffer, block)) {
        if (!block.text.empty() && !onLines(block.text)) {
            end.endedByNul = true;
            end.resumeAt = ResumeBeforeNul(block);
            return end;
        }
        if (block.last)
            end.resumeAt = block.resumeAt;
    }
    return end;
}

// Line progress of one file: the line count is known ahead, indices in
// between are proportional to the text examined.
class LineReporter {
  public:
    LineReporter(const LineProgress& onLine, std::int64_t lineCount, std::uint64_t textBytes)
        : throttle_(onLine, lineCount), count_(lineCount), bytes_(std::max<std::uint64_t>(1, textBytes))
    {
        throttle_.reached(0);
    }
    void examined(std::uint64_t bytes)
    {
        if (!throttle_.active())
            return;
        throttle_.reached(std::min<std::int64_t>(
            count_ - 1, static_cast<std::int64_t>(static_cast<double>(count_) * static_cast<double>(bytes) /
                                                  static_cast<double>(bytes_))));
    }
    void finish() { throttle_.finish(); }

  private:
    ProgressThrottle<const LineProgress&> throttle_;
    std::int64_t count_;
    std::uint64_t bytes_;
};

// Workers that meet after every round; the lead (the caller's thread) then
// runs a step alone, which decides whether there is another round.
class RoundBarrier {
  public:
    explicit RoundBarrier(std::size_t workers) : workers_(workers) {}

    // Returns whether to go on.
    template <class Step> bool arrive(bool lead, Step&& step)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t round = round_;
        if (++arrived_ == workers_ && !lead)
            changed_.notify_all();
        if (!lead) {
            changed_.wait(lock, [&] { return round_ != round; });
            return goOn_;
        }
        changed_.wait(lock, [&] { return arrived_ == workers_; });
        goOn_ = step();
        arrived_ = 0;
        ++round_;
        changed_.notify_all();
        return goOn_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t workers_;
    std::size_t arrived_ = 0;
    std::uint64_t round_ = 0;
    bool goOn_ = true;
};

// Extracts the records of source from 'from' on several threads. In each
// round every worker reads a block (taking turns at the file), examines its
// lines into a batch of its own, and adds to the set its part of the batches
// of the round before, so that reading, matching and adding all run at once;
// the set receives the batches in file order.
StreamEnd ExtractStream(ByteSource& source, std::uint64_t from, std::size_t pieceBytes, bool lastLineCounts,
                        std::size_t threads, const Scanner& scanner, RecordSet& records,
                        LineReporter& progress)
{
    const std::uint64_t size = source.size();
    const std::size_t workers =
        threads > 0 ? threads : WorkerCount(static_cast<std::size_t>(size - std::min(from, size)), 4u << 20);
    LineBlockReader reader(source, from, std::max<std::size_t>(64, pieceBytes / workers), lastLineCounts);
    std::mutex readTurn;

    struct Lane {
        std::unique_ptr<PieceBuffer> buffer;
        RecordBatch batches[2];
        LineBlock blocks[2];
        bool took[2] = {false, false};
        bool whole[2] = {true, true}; // not ended by a NUL
        std::exception_ptr error;
    };
    std::vector<Lane> lanes(workers);
    std::vector<RecordBatch*> adding; // the batches of the round before, in file order
    StreamEnd end;
    bool ended = false;
    std::uint64_t examined = 0;
    RoundBarrier barrier(workers);

    // The lead's step between rounds: the blocks just examined in file order,
    // nothing after a NUL, numbered for adding in the next round.
    auto step = [&](std::size_t round) {
        const std::size_t now = round % 2;
        std::vector<Lane*> order;
        for (Lane& lane : lanes) {
            if (lane.error)
                return false;
            if (lane.took[now])
                order.push_back(&lane);
        }
        std::sort(order.begin(), order.end(),
                  [&](const Lane* a, const Lane* b) { return a->blocks[now].index < b->blocks[now].index; });
        adding.clear();
        for (Lane* lane : order) {
            if (ended) {
                lane->batches[now].clear();
                continue;
            }
            const LineBlock& block = lane->blocks[now];
            adding.push_back(&lane->batches[now]);
            examined += block.text.size();
            if (!lane->whole[now]) {
                ended = true;
                end.endedByNul = true;
                end.resumeAt = ResumeBeforeNul(block);
                std::lock_guard<std::mutex> turn(readTurn);
                reader.stop();
            } else if (block.last) {
                end.resumeAt = block.resumeAt;
            }
        }
        try {
            records.number(adding.data(), adding.size());
            progress.examined(examined);
        } catch (...) {
            lanes.back().error = std::current_exception();
            return false;
        }
        return !order.empty();
    };

    auto work = [&](std::size_t t) {
        Lane& lane = lanes[t];
        const bool lead = t + 1 == workers;
        for (std::size_t round = 0;; ++round) {
            const std::size_t now = round % 2;
            try {
                auto examine = [&] {
                    lane.batches[now].clear();
                    lane.took[now] = false;
                    {
                        std::lock_guard<std::mutex> turn(readTurn);
                        if (!lane.buffer)
                            lane.buffer = std::make_unique<PieceBuffer>(reader.pieceBytes());
                        lane.took[now] = reader.next(*lane.buffer, lane.blocks[now]);
                    }
                    if (lane.took[now]) {
                        const std::string_view text = lane.blocks[now].text;
                        lane.whole[now] =
                            scanner.piece(text.data(), text.data() + text.size(), lane.batches[now]);
                    }
                };
                auto add = [&] { records.addPart(adding.data(), adding.size(), t, workers); };
                // Half the workers add first, so that their turns at the file
                // fall apart from the others'.
                if (t % 2 == 0) {
                    examine();
                    add();
                } else {
                    add();
                    examine();
                }
            } catch (...) {
                lane.error = std::current_exception();
            }
            if (!barrier.arrive(lead, [&] { return step(round); }))
                return;
        }
    };

    std::vector<std::thread> threadsRunning;
    for (std::size_t t = 0; t + 1 < workers; ++t)
        threadsRunning.emplace_back(work, t);
    work(workers - 1);
    for (std::thread& thread : threadsRunning)
        thread.join();
    for (const Lane& lane : lanes)
        if (lane.error)
            std::rethrow_exception(lane.error);
    return end;
}

// The lines (up to a NUL) of text.
std::int64_t CountTextLines(std::string_view text, bool& ended)
{
    const void* nul = std::memchr(text.data(), 0, text.size());
    ended = nul != nullptr;
    return CountLines(
        nul ? text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())) : text);
}

// Calls onSlice with the decoded text of the source a slice at a time, each
// slice ending after a line break (the last one at the end of the text, or
// of its last whole line unless 'lastLineCounts'): decoded whole, UTF-16
// text would take up to one and a half times the file again.
template <class F>
void ForEachDecodedSlice(ByteSource& source, const CodePage& codePage, std::size_t pieceBytes,
                         bool lastLineCounts, F&& onSlice)
{
    source.seek(0);
    TextDecoder decoder(codePage);
    PieceBuffer bytes(static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes, source.size())));
    std::string text; // decoded and not yet handed over: the start of a line
    for (;;) {
        const std::size_t n = source.read(bytes.data(), bytes.capacity());
        const std::size_t before = text.size();
        const bool more = n > 0 && decoder.feed(std::string_view(bytes.data(), n), text);
        if (!more) {
            if (!decoder.ended())
                decoder.finish(text);
            const std::size_t end = lastLineCounts ? text.size() : EndOfFinishedLines(text);
            if (end > 0)
                onSlice(std::string_view(text).substr(0, end));
            return;
        }
        if (const std::size_t end = EndOfCompleteLines(text, before > 0 ? before - 1 : 0); end > 0) {
            onSlice(std::string_view(text).substr(0, end));
            text.erase(0, end);
        }
    }
}

// How a log is read: raw with only the nicks converted, or decoded first.
struct LogForm {
    bool decoded = false;
    std::size_t markLength = 0;
    NickForm nickForm = NickForm::Utf8;
};

LogForm FormOf(ByteSource& source, const CodePage& codePage)
{
    char head[3] = {};
    source.seek(0);
    const std::string_view mark(head, ReadFull(source, head, 3));
    if (mark.starts_with("\xFF\xFE") || mark.starts_with("\xFE\xFF"))
        return {true, 0, NickForm::Utf8};
    if (mark.starts_with("\xEF\xBB\xBF"))
        return {false, 3, NickForm::ValidateUtf8};
    if (IsAsciiTransparent(codePage))
        return {false, 0, NickForm::CodePage};
    return {true, 0, NickForm::Utf8};
}

// Reads up to n bytes of source from offset.
std::string ReadRange(ByteSource& source, std::uint64_t offset, std::size_t n)
{
    const std::uint64_t available = source.size() - std::min(offset, source.size());
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(n, available)), '\0');
    source.seek(offset);
    bytes.resize(ReadFull(source, bytes.data(), bytes.size()));
    return bytes;
}

std::uint64_t Fingerprint(std::string_view bytes)
{
    return std::hash<std::string_view>{}(bytes);
}

// The fingerprint of the bytes just before offset.
std::uint64_t TailHash(ByteSource& source, std::uint64_t offset)
{
    const std::uint64_t length = std::min<std::uint64_t>(offset, kLogTailBytes);
    const std::string tail = ReadRange(source, offset - length, static_cast<std::size_t>(length));
    return tail.size() == length ? Fingerprint(tail) : ~Fingerprint(tail);
}

// Where to start reading: after what 'since' read, when the log only grew.
std::uint64_t ResumePoint(const LogMark& since, const LogMark& now, std::string_view head, ByteSource& source)
{
    if (!since.resumable || since.device != now.device || since.inode != now.inode || now.size < since.size ||
        since.resumeAt > now.size)
        return 0;
    const std::size_t compared = static_cast<std::size_t>(std::min<std::uint64_t>(since.size, kLogHeadBytes));
    if (head.size() < compared || Fingerprint(head.substr(0, compared)) != since.headHash)
        return 0;
    if (TailHash(source, since.resumeAt) != since.tailHash)
        return 0;
    return since.resumeAt;
}

LogReadResult Extract(ByteSource& source, RecordSet& records, const CodePage& codePage,
                      const LineProgress& onLine, const LogReadOptions& options)
{
    LogReadResult result;
    result.size = source.size();
    const std::string head = ReadRange(source, 0, kLogHeadBytes);
    result.mark.device = source.device();
    result.mark.inode = source.inode();
    result.mark.size = result.size;
    result.mark.headHash = Fingerprint(head);
    const LogForm form = FormOf(source, codePage);
    const Scanner scanner{form.nickForm, &codePage};
    const std::size_t pieceBytes = std::max<std::size_t>(options.pieceBytes, 64);
    const bool lastLineCounts = !options.skipUnterminatedLastLine;

    if (form.decoded) {
        std::int64_t lineCount = 0;
        std::uint64_t textBytes = 0;
        if (onLine)
            ForEachDecodedSlice(source, codePage, pieceBytes, lastLineCounts, [&](std::string_view slice) {
                bool ended = false;
                lineCount += CountTextLines(slice, ended);
                textBytes += slice.size();
            });
        LineReporter progress(onLine, lineCount, textBytes);
        std::uint64_t done = 0;
        bool ended = false;
        ForEachDecodedSlice(source, codePage, pieceBytes, lastLineCounts, [&](std::string_view slice) {
            if (ended)
                return;
            ended = !ExtractFromText(slice, scanner, records);
            done += slice.size();
            progress.examined(done);
        });
        progress.finish();
        return result; // decoded text has no byte offset to resume at
    }

    const std::uint64_t from = std::max<std::uint64_t>(
        options.since ? ResumePoint(*options.since, result.mark, head, source) : options.from,
        form.markLength);
    result.readFrom = from;
    std::int64_t lineCount = 0;
    std::uint64_t textBytes = 0;
    if (onLine)
        ForEachLineBlock(source, from, pieceBytes, lastLineCounts, [&](std::string_view block) {
            bool ended = false;
            lineCount += CountTextLines(block, ended);
            textBytes += block.size();
            return !ended;
        });
    LineReporter progress(onLine, lineCount, textBytes);
    const StreamEnd end =
        ExtractStream(source, from, pieceBytes, lastLineCounts, options.threads, scanner, records, progress);
    progress.finish();
    result.resumable = true;
    result.resumeAt = end.resumeAt;
    result.mark.resumable = true;
    result.mark.resumeAt = end.resumeAt;
    result.mark.tailHash = TailHash(source, end.resumeAt);
    return result;
}

} // namespace

LogReadResult ExtractRecordLinesFromBytes(std::string_view bytes, RecordSet& records,
                                          const CodePage& codePage, const LineProgress& onLine,
                                          const LogReadOptions& options)
{
    MemorySource source(bytes);
    return Extract(source, records, codePage, onLine, options);
}

LogReadResult ExtractRecordLines(const std::string& path, RecordSet& records, const CodePage& codePage,
                                 const LineProgress& onLine, const LogReadOptions& options)
{
    FileSource source(path);
    return Extract(source, records, codePage, onLine, options);
}

std::string FindRotatedLog(const std::string& path, const LogMark& mark)
{
    if (!mark.resumable)
        return {};
    const auto slash = platform::LastSeparator(path);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::error_code error;
    std::filesystem::directory_iterator it(platform::FsPath(platform::FolderOf(path)), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string candidate = platform::Utf8Path(it->path());
        const std::string candidateName = platform::Utf8Path(it->path().filename());
        if (candidateName.size() <= name.size() || !candidateName.starts_with(name))
            continue;
        const platform::FileInfo info = platform::Stat(candidate);
        if (info.kind != platform::FileKind::Regular || info.stamp.size < mark.size)
            continue;
        try {
            FileSource source(candidate);
            // The very file, renamed, or a copy of it: the bytes the mark
            // describes are there, whatever came after them.
            const std::size_t headLength =
                static_cast<std::size_t>(std::min<std::uint64_t>(mark.size, kLogHeadBytes));
            if (Fingerprint(ReadRange(source, 0, headLength)) == mark.headHash &&
                TailHash(source, mark.resumeAt) == mark.tailHash)
                return candidate;
        } catch (const FileOpenError&) {
            // not readable: not the one
        }
    }
    return {};
}

RecordLine RecordFromLine(std::string_view utf8Line)
{
    if (!IsSessionLine(utf8Line))
        return {};
    RecordBatch batch;
    Scanner{NickForm::Utf8, nullptr}.line(utf8Line, batch);
    return batch.empty() ? RecordLine() : RecordLine(batch[0]);
}

} // namespace hb
