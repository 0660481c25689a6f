/*
 * Finds which hashes are linked through shared nicks and IPs, and writes the results as text and
 * CSV. LinkIndex groups a tree's entries by hash text, by collated nick and by address; LinkSearch
 * runs breadth first over it, each hash leading through its nicks and IPs to the other hashes that
 * hold them, until the hop count or a limit ends it. Links picks the start by the entry's level.
 * The rows it returns point back to the row they came from, which LinkChainText follows. Results
 * hold indexes into the tree, so the tree has to stay alive.
 */
#include "query/Links.h"

#include "config/IniFile.h"
#include "config/Settings.h"
#include "query/TableText.h"
#include "text/Collation.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace hb {

namespace {

using Index = DatabaseTree::Index;
constexpr Index npos = DatabaseTree::npos;

std::uint64_t TextHash(std::string_view text)
{
    return std::hash<std::string_view>{}(text);
}

bool IsAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Nicks the collation holds equal differ mostly in letter case: they share
// this key, and the collation decides among the texts of one bucket.
std::uint64_t FoldedHash(const Collator& collator, std::string_view text, std::string& buffer)
{
    if (IsAscii(text)) {
        buffer.assign(text);
    } else {
        buffer = collator.toUpper(text);
    }
    // Done after toUpper as well, so a text whose upper case is plain ASCII gets the same key as
    // its ASCII spelling.
    for (char& c : buffer)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return TextHash(buffer);
}

} // namespace

// Entries grouped by a hash of their key: those of bucket b are
// entries[start[b] .. start[b + 1]), in tree order.
struct LinkIndex::Buckets {
    std::uint64_t mask = 0;
    std::vector<std::uint32_t> start;
    std::vector<Index> entries;

    // items and keys run in parallel. Items given in tree order stay in that order inside each
    // bucket, because the last loop places them front to back.
    void build(const std::vector<Index>& items, const std::vector<std::uint64_t>& keys)
    {
        const std::size_t buckets = std::bit_floor(std::max<std::size_t>(1, items.size() / 8));
        mask = buckets - 1;
        start.assign(buckets + 1, 0);
        for (const std::uint64_t key : keys)
            ++start[(key & mask) + 1];
        for (std::size_t b = 1; b < start.size(); ++b)
            start[b] += start[b - 1];
        // A copy without the final end, since the writes below move these positions and start must
        // keep its values.
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        entries.resize(items.size());
        for (std::size_t k = 0; k < items.size(); ++k)
            entries[next[keys[k] & mask]++] = items[k];
    }

    // key only picks the bucket; match has to tell apart the different texts that land in it.
    // Nothing is read from start when there are no entries.
    template <class Match> std::vector<Index> find(std::uint64_t key, Match match) const
    {
        std::vector<Index> found;
        if (entries.empty())
            return found;
        const std::size_t b = key & mask;
        for (std::uint32_t k = start[b]; k < start[b + 1]; ++k)
            if (match(entries[k]))
                found.push_back(entries[k]);
        return found;
    }

    std::size_t memoryUsage() const
    {
        return start.capacity() * sizeof(std::uint32_t) + entries.capacity() * sizeof(Index);
    }
};

// One pass over the tree puts every entry of levels 0 to 2 into its group. The tree and the
// cross-reference are kept as pointers, so both must outlive the index and stay where they are.
LinkIndex::LinkIndex(const DatabaseTree& tree, const CrossReferenceIndex& crossReference,
                     std::shared_ptr<const Collator> collator)
    : tree_(&tree), crossReference_(&crossReference), collator_(std::move(collator)),
      hashes_(std::make_unique<Buckets>()), nicks_(std::make_unique<Buckets>())
{
    std::vector<Index> hashItems, nickItems;
    std::vector<std::uint64_t> hashKeys, nickKeys;
    std::vector<std::uint64_t> addressed; // address << 32 | entry
    std::string buffer;
    const Index n = static_cast<Index>(tree.size());
    for (Index i = 0; i < n; ++i) {
        const std::string_view text = tree.text(i);
        switch (tree.level(i)) {
        case 0:
            hashItems.push_back(i);
            hashKeys.push_back(TextHash(text));
            break;
        case 1:
            nickItems.push_back(i);
            nickKeys.push_back(FoldedHash(*collator_, text, buffer));
            break;
        case 2:
            if (const auto address = CanonicalIpv4(text))
                addressed.push_back(std::uint64_t(*address) << 32 | i);
            else
                otherIps_.push_back(i);
            break;
        default:
            break;
        }
    }
    hashes_->build(hashItems, hashKeys);
    nicks_->build(nickItems, nickKeys);
    std::sort(addressed.begin(), addressed.end());
    ipsByAddress_.resize(addressed.size());
    for (std::size_t k = 0; k < addressed.size(); ++k)
        ipsByAddress_[k] = Index(addressed[k]);
    otherIps_.shrink_to_fit();
}

