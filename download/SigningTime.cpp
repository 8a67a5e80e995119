#include "SigningTime.h"

namespace {

// 9999-12-31T23:59:59Z: beyond it the date has no ISO 8601 text of four digits.
constexpr std::int64_t lastSecond = 253402300799;

} // namespace

std::optional<std::int64_t> secondsSinceEpoch(QByteArrayView digits) {
    if (digits.isEmpty())
        return std::nullopt;
    std::int64_t seconds = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        seconds = seconds * 10 + (c - '0');
        if (seconds > lastSecond)
            return std::nullopt;
    }
    return seconds;
}
