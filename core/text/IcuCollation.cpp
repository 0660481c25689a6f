// The ICU back end of the collator (every platform but Windows).
#include "text/Collation.h"

#include "base/Errors.h"
#include "text/PlainCharacters.h"

#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <cstring>
#include <vector>

namespace hb {

// ICU collators are "thread-safe const": comparing through one UCollator from
// several threads at once is safe as long as nobody changes its attributes,
// and nothing does after the constructor.
struct Collator::Impl {
    std::string locale;
    icu::Locale icuLocale;
    UCollator* collator = nullptr;
    platform::PlainAnswers plainAnswers;
    platform::Answers<std::shared_ptr<const std::string>> charactersAbove;
};

namespace {

// ICU opens any name, an unknown one with the root collation: a locale is
// taken only when its language, and its country if it names one, are known,
// as Windows takes only the locales it has.
bool KnownLocale(const std::string& locale)
{
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name == "root")
        return true;
    const icu::Locale parsed(name.c_str());
    if (parsed.isBogus() || *parsed.getLanguage() == '\0' || *parsed.getISO3Language() == '\0')
        return false;
    return *parsed.getCountry() == '\0' || *parsed.getISO3Country() != '\0';
}

} // namespace

Collator::Collator(const std::string& locale) : impl_(std::make_unique<Impl>())
{
    if (!KnownLocale(locale))
        throw Error("Cannot open the collation for locale \"" + locale + "\"");
    impl_->locale = locale;
    impl_->icuLocale = icu::Locale(locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    impl_->collator = ucol_open(locale.c_str(), &status);
    if (U_FAILURE(status) || !impl_->collator)
        throw Error("Cannot open the collation for locale \"" + locale + "\"");
    ucol_setStrength(impl_->collator, UCOL_SECONDARY);
}

Collator::~Collator()
{
    if (impl_ && impl_->collator)
        ucol_close(impl_->collator);
}

int Collator::compare(std::string_view a, std::string_view b) const
{
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        ucol_strcollUTF8(impl_->collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                         static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) // only on memory exhaustion; bytes decide then
        return a.compare(b);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

void Collator::appendSortKey(std::string_view utf8, std::string& out) const
{
    UChar small[256];
    std::vector<UChar> large;
    UChar* units = small;
    int32_t capacity = 256;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units, capacity, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                         nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        large.resize(static_cast<std::size_t>(length));
        units = large.data();
        capacity = length;
        status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(units, capacity, &length, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                             nullptr, &status);
    }
    const std::size_t old = out.size();
    std::size_t room = static_cast<std::size_t>(length) * 4 + 32;
    for (;;) {
        out.resize(old + room);
        const int32_t needed =
            ucol_getSortKey(impl_->collator, units, length, reinterpret_cast<uint8_t*>(out.data() + old),
                            static_cast<int32_t>(room));
        if (needed > 0 && static_cast<std::size_t>(needed) <= room) {
            out.resize(old + static_cast<std::size_t>(needed) - 1); // without the terminating 0
            return;
        }
        if (needed <= 0) { // only on memory exhaustion: the bytes stand for the key
            out.resize(old);
            out.append(utf8);
            return;
        }
        room = static_cast<std::size_t>(needed);
    }
}

bool Collator::appendPrefixUpperBound(std::string_view key, std::string& out) const
{
    // ucol_getBound takes the key with its terminating zero; short keys
    // are copied on the stack.
    uint8_t small[256];
    std::vector<uint8_t> large;
    uint8_t* bytes = small;
    if (key.size() >= sizeof small) {
        large.resize(key.size() + 1);
        bytes = large.data();
    }
    std::memcpy(bytes, key.data(), key.size());
    bytes[key.size()] = 0;
    const std::size_t old = out.size();
    int32_t room = static_cast<int32_t>(key.size()) + 8;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(old + static_cast<std::size_t>(room));
        UErrorCode status = U_ZERO_ERROR;
        const int32_t needed = ucol_getBound(bytes, -1, UCOL_BOUND_UPPER_LONG, 1,
                                             reinterpret_cast<uint8_t*>(out.data() + old), room, &status);
        if (U_SUCCESS(status) && status != U_SORT_KEY_TOO_SHORT_WARNING && needed > 1 && needed <= room) {
            out.resize(old + static_cast<std::size_t>(needed) - 1); // without the terminating 0
            return true;
        }
        if (status != U_BUFFER_OVERFLOW_ERROR || needed <= room)
            break;
        room = needed;
    }
    out.resize(old);
    return false;
}

bool Collator::isPlainOver(std::string_view asciiChars) const
{
    // The answer costs tens of milliseconds of ICU's tables, so it is kept.
    return impl_->plainAnswers.get(asciiChars, [&] { return computePlainOver(asciiChars); });
}

const std::string& Collator::characterAbove(std::string_view asciiChars) const
{
    return *impl_->charactersAbove.get(asciiChars, [&] {
        return std::make_shared<const std::string>(platform::FindCharacterAbove(*this, asciiChars));
    });
}

bool Collator::computePlainOver(std::string_view asciiChars) const
{
    if (!platform::AllWeighedApart(*this, asciiChars))
        return false;
    // The root collation has no contraction or expansion among ASCII letters,
    // digits and punctuation; only a locale's tailoring can add one.
    UErrorCode status = U_ZERO_ERROR;
    USet* tailored = ucol_getTailoredSet(impl_->collator, &status);
    if (U_FAILURE(status))
        return false;
    auto plain = [&](UChar32 c) {
        return c < 0x80 && asciiChars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    bool result = true;
    for (int32_t item = 0, count = uset_getItemCount(tailored); result && item < count; ++item) {
        UChar32 start = 0, end = 0;
        UChar text[64];
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length = uset_getItem(tailored, item, &start, &end, text, 64, &itemStatus);
        if (length == 0) {
            for (UChar32 c = start; result && c <= end && c < 0x80; ++c)
                result = !plain(c);
            continue;
        }
        bool allPlain = U_SUCCESS(itemStatus);
        for (int32_t k = 0; allPlain && k < length; ++k)
            allPlain = plain(text[k]);
        result = !allPlain;
    }
    uset_close(tailored);
    return result;
}

std::string Collator::toUpper(std::string_view utf8) const
{
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toUpper(impl_->icuLocale);
    std::string out;
    text.toUTF8String(out);
    return out;
}

const std::string& Collator::locale() const
{
    return impl_->locale;
}

} // namespace hb