// Defined here because destroying or moving the owned Buckets needs the complete type.
LinkIndex::~LinkIndex() = default;
LinkIndex::LinkIndex(LinkIndex&&) noexcept = default;
LinkIndex& LinkIndex::operator=(LinkIndex&&) noexcept = default;

std::vector<Index> LinkIndex::hashEntries(std::string_view text) const
{
    return hashes_->find(TextHash(text), [&](Index e) { return tree_->text(e) == text; });
}

std::vector<Index> LinkIndex::nickEntries(std::string_view text) const
{
    std::string buffer;
    return nicks_->find(FoldedHash(*collator_, text, buffer), [&](Index e) {
        const std::string_view other = tree_->text(e);
        return other == text || collator_->equal(other, text);
    });
}

std::vector<Index> LinkIndex::ipEntries(std::string_view text) const
{
    return crossReference_->find(*tree_, 2, text);
}

std::vector<Index> LinkIndex::rangeEntries(const AddressRange& range) const
{
    std::vector<Index> found;
    // first above last means that no usual address fits, as for the prefix "010."; then only
    // otherIps_ can match.
    if (range.first() <= range.last()) {
        const auto address = [&](Index e) { return *CanonicalIpv4(tree_->text(e)); };
        const auto begin = std::partition_point(ipsByAddress_.begin(), ipsByAddress_.end(),
                                                [&](Index e) { return address(e) < range.first(); });
        const auto end = std::partition_point(begin, ipsByAddress_.end(),
                                              [&](Index e) { return address(e) <= range.last(); });
        if (range.whole()) {
            found.assign(begin, end);
        } else {
            for (auto it = begin; it != end; ++it)
                if (range.contains(tree_->text(*it)))
                    found.push_back(*it);
        }
    }
    const std::size_t fromAddresses = found.size();
    for (const Index e : otherIps_)
        if (range.contains(tree_->text(e)))
            found.push_back(e);
    // Entries come out in address order and are put back into tree order. For a single address
    // they already are in it, so the sort is needed only if otherIps_ added some.
    if (found.size() > fromAddresses || range.first() < range.last())
        std::sort(found.begin(), found.end());
    return found;
}

std::size_t LinkIndex::memoryUsage() const
{
    return sizeof(*this) + hashes_->memoryUsage() + nicks_->memoryUsage() +
           (ipsByAddress_.capacity() + otherIps_.capacity()) * sizeof(Index);
}

std::vector<Index> RangeRows(const DatabaseTree& tree, const AddressRange& range)
{
    std::vector<Index> found;
    const Index n = static_cast<Index>(tree.size());
    for (Index i = 0; i < n; ++i)
        if (tree.level(i) == 2 && range.contains(tree.text(i)))
            found.push_back(i);
    return found;
}

