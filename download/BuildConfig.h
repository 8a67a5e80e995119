#pragma once

#include <QString>
#include <QStringList>

// Fixed when the updater is built: the maker's file server, the trusted roots
// and the keys that packages are signed with.
namespace build_config {
QString servidorArquivos(); // host, optionally host:port
QString arquivoCa();        // PEM bundle, or empty for the system's store
// Base64 minisign public keys, one or two (while the signing key changes);
// none when packages are not signed.
QStringList chavesPublicas();
} // namespace build_config
