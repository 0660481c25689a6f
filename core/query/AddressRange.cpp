/*
 * Turns a range typed as a prefix, a wildcard or a CIDR into an AddressRange, and tests IP texts
 * against it. Parse trims the text, then looks for "/" and after it for "*" to choose the form;
 * each branch fills the fields that contains reads and the [first, last] bounds a caller can
 * search by. Text of no such form ends in an AddressRangeError. A prefix is matched as text, the
 * other two as 32-bit addresses from CanonicalIpv4, which refuses leading zeros that Parse itself
 * accepts.
 */
#include "query/AddressRange.h"

#include <vector>

namespace hb {

namespace {

constexpr const char* kForms = "префикс (10.20.), шаблон (10.20.*.*) или CIDR (10.20.0.0/16)";

std::string Quoted(std::string_view text)
{
    return "«" + std::string(text) + "»";
}

[[noreturn]] void NotARange(std::string_view text)
{
    throw AddressRangeError(Quoted(text) + " — не диапазон адресов. Укажите " + kForms + ".");
}

// Empty parts are kept: "10.20." gives "10", "20" and an empty part, and an empty text gives one
// empty part, so callers may use back() on the result. The parts are views into text.
std::vector<std::string_view> SplitDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t dot = text.find('.', begin);
        parts.push_back(
            text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
        if (dot == std::string_view::npos)
            return parts;
        begin = dot + 1;
    }
}

bool AllDigits(std::string_view text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}

// A number part of a range: 1-3 digits, at most 255.
std::uint32_t Octet(std::string_view part, std::string_view range)
{
    // The length check comes before the loop, so value stays at most 999 and cannot overflow. An
    // empty part, as in "10..5", fails here too.
    if (!AllDigits(part) || part.size() > 3)
        NotARange(range);
    std::uint32_t value = 0;
    for (const char c : part)
        value = value * 10 + std::uint32_t(c - '0');
    if (value > 255)
        throw AddressRangeError("В диапазоне " + Quoted(range) + " число " + std::string(part) +
                                " больше 255: в адресе IPv4 каждое число от 0 до 255.");
    return value;
}

std::string_view Trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::uint32_t> CanonicalIpv4(std::string_view text)
{
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        const std::size_t begin = i;
        std::uint32_t value = 0;
        // Stops after three digits; a fourth one is then met where a dot or the end must be, and
        // the text is refused.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 3)
            value = value * 10 + std::uint32_t(text[i++] - '0');
        const std::size_t digits = i - begin;
        if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0'))
            return std::nullopt;
        address = address << 8 | value;
        if (++parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    if (i != text.size())
        return std::nullopt;
    return address;
}

AddressRange AddressRange::Parse(std::string_view typed)
{
    const std::string_view text = Trimmed(typed);
    if (text.empty())
        throw AddressRangeError(std::string("Укажите диапазон адресов: ") + kForms + ".");
    AddressRange range;

    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        range.kind_ = Kind::Cidr;
        const std::vector<std::string_view> parts = SplitDots(text.substr(0, slash));
        const std::string_view bits = text.substr(slash + 1);
        if (parts.size() != 4 || text.find('*') != std::string_view::npos)
            throw AddressRangeError("В диапазоне " + Quoted(text) +
                                    " перед «/» нужен адрес из четырёх чисел, например 10.20.0.0/16.");
        std::uint32_t address = 0;
        for (const std::string_view part : parts)
            address = address << 8 | Octet(part, text);
        if (!AllDigits(bits) || bits.size() > 2)
            NotARange(text);
        const int length = std::stoi(std::string(bits));
        if (length > 32)
            throw AddressRangeError("В диапазоне " + Quoted(text) + " длина маски " + std::string(bits) +
                                    " больше 32: после «/» пишут число от 0 до 32.");
        // Shifting a 32-bit value by 32 is undefined, so /0 gets its empty mask separately; /16
        // gives 0xFFFF0000.
        range.mask_ = length == 0 ? 0 : ~std::uint32_t(0) << (32 - length);
        range.value_ = address & range.mask_;
        range.first_ = range.value_;
        range.last_ = range.value_ | ~range.mask_;
        return range;
    }

    std::vector<std::string_view> parts = SplitDots(text);
    if (text.find('*') != std::string_view::npos) {
        range.kind_ = Kind::Wildcard;
        // The defaults 1 and 0 mean an empty interval; the shifts below need both to start from
        // zero.
        range.first_ = range.last_ = 0;
        if (parts.size() > 4)
            NotARange(text);
        if (parts.size() < 4) {
            if (parts.back() != "*")
                NotARange(text);
            parts.resize(4, "*");
        }
        bool fixedSoFar = true; // the fixed parts before the first "*" narrow [first, last]
        for (const std::string_view part : parts) {
            range.value_ <<= 8;
            range.mask_ <<= 8;
            range.first_ <<= 8;
            range.last_ <<= 8;
            if (part == "*") {
                fixedSoFar = false;
                range.last_ |= 0xFF;
                continue;
            }
            const std::uint32_t octet = Octet(part, text);
            range.value_ |= octet;
            range.mask_ |= 0xFF;
            if (fixedSoFar) {
                range.first_ |= octet;
                range.last_ |= octet;
            } else {
                range.last_ |= 0xFF;
                // The interval now also holds addresses that differ in this part, so a search by
                // bounds must still call contains.
                range.whole_ = false;
            }
        }
        return range;
    }

    range.kind_ = Kind::Prefix;
    if (text.back() == '.')
        parts.pop_back();
    if (parts.size() > 4)
        NotARange(text);
    // A part such as "010" matches only texts with a leading zero, which have no canonical
    // address. The bounds then keep their empty default, while contains still matches by text.
    bool canonical = true;
    std::uint32_t fixed = 0;
    for (const std::string_view part : parts) {
        fixed = fixed << 8 | Octet(part, text);
        canonical = canonical && (part.size() == 1 || part[0] != '0');
    }
    range.wholeAddress_ = parts.size() == 4;
    if (range.wholeAddress_ && text.back() == '.')
        NotARange(text);
    range.prefix_ = std::string(text);
    // Without this dot "10.2" would also match 10.20.1.1.
    if (!range.wholeAddress_ && text.back() != '.')
        range.prefix_ += '.';
    if (canonical) {
        const int freeBits = 8 * (4 - int(parts.size()));
        const std::uint64_t low = std::uint64_t(fixed) << freeBits;
        range.first_ = std::uint32_t(low);
        range.last_ = std::uint32_t(low | ((std::uint64_t(1) << freeBits) - 1));
    }
    return range;
}

bool AddressRange::contains(std::string_view ipText) const
{
    if (kind_ == Kind::Prefix)
        return wholeAddress_ ? ipText == prefix_ : ipText.starts_with(prefix_);
    const std::optional<std::uint32_t> address = CanonicalIpv4(ipText);
    return address && (*address & mask_) == value_;
}

} // namespace hb
