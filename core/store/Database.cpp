#include "store/Database.h"

#include "base/Errors.h"
#include "base/LargeBuffer.h"
#include "base/Platform.h"
#include "store/SafeWrite.h"
#include "text/TextCodec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace hb {

// ---------------------------------------------------------------------------
// DatabaseTree

DatabaseTree::Index DatabaseTree::wideValue(const WideValues& values, Index i)
{
    const auto it =
        std::lower_bound(values.begin(), values.end(), i,
                         [](const std::pair<Index, Index>& v, Index key) { return v.first < key; });
    return it->second;
}

DatabaseTree::Index DatabaseTree::wideSubtreeEnd(Index i) const
{
    return wideSubtreeEnds_.at(i);
}

void DatabaseTree::closeSubtree(Index i, Index end)
{
    const Index distance = end - i;
    if (distance < kWideDistance) {
        subtreeSize_[i] = static_cast<std::uint16_t>(distance);
    } else {
        subtreeSize_[i] = kWideDistance;
        wideSubtreeEnds_[i] = end;
    }
}

DatabaseTree::Index DatabaseTree::append(Index parent, std::string_view text)
{
    const std::size_t index = size();
    if (index >= npos - 1 || arena_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
        throw Error("The database is too large");
    const Index i = static_cast<Index>(index);

    while (!open_.empty() && open_.back() != parent) {
        closeSubtree(open_.back(), i);
        open_.pop_back();
    }
    if (parent != npos && open_.empty())
        throw std::logic_error("DatabaseTree::append: parent is not on the path of the last entry");

    const std::uint32_t level = parent == npos ? 0 : static_cast<std::uint32_t>(open_.size());
    if (level < kWideLevel) {
        level_.push_back(static_cast<std::uint8_t>(level));
    } else {
        level_.push_back(kWideLevel);
        wideLevels_.emplace_back(i, level);
    }

    const Index distance = parent == npos ? 0 : i - parent;
    if (distance < kWideDistance) {
        parentDistance_.push_back(static_cast<std::uint16_t>(distance));
    } else {
        parentDistance_.push_back(kWideDistance);
        wideParents_.emplace_back(i, parent);
    }

    subtreeSize_.push_back(0);
    arena_.append(text);
    textBegin_.push_back(static_cast<std::uint32_t>(arena_.size()));
    open_.push_back(i);
    return i;
}

void DatabaseTree::clear()
{
    DatabaseTree empty;
    swap(empty);
}

void DatabaseTree::swap(DatabaseTree& other) noexcept
{
    arena_.swap(other.arena_);
    textBegin_.swap(other.textBegin_);
    level_.swap(other.level_);
    parentDistance_.swap(other.parentDistance_);
    subtreeSize_.swap(other.subtreeSize_);
    wideLevels_.swap(other.wideLevels_);
    wideParents_.swap(other.wideParents_);
    wideSubtreeEnds_.swap(other.wideSubtreeEnds_);
    open_.swap(other.open_);
}

void DatabaseTree::reserve(std::size_t entries, std::size_t textBytes)
{
    ReserveLarge(arena_, textBytes);
    ReserveLarge(textBegin_, entries + 1);
    ReserveLarge(level_, entries);
    ReserveLarge(parentDistance_, entries);
    ReserveLarge(subtreeSize_, entries);
}

std::size_t DatabaseTree::memoryUsage() const
{
    return arena_.size() + textBegin_.size() * sizeof(std::uint32_t) + level_.size() +
           (parentDistance_.size() + subtreeSize_.size()) * sizeof(std::uint16_t) +
           (wideLevels_.size() + wideParents_.size() + wideSubtreeEnds_.size()) * 2 * sizeof(Index) +
           open_.size() * sizeof(Index);
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Places each line of a database in the tree by its indentation. With a
// reference tree, entries are first only compared with the reference's: while
// they are the same, in the same places, nothing is appended; at the first
// difference the entries matched so far are copied and building goes on.
class TreeBuilder {
  public:
    explicit TreeBuilder(DatabaseTree& tree, const DatabaseTree* reference = nullptr)
        : tree_(tree), reference_(reference)
    {
    }

    // True while every entry so far is the reference's (none appended).
    bool matching() const { return reference_ != nullptr; }
    std::size_t matched() const { return next_; }

    // Appends the reference's entries matched so far and stops comparing.
    void materialize()
    {
        const DatabaseTree* reference = reference_;
        reference_ = nullptr;
        if (!reference)
            return;
        for (DatabaseTree::Index i = 0; i < next_; ++i)
            tree_.append(reference->parent(i), reference->text(i));
    }

    void addLine(std::string_view line)
    {
        std::size_t level = 0;
        while (level < line.size() && (line[level] == '\t' || line[level] == ' '))
            ++level;
        const std::string_view text = line.substr(level);
        if (path_.empty()) {
            // The first line is a root whatever its indentation.
            path_.push_back(place(DatabaseTree::npos, text));
            return;
        }
        if (level > path_.size()) // deeper than one below the last entry
            throw InvalidLevelError(static_cast<long long>(level), std::string(text));
        path_.resize(level);
        const DatabaseTree::Index parent = level == 0 ? DatabaseTree::npos : path_.back();
        path_.push_back(place(parent, text));
    }

  private:
    DatabaseTree::Index place(DatabaseTree::Index parent, std::string_view text)
    {
        if (reference_) {
            if (next_ < reference_->size() && reference_->parent(next_) == parent &&
                reference_->text(next_) == text)
                return next_++;
            materialize();
        }
        return tree_.append(parent, text);
    }

    DatabaseTree& tree_;
    const DatabaseTree* reference_;
    DatabaseTree::Index next_ = 0;          // reference entries matched
    std::vector<DatabaseTree::Index> path_; // the last entry and its ancestors, by level
};

// Cuts complete lines off the front of decoded text as it arrives. A line may
// span any number of pieces; text is scanned once.
class LineCutter {
  public:
    template <class F> void cut(std::string& text, bool final, F&& onLine)
    {
        const std::size_t n = text.size();
        const char* s = text.data();
        std::size_t start = 0;
        std::size_t i = scanFrom_;
        for (;;) {
            while (i < n && s[i] != '\n' && s[i] != '\r')
                ++i;
            if (i >= n)
                break;
            std::size_t next = i + 1;
            if (s[i] == '\r') {
                if (i + 1 < n) {
                    if (s[i + 1] == '\n')
                        next = i + 2;
                } else if (!final) {
                    break; // an LF may follow in the next piece
                }
            }
            onLine(std::string_view(s + start, i - start));
            start = next;
            i = next;
        }
        if (final && start < n) {
            onLine(std::string_view(s + start, n - start));
            start = n;
            i = n;
        }
        scanFrom_ = i - start;
        if (start > 0)
            text.erase(0, start);
    }

  private:
    std::size_t scanFrom_ = 0;
};

constexpr std::size_t kReadPiece = std::size_t{1} << 20;

} // namespace

DatabaseTree ParseDatabaseText(std::string_view utf8, DatabaseTree* partial)
{
    DatabaseTree tree;
    TreeBuilder builder(tree);
    try {
        ForEachLine(utf8, [&](std::string_view line) { builder.addLine(line); });
    } catch (const InvalidLevelError&) {
        if (partial)
            partial->swap(tree);
        throw;
    }
    return tree;
}

namespace {

// The reading shared by files and bytes in memory: read(buffer, n) gives up
// to n bytes, 0 at the end.
template <class Read>
void ReadDatabaseFrom(DatabaseTree& tree, std::size_t size, std::size_t pieceSize, Read&& read,
                      const CodePage& codePage, OnInvalidLevel onInvalidLevel,
                      const std::atomic<bool>* stop = nullptr, DatabaseReadInfo* info = nullptr)
{
    if (info)
        *info = {};
    DatabaseTree fresh;
    // Generous guesses: space reserved but never touched costs no memory.
    fresh.reserve(size / 12 + 16, size + 16);

    TreeBuilder builder(fresh);
    LineCutter cutter;
    TextDecoder decoder(codePage);
    std::string raw(pieceSize, '\0');
    std::string text;
    auto onLine = [&](std::string_view line) { builder.addLine(line); };
    try {
        for (;;) {
            if (stop && stop->load(std::memory_order_relaxed))
                throw ReadStoppedError();
            const std::size_t got = read(raw.data(), raw.size());
            if (got == 0) {
                decoder.finish(text);
                break;
            }
            if (!decoder.feed(std::string_view(raw.data(), got), text)) {
                if (info) // a NUL ends the text
                    info->endedAtNul = true;
                break;
            }
            cutter.cut(text, false, onLine);
        }
        cutter.cut(text, true, onLine);
    } catch (const InvalidLevelError&) {
        if (onInvalidLevel == OnInvalidLevel::KeepPartialTree)
            tree.swap(fresh);
        throw;
    }
    tree.swap(fresh);
}

} // namespace

void ReadDatabaseFile(DatabaseTree& tree, const std::string& path, const CodePage& codePage,
                      OnInvalidLevel onInvalidLevel, const std::atomic<bool>* stop, DatabaseReadInfo* info)
{
    InputFile file(path);
    ReadDatabaseFrom(
        tree, static_cast<std::size_t>(file.size()), kReadPiece,
        [&](char* buffer, std::size_t n) { return file.read(buffer, n); }, codePage, onInvalidLevel, stop,
        info);
}

void ReadDatabaseBytes(DatabaseTree& tree, std::string_view bytes, const CodePage& codePage,
                       OnInvalidLevel onInvalidLevel, std::size_t pieceSize, DatabaseReadInfo* info)
{
    std::size_t at = 0;
    ReadDatabaseFrom(
        tree, bytes.size(), pieceSize == 0 ? kReadPiece : pieceSize,
        [&](char* buffer, std::size_t n) {
            const std::size_t got = std::min(n, bytes.size() - at);
            std::copy_n(bytes.data() + at, got, buffer);
            at += got;
            return got;
        },
        codePage, onInvalidLevel, nullptr, info);
}

// ---------------------------------------------------------------------------
// Writing and counting

std::string EncodeDatabaseLines(const LineList& lines, const CodePage& codePage)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        total += lines[i].size() + 2;
    std::string bytes(total, '\0');
    char* p = bytes.data();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        p = codePage.encodeTo(lines[i], p);
        *p++ = '\r';
        *p++ = '\n';
    }
    bytes.resize(static_cast<std::size_t>(p - bytes.data()));
    return bytes;
}

