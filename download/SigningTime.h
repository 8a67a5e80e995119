#pragma once

// The signing time of a package: as the trusted comment of its signature
// gives it, as the Product directory keeps it for the package installed last,
// and as a message shows it.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Decimal seconds since 1970 (UTC), digits only, up to the last second of the
// year 9999. None for anything else.
std::optional<std::int64_t> secondsSinceEpoch(QByteArrayView digits);

// "2026-12-12T22:14:07Z".
QString utcText(std::int64_t seconds);

// The kept time in the Product directory, none when no file is there. Throws
// when a file is there that does not hold one.
std::optional<std::int64_t> lerDataAssinaturaInstalada(const QString& caminhoAtualizar);

// What that file holds for `seconds`: "timestamp:", the seconds, a line break.
QByteArray textoDataAssinatura(std::int64_t seconds);