LinkFilter ReadLinkFilter(const IniFile& ini)
{
    namespace s = settings;
    LinkFilter filter;
    // At least 1, so that a zero or negative setting does not stop the search at keys held by a
    // single hash.
    filter.sharedLimit = std::max<std::int64_t>(1, s::Read(ini, s::kLinksSharedLimit));
    for (int i = 0; i < s::kLinkIgnoreLimit; ++i) {
        const std::string ipKey = s::IgnoreIpKey(i);
        if (ini.valueExists(s::kLinks, ipKey)) {
            try {
                filter.ignoredIps.push_back(AddressRange::Parse(ini.readString(s::kLinks, ipKey, {})));
            } catch (const AddressRangeError&) {
                // One mistyped entry of the list leaves the others in force.
            }
        }
        const std::string nickKey = s::IgnoreNickKey(i);
        if (ini.valueExists(s::kLinks, nickKey)) {
            std::string nick = ini.readString(s::kLinks, nickKey, {});
            if (!nick.empty())
                filter.ignoredNicks.push_back(std::move(nick));
        }
    }
    return filter;
}

namespace {

// One breadth-first search; hashes are known by their text, so the entries
// of a hash that a hand-edited file holds twice are one account.
class LinkSearch {
  public:
    LinkSearch(const LinkIndex& index, const LinkFilter& filter, const LinkLimits& limits, LinkResult& result)
        : index_(index), tree_(index.tree()), filter_(filter), limits_(limits), result_(result)
    {
    }

    // The start has no row before it and no key; npos in both fields marks that, and the kind
    // passed here says nothing.
    void fromHash(Index hash) { addHash(hash, 0, LinkedHash::npos, LinkKind::Ip, npos); }

    // Hashes holding the chosen key start at distance 1, so with hops = 1 they are the whole
    // result, and hops = 2 goes one step beyond them.
    void fromKey(Index key, LinkKind kind) { follow(key, kind, LinkedHash::npos, 1, /*chosen=*/true); }

    void run(int hops)
    {
        // result_.hashes is both the output and the queue: follow appends rows while this loop
        // reads on, so the size is taken anew each time.
        for (std::size_t row = 0; row < result_.hashes.size() && !stopped(); ++row) {
            // A copy, because appending may move the vector's storage.
            const LinkedHash current = result_.hashes[row];
            if (int(current.distance) >= hops)
                break; // every later row is as far or farther
            for (const Index entry : index_.hashEntries(tree_.text(current.entry))) {
                for (Index nick = tree_.firstChild(entry); nick != npos && !stopped();
                     nick = tree_.nextSibling(nick)) {
                    ++work_;
                    follow(nick, LinkKind::Nick, std::uint32_t(row), current.distance + 1, false);
                    for (Index ip = tree_.firstChild(nick); ip != npos && !stopped();
                         ip = tree_.nextSibling(ip)) {
                        ++work_;
                        follow(ip, LinkKind::Ip, std::uint32_t(row), current.distance + 1, false);
                    }
                }
            }
        }
        // Reaching maxHashes exactly also counts as truncated, whether or not more hashes would
        // have followed.
        if (stopped())
            result_.truncated = true;
    }

  private:
    // work_ counts visited nicks and IPs and the holders looked up, so the search is bounded even
    // when it adds few hashes.
    bool stopped() const { return work_ > limits_.maxWork || result_.hashes.size() >= limits_.maxHashes; }

    bool ignored(Index key, LinkKind kind) const
    {
        const std::string_view text = tree_.text(key);
        if (kind == LinkKind::Ip)
            return std::any_of(filter_.ignoredIps.begin(), filter_.ignoredIps.end(),
                               [&](const AddressRange& range) { return range.contains(text); });
        return std::any_of(
            filter_.ignoredNicks.begin(), filter_.ignoredNicks.end(),
            [&](const std::string& nick) { return nick == text || index_.collator().equal(nick, text); });
    }

