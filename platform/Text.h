#pragma once

// Text as the system holds it: UTF-8 and UTF-16, character sets and code
// pages, and the system's own error texts.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// The bytes decoded from the named character set (as a Content-Type names it,
// letters in any case) by the system's converter; an invalid sequence becomes
// a replacement character. Nothing when the system does not know the name.
std::optional<std::u16string> decodeCharset(std::string_view bytes, std::string_view charset);

// The code pages that ZIP entry names which are not UTF-8 are decoded with:
// the OEM one for names written on MS-DOS hosts, the ANSI one for the others.
// Windows: the system's (GetOEMCP, GetACP). POSIX: those Windows assigns to
// the user's locale (LC_ALL, LC_CTYPE, LANG), 850 and 1252 when it names none.
struct NameCodePages {
    unsigned oem = 850;
    unsigned ansi = 1252;
};
NameCodePages nameCodePages();

// The system's text for an error code (errno / GetLastError).
std::u16string systemErrorMessage(int code);

// Case folding of the ASCII letters only, for names that protocols and file
// formats define in ASCII: no locale is consulted, and lengths and positions
// stay those of the original text.
template <typename Char> constexpr Char lowerAscii(Char c) {
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);
bool equalIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

} // namespace platform
