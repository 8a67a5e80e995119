// Text on POSIX: iconv for character sets, the locale's code pages, strerror.

#include "../Text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <string>
#include <type_traits>

namespace platform {

namespace {

struct IconvCloser {
    void operator()(iconv_t cd) const { ::iconv_close(cd); }
};
using UniqueIconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

} // namespace

std::optional<std::u16string> decodeCharset(std::string_view bytes, std::string_view charset) {
    iconv_t opened = ::iconv_open("UTF-16LE", std::string(charset).c_str());
    if (opened == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    UniqueIconv cd(opened);
    std::u16string text;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char16_t buf[4096];
    while (inLeft > 0) {
        char* out = reinterpret_cast<char*>(buf);
        size_t outLeft = sizeof buf;
        size_t rc = ::iconv(cd.get(), &in, &inLeft, &out, &outLeft);
        text.append(buf, (sizeof buf - outLeft) / sizeof(char16_t));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            text.push_back(u'\uFFFD');
            if (errno == EINVAL) // incomplete sequence at the end
                break;
            ++in;
            --inLeft;
        }
    }
    return text;
}

namespace {

// The OEM and ANSI code pages Windows gives a system of that language (and
// territory, where it differs), for the single-byte pages names are decoded in.
struct LocaleCodePages {
    const char* locale; // "ll" or "ll_TT"
    NameCodePages pages;
};
constexpr LocaleCodePages localeCodePages[] = {
    {"en_US", {437, 1252}}, {"en", {850, 1252}}, {"pt", {850, 1252}},  {"es", {850, 1252}},
    {"fr", {850, 1252}},    {"de", {850, 1252}}, {"it", {850, 1252}},  {"nl", {850, 1252}},
    {"ca", {850, 1252}},    {"da", {850, 1252}}, {"sv", {850, 1252}},  {"nb", {850, 1252}},
    {"no", {850, 1252}},    {"fi", {850, 1252}}, {"is", {850, 1252}},  {"pl", {852, 1250}},
    {"cs", {852, 1250}},    {"sk", {852, 1250}}, {"hu", {852, 1250}},  {"sl", {852, 1250}},
    {"hr", {852, 1250}},    {"ro", {852, 1250}}, {"sq", {852, 1250}},  {"ru", {866, 1251}},
    {"uk", {866, 1251}},    {"be", {866, 1251}}, {"bg", {866, 1251}},  {"el", {737, 1253}},
    {"tr", {857, 1254}},    {"he", {862, 1255}}, {"ar", {720, 1256}},  {"lt", {775, 1257}},
    {"lv", {775, 1257}},    {"et", {775, 1257}}, {"vi", {1258, 1258}},
};

} // namespace

NameCodePages nameCodePages() {
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = std::getenv(variable);
        if (locale && *locale)
            break;
    }
    if (!locale)
        return {};
    // language[_territory][.codeset][@modifier]
    std::string name(locale, std::strcspn(locale, ".@"));
    std::string language = name.substr(0, name.find('_'));
    for (const std::string& key : {name, language})
        for (const LocaleCodePages& entry : localeCodePages)
            if (key == entry.locale)
                return entry.pages;
    return {}; // C, POSIX, or a language without a single-byte page here
}

std::u16string systemErrorMessage(int code) {
    char buf[256];
    const char* text = ::strerror_r(code, buf, sizeof buf);
    return utf8ToUtf16(text);
}

} // namespace platform
