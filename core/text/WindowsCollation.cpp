// The Windows back end of the collator: CompareStringEx and LCMapStringEx
// with the ignore-case flag, by a locale name ("ru-RU").
#include "text/Collation.h"

#include "base/Errors.h"
#include "base/Utf.h"
#include "text/PlainCharacters.h"

#include <windows.h>

#include <cctype>

namespace hb {

struct Collator::Impl {
    std::string locale;
    std::wstring name; // the Windows locale name
    platform::PlainAnswers plainAnswers;
    platform::Answers<std::shared_ptr<const std::string>> charactersAbove;
};

namespace {

std::wstring Wide(std::string_view utf8)
{
    const std::u16string units = utf::Utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// "ru_RU.UTF-8" and "ru_RU" as Windows spells them: "ru-RU"; ICU's "root"
// is the invariant locale, "".
std::wstring WindowsLocaleName(const std::string& locale)
{
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name == "root")
        return {};
    for (char& c : name)
        if (c == '_')
            c = '-';
    return Wide(name);
}

// Texts up to a few hundred bytes convert on the stack (a UTF-8 byte makes
// at most one UTF-16 unit), so comparing takes no lock of the heap.
class WideText {
  public:
    explicit WideText(std::string_view utf8)
    {
        if (utf8.size() <= kSmall) {
            std::size_t n = 0;
            utf::ForEachCodePoint(utf8, [&](char32_t c) {
                if (c > 0xFFFF) {
                    small_[n++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
                    small_[n++] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    small_[n++] = static_cast<wchar_t>(c);
                }
            });
            data_ = small_;
            size_ = static_cast<int>(n);
            return;
        }
        large_ = Wide(utf8);
        data_ = large_.data();
        size_ = static_cast<int>(large_.size());
    }
    const wchar_t* data() const { return data_; }
    int size() const { return size_; }

  private:
    static constexpr std::size_t kSmall = 256;
    wchar_t small_[kSmall];
    std::wstring large_;
    const wchar_t* data_ = nullptr;
    int size_ = 0;
};

constexpr DWORD kCompareFlags = NORM_IGNORECASE;

} // namespace

Collator::Collator(const std::string& locale) : impl_(std::make_unique<Impl>())
{
    impl_->locale = locale;
    impl_->name = WindowsLocaleName(locale);
    const bool invariant = impl_->name.empty() && !locale.empty();
    if (!invariant && (impl_->name.empty() || !::IsValidLocaleName(impl_->name.c_str())))
        throw Error("Cannot open the collation for locale \"" + locale + "\"");
}

Collator::~Collator() = default;

int Collator::compare(std::string_view a, std::string_view b) const
{
    const WideText wa(a), wb(b);
    const int result = ::CompareStringEx(impl_->name.c_str(), kCompareFlags, wa.data(), wa.size(), wb.data(),
                                         wb.size(), nullptr, nullptr, 0);
    if (result == 0) // the bytes decide when the system cannot
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    if (result == CSTR_EQUAL && a != b) {
        // Sorting goes by keys, so equal means equal keys; Wine's keys weigh
        // a replacement character (from bytes that are not UTF-8) that its
        // comparison ignores.
        std::string ka, kb;
        appendSortKey(a, ka);
        appendSortKey(b, kb);
        const int c = ka.compare(kb);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return result == CSTR_LESS_THAN ? -1 : result == CSTR_GREATER_THAN ? 1 : 0;
}

void Collator::appendSortKey(std::string_view utf8, std::string& out) const
{
    const WideText text(utf8);
    unsigned char small[512];
    std::string large;
    unsigned char* key = small;
    int length = ::LCMapStringEx(impl_->name.c_str(), LCMAP_SORTKEY | kCompareFlags, text.data(), text.size(),
                                 reinterpret_cast<wchar_t*>(small), sizeof small, nullptr, nullptr, 0);
    if (length == 0) {
        length = ::LCMapStringEx(impl_->name.c_str(), LCMAP_SORTKEY | kCompareFlags, text.data(), text.size(),
                                 nullptr, 0, nullptr, nullptr, 0);
        if (length > 0) {
            large.resize(static_cast<std::size_t>(length));
            key = reinterpret_cast<unsigned char*>(large.data());
            length =
                ::LCMapStringEx(impl_->name.c_str(), LCMAP_SORTKEY | kCompareFlags, text.data(), text.size(),
                                reinterpret_cast<wchar_t*>(key), length, nullptr, nullptr, 0);
        }
    }
    if (length <= 0) { // the bytes stand for the key
        out.append(utf8);
        return;
    }
    // The key ends in a zero byte, which is left out. Callers rely on keys
    // holding no zero byte, so 0 and 1 are escaped in an order-keeping way:
    // 0 -> 1 1, 1 -> 1 2.
    for (int i = 0; i + 1 < length; ++i) {
        const unsigned char byte = key[i];
        if (byte <= 1) {
            out.push_back('\x01');
            out.push_back(static_cast<char>(byte + 1));
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
}

bool Collator::appendPrefixUpperBound(std::string_view, std::string&) const
{
    return false;
}

bool Collator::isPlainOver(std::string_view asciiChars) const
{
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
    // The system does not say which letters a locale joins; the languages
    // whose sorting joins Latin letters ("cs", "dzs", "ll", "aa") are taken
    // as not plain whenever letters are involved.
    const bool letters = asciiChars.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos;
    if (!letters)
        return true;
    std::string language;
    for (const char c : impl_->locale) {
        if (c == '_' || c == '-' || c == '.' || c == '@')
            break;
        language.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    for (const char* joining :
         {"hu", "cs", "sk", "hr", "bs", "sr", "sq", "es",  "da",  "nb", "nn", "no", "cy",
          "vi", "lt", "ga", "br", "fy", "kl", "se", "smn", "sms", "ha", "yo", "ig", "wo"})
        if (language == joining)
            return false;
    return true;
}

std::string Collator::toUpper(std::string_view utf8) const
{
    const WideText text(utf8);
    if (text.size() == 0)
        return {};
    const DWORD flags = LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING;
    const int length = ::LCMapStringEx(impl_->name.c_str(), flags, text.data(), text.size(), nullptr, 0,
                                       nullptr, nullptr, 0);
    if (length <= 0)
        return std::string(utf8);
    std::wstring upper(static_cast<std::size_t>(length), L'\0');
    ::LCMapStringEx(impl_->name.c_str(), flags, text.data(), text.size(), upper.data(), length, nullptr,
                    nullptr, 0);
    return utf::Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(upper.data()), upper.size()));
}

const std::string& Collator::locale() const
{
    return impl_->locale;
}

} // namespace hb
