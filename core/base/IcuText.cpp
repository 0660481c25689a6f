// The ICU back end of the platform's text services: code page tables and
// case folding.
#include "base/Platform.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <memory>

namespace hb::platform {

// Decodes each of the 256 byte values on its own and encodes the result back to fill both tables.
// Both refusals come before the loop, so chars is untouched when the result is false.
bool LoadCodePage(const std::string& name, CodePageChars& chars, std::string& message)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || !converter) {
        message = "Unknown code page \"" + name + "\"";
        return false;
    }
    std::unique_ptr<UConverter, void (*)(UConverter*)> guard(converter, ucnv_close);
    if (ucnv_getMaxCharSize(converter) != 1 || ucnv_getMinCharSize(converter) != 1) {
        message = "Code page \"" + name + "\" is not an 8-bit code page";
        return false;
    }
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        UChar units[8];
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        const int32_t count = ucnv_toUChars(converter, units, 8, &byte, 1, &status);
        char32_t cp = 0xFFFD;
        if (U_SUCCESS(status) && count > 0) {
            cp = units[0];
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A lone
            // surrogate is no character and becomes U+FFFD.
            if (cp >= 0xD800 && cp <= 0xDBFF && count > 1 && units[1] >= 0xDC00 && units[1] <= 0xDFFF)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[1] - 0xDC00);
            else if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 0xFFFD;
        }
        chars.decoded[b] = cp;
        chars.roundTrip[b] = false;
        // Only a single UTF-16 unit is encoded back below, so characters above U+FFFF keep
        // roundTrip false, as do undecodable bytes.
        if (cp >= 0x10000 || cp == 0xFFFD)
            continue;
        UChar unit = static_cast<UChar>(cp);
        char back[8];
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        const int32_t backCount = ucnv_fromUChars(converter, back, sizeof back, &unit, 1, &status);
        // Where two bytes decode to the same character, only the one the converter picks for it
        // passes.
        chars.roundTrip[b] = U_SUCCESS(status) && backCount == 1 && back[0] == byte;
    }
    return true;
}

// Maps one character to one: "ß" stays itself rather than becoming "ss".
char32_t FoldCase(char32_t c)
{
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

} // namespace hb::platform
