#include "Collation.h"

#include "Errors.h"

#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>

namespace hb {

// ICU collators are "thread-safe const": comparing through one UCollator from
// several threads at once is safe as long as nobody changes its attributes,
// and nothing does after the constructor.
struct Collator::Impl {
    std::string locale;
    icu::Locale icuLocale;
    UCollator* collator = nullptr;
};

Collator::Collator(const std::string& locale) : impl_(std::make_unique<Impl>())
{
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
