/*
 * Reproduces how the HTTP client reads a download address. requestUrl turns backslashes before any
 * query into slashes, and callers pass its result to schemeOf and lastPathSegment. That way the
 * scheme check and the file name both work on the text the client actually requests.
 */
#include "RequestAddress.h"

#include "Text.h"

namespace {

// Returns 0 to 15 for a hex digit and -1 for anything else.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 folds ASCII 'A'-'F' onto 'a'-'f'; any other character still fails the range
    // check.
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%" and two hex digits is one byte; any other "%" is itself, as the server reads it.
QByteArray percentDecoded(std::string_view text) {
    QByteArray out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int high = -1, low = -1;
        // A decodable escape needs two more characters after the '%'; a trailing "%4" is kept as
        // text.
        if (text[i] == '%' && i + 2 < text.size()) {
            high = hexDigit(text[i + 1]);
            low = hexDigit(text[i + 2]);
        }
        if (high >= 0 && low >= 0) {
            // For example, "%41" gives high 4 and low 1, so it yields the single byte 0x41, and
            // the loop skips both digits.
            out += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string requestUrl(const QString& address) {
    std::string url = address.toUtf8().toStdString();
    // With no '?', query is npos and the loop covers the whole string.
    auto query = url.find('?');
    for (std::size_t i = 0; i < url.size() && i < query; ++i)
        if (url[i] == '\\')
            url[i] = '/';
    return url;
}

UrlScheme schemeOf(std::string_view url) {
    auto separator = url.find("://");
    if (separator == std::string_view::npos)
        return UrlScheme::Other;
    std::string_view scheme = url.substr(0, separator);
    if (platform::equalIgnoringAsciiCase(scheme, "http"))
        return UrlScheme::Http;
    if (platform::equalIgnoringAsciiCase(scheme, "https"))
        return UrlScheme::Https;
    return UrlScheme::Other;
}

QByteArray lastPathSegment(std::string_view url) {
    std::size_t separator = url.find("://");
    if (separator == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(separator + 3);
    // The query and fragment are not the path; the authority ends at the path's first "/".
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.find('/') == std::string_view::npos)
        return {};
    return percentDecoded(rest.substr(rest.rfind('/') + 1));
}