    // Follows an IP or a nick once: every hash that holds it becomes a row
    // at 'distance', unless it is ignored or held by too many hashes.
    void follow(Index key, LinkKind kind, std::uint32_t from, std::uint32_t distance, bool chosen)
    {
        const std::string_view text = tree_.text(key);
        auto& seen = kind == LinkKind::Ip ? seenIps_ : seenNicks_;
        if (seen.contains(text))
            return;
        const std::vector<Index> holders =
            kind == LinkKind::Ip ? index_.ipEntries(text) : index_.nickEntries(text);
        work_ += holders.size();
        // Every spelling of a nick is followed at once and only once.
        if (kind == LinkKind::Nick)
            for (const Index e : holders)
                seen.insert(tree_.text(e));
        // Marked before the filters, so a skipped key is reported once, however many hashes lead
        // to it.
        seen.insert(text);
        if (!chosen && ignored(key, kind)) {
            result_.skipped.push_back({kind, std::string(text), true});
            return;
        }
        // Level 2 holders: the hash is the parent of the nick; level 1: the parent.
        const auto hashOf = [&](Index e) {
            return kind == LinkKind::Ip ? tree_.parent(tree_.parent(e)) : tree_.parent(e);
        };
        if (!chosen) {
            // Counts hash texts, not entries: with a limit of 2, holders under hashes a, a, b
            // pass, and a third hash c skips the key. No row has been added by then, so a skipped
            // key leaves none behind.
            std::unordered_set<std::string_view> distinct;
            for (const Index e : holders) {
                distinct.insert(tree_.text(hashOf(e)));
                if (std::int64_t(distinct.size()) > filter_.sharedLimit) {
                    result_.skipped.push_back({kind, std::string(text), false});
                    return;
                }
            }
        }
        // When a row led here, its own hash is among the holders too; addHash drops it as already
        // seen.
        for (const Index e : holders) {
            if (stopped())
                return;
            addHash(hashOf(e), distance, from, kind, key);
        }
    }

    void addHash(Index hash, std::uint32_t distance, std::uint32_t from, LinkKind kind, Index key)
    {
        const std::string_view text = tree_.text(hash);
        // The first arrival wins. Rows are read in order of distance, so it is also a shortest
        // path to this hash.
        if (!seenHashes_.insert(text).second)
            return;
        const std::vector<Index> entries = index_.hashEntries(text);
        const Index first = entries.empty() ? hash : entries.front();
        // Unless it is npos, from is below the index of the new row, so walking back along it
        // comes to an end.
        result_.hashes.push_back({first, distance, from, kind, key});
    }

    const LinkIndex& index_;
    const DatabaseTree& tree_;
    const LinkFilter& filter_;
    const LinkLimits& limits_;
    LinkResult& result_;
    std::size_t work_ = 0;
    std::unordered_set<std::string_view> seenHashes_, seenIps_, seenNicks_;
};

} // namespace

LinkResult Links(const LinkIndex& index, Index entry, int hops, const LinkFilter& filter,
                 const LinkLimits& limits)
{
    LinkResult result;
    const DatabaseTree& tree = index.tree();
    if (entry >= tree.size())
        return result;
    LinkSearch search(index, filter, limits, result);
    // Each case only seeds the rows; run does the rest. With hops below 1 the seeded rows alone
    // come back.
    switch (tree.level(entry)) {
    case 0:
        search.fromHash(entry);
        break;
    case 1:
        search.fromKey(entry, LinkKind::Nick);
        break;
    case 2:
        search.fromKey(entry, LinkKind::Ip);
        break;
    default:
        return result;
    }
    search.run(hops);
    return result;
}

Index LinkStartEntry(const LinkIndex& index, std::string_view text)
{
    // npos must compare above every entry for min to work. Each list is in tree order, so its
    // front is its earliest entry.
    Index start = npos;
    for (const auto& found : {index.hashEntries(text), index.nickEntries(text), index.ipEntries(text)})
        if (!found.empty())
            start = std::min(start, found.front());
    return start;
}

std::vector<std::string> SkippedKeysSentences(const std::vector<SkippedKey>& skipped, std::size_t listed)
{
    std::vector<std::string> sentences;
    for (const bool ignored : {false, true}) {
        std::string keys;
        std::size_t count = 0;
        for (const SkippedKey& key : skipped) {
            if (key.ignored != ignored)
                continue;
            // count runs over all keys of the group, while names are added only for the first
            // ones: five keys with listed = 2 give two names and "и ещё 3".
            if (count++ < listed) {
                if (!keys.empty())
                    keys += ", ";
                keys += (key.kind == LinkKind::Ip ? "IP " : "ник ") + key.text;
            }
        }
        if (count == 0)
            continue;
        if (count > listed)
            keys += " и ещё " + std::to_string(count - listed);
        sentences.push_back((ignored ? "Из списка исключений: " : "Общие, не пройдены: ") + keys + ".");
    }
    return sentences;
}