namespace {

// Fills buffers with encoded lines, CR LF after each, one piece at a time.
// next(line) sets the next line and returns false when there is none.
// Builds, line by line as the lines are written, the tree that reading the
// written bytes gives: the reader's own decoder, line cutter and tree builder
// are fed each line's encoded bytes. A line made only of characters that the
// code page gives back as they are, none of them a line break, is handed to
// the tree builder as it stands once the file's encoding is settled: that is
// what the decoder and the cutter would hand it, without their passes.
class ReadBackBuilder {
  public:
    ReadBackBuilder(const CodePage& codePage, ReadBack& out)
        : out_(out), decoder_(codePage), builder_(tree_, out.reference)
    {
        if (!out.tree.empty())
            out.tree.clear();
        tree_.swap(out.tree); // keeps what the caller reserved
        for (int c = 1; c < 0x80; ++c) {
            if (c == '\r' || c == '\n')
                continue;
            const char ch = static_cast<char>(c);
            const std::string encoded = codePage.encode(std::string_view(&ch, 1));
            plain_[c] = encoded.size() == 1 && codePage.decode(encoded) == std::string_view(&ch, 1);
        }
    }

    // utf8: the line as given; encoded: its bytes as written, CR LF included.
    void line(std::string_view utf8, std::string_view encoded)
    {
        if (done_)
            return;
        try {
            if (settled_ && text_.empty() && isPlain(utf8)) {
                builder_.addLine(utf8);
                return;
            }
            fed_ += encoded.size();
            const bool more = decoder_.feed(encoded, text_);
            // The mark is decided by the first three bytes; a code page
            // decodes byte by byte, so nothing is left pending after them.
            settled_ = more && fed_ >= 3 && decoder_.encoding() == TextEncoding::CodePage;
            if (!more) { // a NUL ends the text: what came before it is the last line
                done_ = true;
                cutter_.cut(text_, true, [&](std::string_view l) { builder_.addLine(l); });
                return;
            }
            cutter_.cut(text_, false, [&](std::string_view l) { builder_.addLine(l); });
        } catch (const InvalidLevelError&) {
            error_ = std::current_exception();
            done_ = true;
        }
    }

