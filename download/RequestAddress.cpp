#include "RequestAddress.h"

#include "Text.h"

std::string requestUrl(const QString& address) {
    std::string url = address.toUtf8().toStdString();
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
