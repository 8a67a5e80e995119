/*
 * Implements the ResponseHead state machine. feed strips line ends and enforces the length limit,
 * then sends each line to startAnswer, to readField, or to the end-of-head step. That step passes
 * over interim answers and calls decide for the answer that counts. startAnswer clears every kept
 * field, so headers of an interim answer never carry into the final one. After decide, framing,
 * announcedLength and rangeValidator work only from the stored fields.
 */
#include "ResponseHead.h"

#include "ExceptionQt.h"
#include "Text.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

// Only spaces and tabs are stripped, the whitespace HTTP allows around field names and values.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The whole of `text` as a number without a sign; nothing when it is not one.
template <typename Number> std::optional<Number> decimal(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    // from_chars takes no '+' and no surrounding space. It reports an error for empty text or a
    // value that overflows Number. The stop check rejects trailing text such as "12abc".
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

int statusCodeOf(std::string_view line) {
    auto sp = line.find(' ');
    if (sp == std::string_view::npos)
        return -1;
    std::string_view field = line.substr(sp + 1);
    field = field.substr(0, field.find(' '));
    // At most nine digits always fit in unsigned and in int, so the cast below keeps the value.
    if (field.size() > 9)
        return -1;
    auto code = decimal<unsigned>(field);
    return code ? static_cast<int>(*code) : -1;
}

// A Content-Length value: a decimal number from 0 to 2^63-1, nothing else.
std::optional<std::uint64_t> parseContentLength(std::string_view value) {
    auto length = decimal<std::uint64_t>(value);
    // The limit is 2^63-1; for example, "9223372036854775808" is rejected.
    if (!length || *length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return length;
}

// Appends the comma-separated codings of one Transfer-Encoding line, lowered.
void appendCodings(std::string_view value, std::vector<std::string>& codings) {
    // For example, "gzip, Chunked" appends "gzip" and "chunked"; empty items such as those in ",,"
    // are skipped.
    while (!value.empty()) {
        auto comma = value.find(',');
        std::string_view coding = trimmed(value.substr(0, comma));
        if (!coding.empty()) {
            std::string lower(coding);
            for (char& c : lower)
                c = platform::lowerAscii(c);
            codings.push_back(std::move(lower));
        }
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
}

// A strong entity tag: a quoted string of visible ASCII but the quote itself.
bool strongEntityTag(std::string_view tag) {
    // "\"abc\"" is strong; a weak tag such as W/"abc" fails because it does not start with a
    // quote.
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"')
        return false;
    for (char c : tag.substr(1, tag.size() - 2))
        if (c < 0x21 || c > 0x7E || c == '"')
            return false;
    return true;
}

// A date as a header line may carry it, of a sane length.
bool plainDate(std::string_view date) {
    if (date.empty() || date.size() > 64)
        return false;
    for (char c : date)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

bool interim(int status) {
    // The real answer follows; 103 Early Hints comes before a sound 200.
    return status == 100 || status == 102 || status == 103;
}

} // namespace

QString ResponseHead::lineTooLong() {
    return QStringLiteral("Max line length exceeded.");
}

QString ResponseHead::invalidContentLength() {
    return QStringLiteral("The response has an invalid Content-Length.");
}

bool ResponseHead::feed(std::string_view line) {
    // Lines after the decision, such as chunked trailers, never change the result.
    if (decided_)
        return false;
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    // The check runs after the LF is removed but before the CR, so the CR counts toward
    // maxLineLength.
    if (line.size() > maxLineLength)
        throw exceptionWith(lineTooLong());
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);

    if (!inHead_) {
        startAnswer(line);
        return false;
    }
    if (line.empty()) {
        inHead_ = false;
        // inHead_ is now false, so the next line is read as the status line of a new answer.
        if (interim(status_))
            return false;
        decide();
        return true;
    }
    readField(line);
    return false;
}

void ResponseHead::startAnswer(std::string_view statusLine) {
    inHead_ = true;
    statusLine_ = statusLine;
    status_ = statusCodeOf(statusLine);
    location_.clear();
    contentType_.clear();
    contentLength_.reset();
    transferCodings_.clear();
    chunked_ = false;
    // This also clears the seen flags, so a repeat count starts fresh for each answer.
    etag_ = lastModified_ = contentRange_ = {};
}

void ResponseHead::SingleField::read(std::string_view text) {
    // A second occurrence blanks the value, and because seen stays true, any later occurrence
    // keeps it blank.
    value = seen ? std::string() : std::string(text);
    seen = true;
}

void ResponseHead::readField(std::string_view line) {
    auto colon = line.find(':');
    // A line without a colon is passed over rather than refused.
    if (colon == std::string_view::npos)
        return;
    std::string_view name = trimmed(line.substr(0, colon));
    std::string_view value = trimmed(line.substr(colon + 1));
    if (platform::equalIgnoringAsciiCase(name, "Location")) {
        // Unlike the single fields, a repeated Location simply overwrites the earlier one.
        location_ = value;
    } else if (platform::equalIgnoringAsciiCase(name, "Content-Type")) {
        contentType_ = value;
    } else if (platform::equalIgnoringAsciiCase(name, "Content-Length")) {
        // One that wrapped would frame the body differently from the connection.
        contentLength_ = parseContentLength(value);
        if (!contentLength_)
            throw exceptionWith(invalidContentLength());
    } else if (platform::equalIgnoringAsciiCase(name, "Transfer-Encoding")) {
        appendCodings(value, transferCodings_);
        // The judgment uses the last coding across all Transfer-Encoding lines of this answer, not
        // just this line.
        chunked_ = !transferCodings_.empty() && transferCodings_.back() == "chunked";
    } else if (platform::equalIgnoringAsciiCase(name, "ETag")) {
        etag_.read(value);
    } else if (platform::equalIgnoringAsciiCase(name, "Last-Modified")) {
        lastModified_.read(value);
    } else if (platform::equalIgnoringAsciiCase(name, "Content-Range")) {
        contentRange_.read(value);
    }
}

void ResponseHead::decide() {
    decided_ = true;
    // libcurl frames by chunks when any coding is chunked; a chunked coding
    // that is not the last leaves no framing both sides agree on.
    if (!chunked_ && std::find(transferCodings_.begin(), transferCodings_.end(), "chunked") !=
                         transferCodings_.end()) {
        std::string all;
        for (const auto& coding : transferCodings_)
            all += (all.empty() ? "" : ", ") + coding;
        throw exceptionWith(
            QStringLiteral("The response has an unsupported Transfer-Encoding: %1")
                .arg(QString::fromLatin1(all.data(), static_cast<qsizetype>(all.size()))));
    }
    int c = status_;
    // For example, a 200 that carries a Location counts as a redirect and is refused, and so does
    // a 302 with no Location.
    bool redirect = (c >= 300 && c <= 399 && c != 304) || (!location_.empty() && c != 201);
    // A 1xx that is not interim, such as 101, ends the head and is refused here because it is
    // below 200.
    refused_ = redirect || c < 200 || c > 299;
}

ResponseHead::Framing ResponseHead::framing() const {
    // A Content-Length of 0 means no body only when the response is not chunked; chunking takes
    // precedence over the length.
    if (status_ == 204 || status_ == 304 || (!chunked_ && contentLength_ == std::uint64_t{0}))
        return Framing::None;
    if (chunked_)
        return Framing::Chunked;
    // With neither chunking nor a Content-Length, the body runs until the connection closes.
    return contentLength_ ? Framing::Length : Framing::UntilClose;
}

std::uint64_t ResponseHead::announcedLength() const {
    return framing() == Framing::Length ? *contentLength_ : 0;
}

std::string ResponseHead::rangeValidator() const {
    // A strong ETag is preferred; a weak or malformed one falls back to Last-Modified.
    if (strongEntityTag(etag()))
        return etag();
    if (plainDate(lastModified()))
        return lastModified();
    return {};
}
