#pragma once

// The updater's error class as the layers above, which speak QString, use it.

#include "Exception.h"

#include <QString>

inline Exception exceptionWith(const QString& message) {
    return Exception(message.toStdU16String());
}

// The message of any caught error, as messageOf() reads it.
inline QString errorMessage(const std::exception& error) {
    return QString::fromStdU16String(messageOf(error));
}
