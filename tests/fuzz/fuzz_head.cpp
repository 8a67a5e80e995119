// The response head fed arbitrary lines: a head either fails with one of its
// messages or tells a consistent outcome, and nothing fed after its decision
// changes what it told.

#include "Exception.h"
#include "ResponseHead.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

struct Told {
    std::string statusLine;
    bool refused;
    ResponseHead::Framing framing;
    std::uint64_t announced;
};

Told toldBy(const ResponseHead& head) {
    return {head.statusLine(), head.refused(), head.framing(), head.announcedLength()};
}

void checkConsistent(const ResponseHead& head) {
    const int status = head.status();
    require(status >= -1 && status <= 999999999);
    if (!head.refused())
        require(status >= 200 && status <= 299);
    switch (head.framing()) {
    case ResponseHead::Framing::Chunked:
        require(head.chunked() && head.announcedLength() == 0);
        break;
    case ResponseHead::Framing::Length:
        require(!head.chunked() && head.contentLength() && *head.contentLength() > 0 &&
                head.announcedLength() == *head.contentLength());
        break;
    default:
        require(head.announcedLength() == 0);
        break;
    }
    require(head.announcedLength() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    ResponseHead head;
    bool decidedOnce = false;
    Told told{};
    try {
        // Lines as libcurl hands them over, each with its line feed.
        while (!input.empty()) {
            std::size_t end = input.find('\n');
            end = end == std::string_view::npos ? input.size() : end + 1;
            bool decidedNow = head.feed(input.substr(0, end));
            input.remove_prefix(end);
            if (decidedNow) {
                require(!decidedOnce && head.decided());
                decidedOnce = true;
                checkConsistent(head);
                told = toldBy(head);
            } else if (decidedOnce) {
                const Told now = toldBy(head);
                require(now.statusLine == told.statusLine && now.refused == told.refused &&
                        now.framing == told.framing && now.announced == told.announced);
            }
        }
    } catch (const Exception&) {
        // One of the head's own messages; anything else escapes and is a finding.
    }
    return 0;
}
