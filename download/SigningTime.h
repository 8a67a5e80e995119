#pragma once

// The signing time of a package, as the trusted comment of its signature
// gives it.

#include <QByteArray>

#include <cstdint>
#include <optional>

// Decimal seconds since 1970 (UTC), digits only, up to the last second of the
// year 9999. None for anything else.
std::optional<std::int64_t> secondsSinceEpoch(QByteArrayView digits);