    // Once the file is written.
    void finish()
    {
        try {
            if (!done_) {
                decoder_.finish(text_);
                cutter_.cut(text_, true, [&](std::string_view l) { builder_.addLine(l); });
            }
        } catch (const InvalidLevelError&) {
            error_ = std::current_exception();
        }
        out_.sameAsReference = false;
        if (error_) {
            tree_.clear();
        } else if (builder_.matching()) {
            if (builder_.matched() == out_.reference->size())
                out_.sameAsReference = true;
            else
                builder_.materialize(); // the file holds fewer entries
        }
        out_.tree.swap(tree_);
        out_.error = error_;
    }

  private:
    bool isPlain(std::string_view text) const
    {
        for (const char c : text)
            if (!plain_[static_cast<unsigned char>(c)])
                return false;
        return true;
    }

    ReadBack& out_;
    DatabaseTree tree_;
    TextDecoder decoder_;
    LineCutter cutter_;
    TreeBuilder builder_;
    std::string text_; // decoded text not yet cut into lines
    std::size_t fed_ = 0;
    bool settled_ = false; // the code page decodes what follows, and no line is cut half
    bool done_ = false;
    std::exception_ptr error_;
    bool plain_[256] = {};
};

template <class Next> class LineEncoder {
  public:
    LineEncoder(Next& next, const CodePage& codePage, ReadBackBuilder* readBack)
        : next_(next), codePage_(codePage), readBack_(readBack)
    {
        advance();
    }

    bool finished() const { return finished_; }

    // Encodes lines into buffer while they fit (at least one, growing the
    // buffer for a line longer than it); returns the bytes filled.
    std::size_t fill(std::string& buffer)
    {
        char* const begin = buffer.data();
        char* p = begin;
        for (; !finished_; advance()) {
            const std::size_t used = static_cast<std::size_t>(p - begin);
            if (used + line_.size() + 2 > buffer.size()) {
                if (used > 0)
                    break;
                buffer.resize(line_.size() + 2);
                return fill(buffer);
            }
            char* const lineBegin = p;
            p = codePage_.encodeTo(line_, p);
            *p++ = '\r';
            *p++ = '\n';
            if (readBack_)
                readBack_->line(line_, std::string_view(lineBegin, static_cast<std::size_t>(p - lineBegin)));
        }
        return static_cast<std::size_t>(p - begin);
    }

  private:
    void advance() { finished_ = !next_(line_); }

    Next& next_;
    const CodePage& codePage_;
    ReadBackBuilder* readBack_;
    std::string_view line_;
    bool finished_ = false;
};

template <class Next>
void WriteLines(const std::string& path, Next& next, const CodePage& codePage, ReadBack* readBack)
{
    std::optional<ReadBackBuilder> builder;
    if (readBack)
        builder.emplace(codePage, *readBack);
    // Encoded a piece at a time into one buffer that stays in the cache,
    // instead of a second copy of the whole database.
    SafeWriteFileWith(path, [&](const ByteSink& sink) {
        LineEncoder<Next> encoder(next, codePage, builder ? &*builder : nullptr);
        std::string buffer(std::size_t{1} << 20, '\0');
        while (!encoder.finished())
            sink(std::string_view(buffer.data(), encoder.fill(buffer)));
    });
    if (builder)
        builder->finish();
}

// Whether the regular file at path holds exactly the lines' bytes; readBack
// is filled only when it does.
bool SameBytesAsFile(const std::string& path, const LineSource& next, const CodePage& codePage,
                     ReadBack* readBack)
{
    if (platform::Stat(ResolveWriteTarget(path)).kind != platform::FileKind::Regular)
        return false;
    std::optional<InputFile> file;
    try {
        file.emplace(path);
    } catch (const Error&) {
        return false; // written as usual, which reports what is wrong
    }
    std::optional<ReadBackBuilder> builder;
    if (readBack)
        builder.emplace(codePage, *readBack);
    LineEncoder<const LineSource> encoder(next, codePage, builder ? &*builder : nullptr);
    std::string buffer(std::size_t{1} << 20, '\0');
    std::string old(buffer.size(), '\0');
    try {
        while (!encoder.finished()) {
            const std::size_t n = encoder.fill(buffer);
            if (old.size() < n)
                old.resize(n);
            if (ReadFull(*file, old.data(), n) != n || std::memcmp(old.data(), buffer.data(), n) != 0)
                return false;
        }
        char more = 0;
        if (file->read(&more, 1) != 0)
            return false;
    } catch (const FileOpenError&) {
        return false;
    }
    if (builder)
        builder->finish();
    return true;
}

} // namespace

