#pragma once

#include "config/Settings.h"
#include "query/AddressRange.h"
#include "query/CrossReference.h"
#include "store/Database.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hb {

class Collator;
class IniFile;

// What the search for linked accounts does not follow.
struct LinkFilter {
    // An IP or a nick held by more hashes than this is shared (a provider's
    // gateway, a common name) and links nothing.
    std::int64_t sharedLimit = settings::kLinksSharedLimit.fallback;
    std::vector<AddressRange> ignoredIps;
    std::vector<std::string> ignoredNicks; // compared by the collation
};

// Section [links] of settings.ini: sharedlimit (below 1 reads as 1),
// ignoreip0.. and ignorenick0... An ignoreip that is no range is skipped.
LinkFilter ReadLinkFilter(const IniFile& settings);

// How much one search may do, so that a search that reaches the whole
// database ends quickly with what it found (nearest first).
struct LinkLimits {
    std::size_t maxHashes = 5000;
    std::size_t maxWork = 3'000'000; // entries looked at
};

// Indexes over a loaded tree for the link search and for address ranges,
// besides the cross-reference index the grid builds: hashes by text, nicks
// by case-folded text (the collation decides), usually written IPs by
// address. About 4 bytes per entry. The tree, the cross-reference index and
// the collator must outlive it.
class LinkIndex {
  public:
    LinkIndex(const DatabaseTree& tree, const CrossReferenceIndex& crossReference,
              std::shared_ptr<const Collator> collator);
    ~LinkIndex();
    LinkIndex(LinkIndex&&) noexcept;
    LinkIndex& operator=(LinkIndex&&) noexcept;

    const DatabaseTree& tree() const { return *tree_; }
    const CrossReferenceIndex& crossReference() const { return *crossReference_; }
    const Collator& collator() const { return *collator_; }

    // Hash entries with exactly this text, in tree order.
    std::vector<DatabaseTree::Index> hashEntries(std::string_view text) const;
    // Nick entries whose text the collation holds equal to 'text', in tree order.
    std::vector<DatabaseTree::Index> nickEntries(std::string_view text) const;
    // IP entries with exactly this text, in tree order.
    std::vector<DatabaseTree::Index> ipEntries(std::string_view text) const;
    // IP entries in the range, in tree order.
    std::vector<DatabaseTree::Index> rangeEntries(const AddressRange& range) const;

    // Bytes of this index alone (the cross-reference index not counted).
    std::size_t memoryUsage() const;

    struct Buckets;

  private:
    const DatabaseTree* tree_;
    const CrossReferenceIndex* crossReference_;
    std::shared_ptr<const Collator> collator_;
    std::unique_ptr<Buckets> hashes_;
    std::unique_ptr<Buckets> nicks_;
    std::vector<DatabaseTree::Index> ipsByAddress_; // by address, then tree order
    std::vector<DatabaseTree::Index> otherIps_;     // texts not usually written, tree order
};

// The IP entries of the range by a walk of the whole tree, in tree order.
std::vector<DatabaseTree::Index> RangeRows(const DatabaseTree& tree, const AddressRange& range);

enum class LinkKind { Ip, Nick };

// One step of a chain of evidence: from the hash of node 'from' over the IP
// or nick 'key' (an entry of the tree) to this hash.
struct LinkedHash {
    DatabaseTree::Index entry; // the first hash entry with this text
    std::uint32_t distance;    // 0: the hash selected
    std::uint32_t from;        // row of the previous hash; npos at the start
    LinkKind kind;             // of 'key'
    DatabaseTree::Index key;   // npos for the hash selected
    static constexpr std::uint32_t npos = 0xFFFFFFFFu;
};

struct SkippedKey {
    LinkKind kind;
    std::string text;
    bool ignored; // in the ignore lists; otherwise shared by more than the limit
};

struct LinkResult {
    // Nearest first: distance, then the order found. Each hash once, with
    // one shortest chain.
    std::vector<LinkedHash> hashes;
    std::vector<SkippedKey> skipped; // IPs and nicks not followed
    bool truncated = false;          // the limits stopped the search
};

// The entry a search typed as text starts from: the first in tree order of
// the hashes with exactly this text, the nicks the collation holds equal to
// it (as nicks link to each other) and the IPs with exactly this text; npos
// when the database has none.
DatabaseTree::Index LinkStartEntry(const LinkIndex& index, std::string_view text);

// Every hash reachable from the entry within 'hops' links, where two hashes
// are linked when they share an IP or a nick (nicks equal by the collation).
// From a hash, it is row 0 at distance 0; from a nick or an IP, the hashes
// that hold it are at distance 1 (the entry chosen is followed even when
// shared or ignored). Entries deeper than an IP give nothing.
LinkResult Links(const LinkIndex& index, DatabaseTree::Index entry, int hops, const LinkFilter& filter,
                 const LinkLimits& limits = {});

// The chain of evidence of a row as text: "a1… —IP 1.2.3.4— b2… —ник Bob— c3…";
// from a nick or an IP the chain starts with it: "IP 1.2.3.4 — b2…".
std::string LinkChainText(const LinkIndex& index, const LinkResult& result, std::size_t row);
// What a search did not follow, one sentence per kind: "Общие, не пройдены:
// IP 1.2.3.4, ник bob." and "Из списка исключений: ник eve.", each only
// when it names something; at most 'listed' keys each, then "и ещё N".
std::vector<std::string> SkippedKeysSentences(const std::vector<SkippedKey>& skipped, std::size_t listed);

// The rows of an address range as CSV (TableText.h): the header, then the
// nick, hash, IP and note of every IP entry given. The text goes to 'sink'
// piece by piece, so a range of millions of rows is never held whole;
// 'rowsDone' hears how many rows have gone out after each piece.
void RangeCsv(const DatabaseTree& tree, std::span<const DatabaseTree::Index> ips,
              const std::vector<std::string>& header,
              const std::function<std::string(std::string_view hash, std::string_view ip)>& noteOf,
              const std::function<void(std::string_view piece)>& sink,
              const std::function<void(std::size_t rowsDone)>& rowsDone);

// The distinct nicks and the distinct IPs of a hash, in tree order, over
// every entry of its text.
std::vector<std::string_view> LinkedNicks(const LinkIndex& index, DatabaseTree::Index hashEntry);
std::vector<std::string_view> LinkedIps(const LinkIndex& index, DatabaseTree::Index hashEntry);

} // namespace hb
