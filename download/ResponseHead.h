#pragma once

// The head of an HTTP/1.1 response as the client reads it. Fed the lines of
// the head one at a time as they arrive, it tells the status, passes over the
// interim answers, and once the head has ended tells how the body is framed
// and whether the response is refused. Nothing here touches a connection:
// the client acts on what it tells.
//
// States:
//   awaiting a status line --status line--> in a head
//   in a head --header line--> in a head (the fields this client reads are kept)
//   in a head --blank line of an interim answer (100, 102, 103)--> awaiting a status line
//   in a head --blank line of any other answer--> decided
//   decided: later lines are a chunked body's trailers, and are passed over.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ResponseHead {
public:
    // How the body of a decided response is delimited.
    enum class Framing {
        None,       // 204, 304, or a Content-Length of 0: no body is read
        Chunked,    // the last transfer coding is chunked
        Length,     // by its Content-Length
        UntilClose, // by the end of the connection
    };

    // Longest status or header line, its carriage return counted.
    static constexpr std::size_t maxLineLength = 16384;

    // The messages of a head that cannot be read; the client also gives them
    // when libcurl refuses such a line before it reaches us.
    static QString lineTooLong();
    static QString invalidContentLength();

    // One line as received, its line end included or not. True when this
    // line ended the head of the answer that is not interim. Throws
    // lineTooLong(), invalidContentLength(), or, as the head ends, "The
    // response has an unsupported Transfer-Encoding: <its codings>" for a
    // chunked coding that is not the last, which leaves no framing both
    // sides agree on.
    bool feed(std::string_view line);

    bool decided() const { return decided_; }
    // The status line of the answer being read, as sent; empty before one.
    const std::string& statusLine() const { return statusLine_; }
    // Its code: the second space-separated field, a decimal number of at most
    // nine digits; -1 when the line holds none.
    int status() const { return status_; }
    const std::string& contentType() const { return contentType_; }
    // The last Content-Length sent, whatever the framing.
    std::optional<std::uint64_t> contentLength() const { return contentLength_; }
    // Whether the last transfer coding is chunked.
    bool chunked() const { return chunked_; }
    // Fields a range request reads; empty when absent or sent more than once.
    const std::string& etag() const { return etag_.value; }
    const std::string& lastModified() const { return lastModified_.value; }
    const std::string& contentRange() const { return contentRange_.value; }
    // What an If-Range may name to ask for the rest of this response's body:
    // its ETag when that is strong, else its Last-Modified; empty when there
    // is neither. Only visible ASCII (and spaces inside a date), so that it
    // can stand in a header line as it is.
    std::string rangeValidator() const;

    // Once decided: a refused response is a redirect (3xx but 304, or any
    // Location but that of a 201) or a code outside 200-299. Its body is read
    // and dropped, and its status line is the error.
    bool refused() const { return refused_; }
    Framing framing() const;
    // What the body announces: its Content-Length when that frames it, else 0.
    std::uint64_t announcedLength() const;

private:
    // A field whose value means nothing when it comes twice.
    struct SingleField {
        std::string value;
        bool seen = false;
        void read(std::string_view text);
    };

    void startAnswer(std::string_view statusLine);
    void readField(std::string_view line);
    void decide();

    bool inHead_ = false;
    bool decided_ = false;
    std::string statusLine_;
    int status_ = -1;
    std::string location_;
    std::string contentType_;
    std::optional<std::uint64_t> contentLength_;
    std::vector<std::string> transferCodings_;
    bool chunked_ = false;
    SingleField etag_, lastModified_, contentRange_;
    bool refused_ = false;
};
