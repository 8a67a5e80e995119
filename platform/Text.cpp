/*
 * Converts text between UTF-8 and UTF-16 and compares strings ignoring the case of ASCII letters
 * only. Decoding UTF-8 never throws: a bad lead byte, a bad continuation byte or a cut-off
 * sequence each become U+FFFD.
 */
#include "Text.h"

namespace platform {

namespace {

template <typename Char>
bool equalFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    // Strings of different lengths never match; other units are compared exactly after lowerAscii,
    // so non-ASCII letters must be identical.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

} // namespace

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return equalFolded(a, b);
}

bool equalIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    return equalFolded(a, b);
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Each input byte gives at most one UTF-16 unit, because a four-byte sequence gives only two,
    // so the result never outgrows this reserve.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text gives one U+FFFD and ends decoding; for
        // example, "\xE2\x82" has i = 0 and extra = 2, and 2 >= 2.
        if (i + extra >= text.size()) {
            out.push_back(u'\uFFFD');
            break;
        }
        bool valid = true;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only the lead byte is skipped, so a following byte that starts its own sequence is still
        // decoded.
        if (!valid) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += extra + 1;
        // For example, U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one is joined into one code point; for example,
        // 0xD83D, 0xDE00 gives 0x1F600 and four bytes.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace platform