bool WriteDatabaseFileIfChanged(const std::string& path, const std::function<LineSource()>& lines,
                                const CodePage& codePage, ReadBack* readBack)
{
    if (SameBytesAsFile(path, lines(), codePage, readBack))
        return false;
    const LineSource again = lines();
    WriteLines(path, again, codePage, readBack);
    return true;
}

void WriteDatabaseFile(const std::string& path, const LineList& lines, const CodePage& codePage,
                       ReadBack* readBack)
{
    std::size_t index = 0;
    auto next = [&](std::string_view& line) {
        if (index >= lines.size())
            return false;
        line = lines[index++];
        return true;
    };
    WriteLines(path, next, codePage, readBack);
}

void WriteDatabaseFile(const std::string& path, const LineSource& next, const CodePage& codePage,
                       ReadBack* readBack)
{
    WriteLines(path, next, codePage, readBack);
}

DatabaseCounts CountDatabase(const DatabaseTree& tree)
{
    // The counts are 32-bit and wrap like them; the sums themselves never overflow.
    std::int64_t hashes = 0, nicks = 0;
    const auto n = static_cast<DatabaseTree::Index>(tree.size());
    for (DatabaseTree::Index i = 0; i < n; ++i) {
        const std::uint32_t level = tree.level(i);
        hashes += level == 0;
        nicks += level == 1;
    }
    DatabaseCounts counts;
    counts.hashes = static_cast<std::int32_t>(static_cast<std::uint32_t>(hashes));
    counts.nicks = static_cast<std::int32_t>(static_cast<std::uint32_t>(nicks));
    return counts;
}

} // namespace hb