// ips must be level 2 entries, since nick and hash are taken as parent and grandparent. With no
// ips the sink still gets the byte order mark and the header, and rowsDone is not called.
void RangeCsv(const DatabaseTree& tree, std::span<const Index> ips, const std::vector<std::string>& header,
              const std::function<std::string(std::string_view hash, std::string_view ip)>& noteOf,
              const std::function<void(std::string_view piece)>& sink,
              const std::function<void(std::size_t rowsDone)>& rowsDone)
{
    // Keeps only one piece of rows in memory: 20000 rows go out as 8192, 8192 and 3616, with
    // rowsDone told 8192, 16384 and 20000.
    constexpr std::size_t kPieceRows = 8192;
    sink(kCsvByteOrderMark);
    sink(CsvRows({header}));
    std::vector<std::vector<std::string>> rows;
    for (std::size_t done = 0; done < ips.size();) {
        const std::size_t end = std::min(ips.size(), done + kPieceRows);
        rows.clear();
        for (std::size_t r = done; r < end; ++r) {
            const Index ip = ips[r];
            const Index nick = tree.parent(ip);
            const Index hash = tree.parent(nick);
            rows.push_back({std::string(tree.text(nick)), std::string(tree.text(hash)),
                            std::string(tree.text(ip)), noteOf(tree.text(hash), tree.text(ip))});
        }
        sink(CsvRows(rows));
        done = end;
        rowsDone(done);
    }
}

std::string LinkChainText(const LinkIndex& index, const LinkResult& result, std::size_t row)
{
    const DatabaseTree& tree = index.tree();
    std::vector<std::size_t> path;
    // Collects rows from the end of the chain back to its start, whose from is npos. row must be a
    // valid index into result.hashes.
    for (std::size_t r = row;; r = result.hashes[r].from) {
        path.push_back(r);
        if (result.hashes[r].from == LinkedHash::npos)
            break;
    }
    const auto keyText = [&](const LinkedHash& h) {
        return std::string(h.kind == LinkKind::Ip ? "IP " : "ник ") + std::string(tree.text(h.key));
    };
    std::string text;
    const LinkedHash& start = result.hashes[path.back()];
    if (start.key != npos)
        text = keyText(start) + " — ";
    text += tree.text(start.entry);
    for (auto it = path.rbegin() + 1; it != path.rend(); ++it) {
        const LinkedHash& step = result.hashes[*it];
        text += " —" + keyText(step) + "— ";
        text += tree.text(step.entry);
    }
    return text;
}

namespace {

// Goes through every entry with the same hash text, so a hash that the tree holds twice gives one
// list. Texts are compared byte for byte and come in the order first met.
std::vector<std::string_view> DistinctUnder(const LinkIndex& index, Index hashEntry, std::uint32_t level)
{
    const DatabaseTree& tree = index.tree();
    std::vector<std::string_view> texts;
    std::unordered_set<std::string_view> seen;
    for (const Index entry : index.hashEntries(tree.text(hashEntry))) {
        for (Index nick = tree.firstChild(entry); nick != npos; nick = tree.nextSibling(nick)) {
            if (level == 1) {
                if (seen.insert(tree.text(nick)).second)
                    texts.push_back(tree.text(nick));
                continue;
            }
            for (Index ip = tree.firstChild(nick); ip != npos; ip = tree.nextSibling(ip))
                if (seen.insert(tree.text(ip)).second)
                    texts.push_back(tree.text(ip));
        }
    }
    return texts;
}

} // namespace

std::vector<std::string_view> LinkedNicks(const LinkIndex& index, Index hashEntry)
{
    return DistinctUnder(index, hashEntry, 1);
}

std::vector<std::string_view> LinkedIps(const LinkIndex& index, Index hashEntry)
{
    return DistinctUnder(index, hashEntry, 2);
}

} // namespace hb
