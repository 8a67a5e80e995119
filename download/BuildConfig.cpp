/*
 * Turns the build-time macros into the server, the CA file and the key list, dropping empty items
 * between commas.
 */
#include "BuildConfig.h"

namespace build_config {
QString servidorArquivos() {
    return QStringLiteral(VANTRA_SERVER);
}
QString arquivoCa() {
    return QStringLiteral(VANTRA_CA_FILE);
}
QStringList chavesPublicas() {
    return QStringLiteral(VANTRA_PUBLIC_KEY).split(u',', Qt::SkipEmptyParts);
}
} // namespace build_config
