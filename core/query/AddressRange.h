#pragma once

#include "base/Errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hb {

// The address of an IP text written the usual way: four parts of 1-3
// digits, each 0-255, none with a leading zero. Anything else (a leading
// zero may be read as octal, 300 is no octet) gives nothing.
std::optional<std::uint32_t> CanonicalIpv4(std::string_view text);

// A range typed in Russian-speaking admins' usual forms is not one: the
// message says why, in Russian.
class AddressRangeError : public Error {
  public:
    using Error::Error;
};

// A range of IPv4 addresses as an administrator types it:
//   prefix    "10.20." or "10.20" (whole parts; "10.2" does not take in 10.20.x.x),
//             a whole address "10.20.1.2" is that address alone;
//   wildcard  "10.20.*.*", "10.*.5.*", "10.20.*" (missing parts are "*");
//   CIDR      "10.20.0.0/16" (bits beyond the mask length are ignored).
// A prefix compares the IP text as the database holds it; a wildcard and a
// CIDR compare addresses, so an IP text with a leading zero or a part above
// 255 never falls in one.
class AddressRange {
  public:
    enum class Kind { Prefix, Wildcard, Cidr };

    // Throws AddressRangeError for an empty text or one that is no range.
    static AddressRange Parse(std::string_view text);

    Kind kind() const { return kind_; }
    bool contains(std::string_view ipText) const;

    // Every usually written address in the range lies in [first, last]
    // (first > last: none does).
    std::uint32_t first() const { return first_; }
    std::uint32_t last() const { return last_; }
    // True when every usually written address in [first, last] is in the
    // range (a wildcard with a fixed part after a "*" is not).
    bool whole() const { return whole_; }

  private:
    Kind kind_ = Kind::Prefix;
    std::string prefix_;        // Prefix: the text every match starts with
    bool wholeAddress_ = false; // Prefix of four parts: the text itself
    std::uint32_t value_ = 0;   // Wildcard, Cidr: the fixed bits
    std::uint32_t mask_ = 0;    // which bits are fixed
    std::uint32_t first_ = 1, last_ = 0;
    bool whole_ = true;
};

} // namespace hb
