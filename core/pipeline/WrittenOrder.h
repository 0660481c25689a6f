#pragma once

#include "pipeline/Patterns.h"
#include "text/Collation.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace hb {

// The order a database is written in, stated once here. GroupRecords writes
// it; IncrementalGrouping checks an old database against it and copies the
// groups that pass. Both decide with the functions below.
//
// Records come in set order (RecordSet): by RecordBefore over their texts,
// nick, hash and IP joined by single spaces (RecordText); of records the
// collator finds equal, the first added stays. A record's group hash is the
// first 32 characters of the first run of 32 or more [a-z0-9] in its hash
// field (no such run: it is in no group), its nick is its nick field up to
// the first whitespace (none when empty), its IP the first dotted quad of
// its IP field (none when there is none).
//  - Hash lines: one per group, in the order of the groups' first records.
//    A group holds the records whose group hashes are the same bytes, or
//    equal for the collator where it does not weigh each of [a-z0-9] on its
//    own; the line shows the first record's group hash.
//  - Nick lines: under their hash, one per family of nicks SameLine joins,
//    in the order of the families' first records; the line shows the first
//    record's nick. So the group's first record is its first nick, its hash
//    and that nick's first IP.
//  - IP lines: under their nick, the IPs of the family's records in set
//    order, each once (the first of those SameLine joins).
// Where tails are bytewise (TailsAreBytewise), the records of one nick text
// lie between its NickRangeLow and NickRangeHigh, and records of nicks the
// collator finds equal, within one hash, come in the byte order of their
// IPs: IP lines written from records as extraction makes them come in
// IpLineBefore order.

// The lines as grouping writes them: a hash of 32 [a-z0-9]; a nick, not
// empty and without whitespace; an IP, exactly four groups of one to three
// digits joined by dots.
inline bool IsWrittenHash(std::string_view s)
{
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) { return IsPatternHashChar(c); });
}

inline bool IsWrittenNick(std::string_view s)
{
    return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) { return IsPatternSpace(c); });
}

inline bool IsWrittenIp(std::string_view s)
{
    std::size_t k = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (k >= s.size() || s[k] != '.')
                return false;
            ++k;
        }
        std::size_t digits = 0;
        while (k < s.size() && IsPatternDigit(s[k]) && digits < 4) {
            ++k;
            ++digits;
        }
        if (digits == 0 || digits > 3)
            return false;
    }
    return k == s.size();
}

// Set order of two record texts.
inline bool RecordBefore(const Collator& collator, std::string_view a, std::string_view b)
{
    return collator.compare(a, b) < 0;
}

// The text set order compares, put into out (whose memory is reused).
inline void RecordText(std::string& out, std::string_view nick, std::string_view hash, std::string_view ip)
{
    out.assign(nick).append(1, ' ').append(hash).append(1, ' ').append(ip);
}

// Whether two nicks of a group share a nick line, or two IPs of a nick an IP line.
inline bool SameLine(const Collator& collator, std::string_view a, std::string_view b)
{
    return collator.equal(a, b);
}

// The characters of a record's hash and IP as the program writes them, and
// the space that joins the fields.
inline constexpr std::string_view kTailChars = " .0123456789abcdefghijklmnopqrstuvwxyz";

// The collator's character above every tail (U+FFFF for ICU); empty when
// it has none. Found once per collator; callers in loops keep it.
inline std::string_view NickRangeTop(const Collator& collator)
{
    return collator.characterAbove(kTailChars);
}

// Texts that bound every record of a nick in set order, where tails are
// bytewise: the nick and a space below; above, the nick, a space and the
// collator's NickRangeTop.
inline void AppendNickRangeLow(std::string& out, std::string_view nick)
{
    out.append(nick).append(1, ' ');
}
inline void AppendNickRangeHigh(std::string& out, std::string_view nick, std::string_view top)
{
    out.append(nick).append(1, ' ').append(top);
}

// The order of the IP lines under a nick, where tails are bytewise.
inline bool IpLineBefore(std::string_view a, std::string_view b)
{
    return a < b;
}

} // namespace hb
