#pragma once

// How the HTTP client reads an address, in one place for every caller that
// must know what the client would do with it.

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

// The address as the client requests it: as written, with a backslash before
// the query turned into "/".
std::string requestUrl(const QString& address);

enum class UrlScheme {
    Http,  // fetched in plaintext
    Https, // fetched over TLS
    Other, // not fetched: libcurl would guess a scheme for "host/path" or read "file:" addresses
};

// The scheme of a request URL, the text before its first "://", in any case.
UrlScheme schemeOf(std::string_view url);

// The last segment of the request URL's path, percent-decoded: the name the
// file at that address goes by. Bytes, as the decoding may leave any.
QByteArray lastPathSegment(std::string_view url);
