#pragma once

#include "Platform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// The signature of a package lies beside it, under its address with this added.
QString enderecoAssinatura(const QString& enderecoPacote);
constexpr std::uint64_t tamanhoMaximoAssinatura = 64 * 1024;

// The legacy form signs the package itself, which is checked in memory: only
// up to this size.
constexpr std::uint64_t tamanhoMaximoFormaLegada = 64 * 1024 * 1024;

// Checks the package file, read from its start through the open handle, against
// the .minisig text `assinatura` and the public keys `chavesPublicas` (base64
// lines of minisign.pub, one or two): the key ID, the signature over the file,
// the global signature over the trusted comment, then what that comment binds
// the package to: its "file:" is the name the package address ends with. Throws
// with the first failure; returns the comment's "timestamp:", the signing time.
std::int64_t verificarAssinaturaPacote(platform::File& pacote, const QByteArray& assinatura,
                                       const QStringList& chavesPublicas,
                                       const QString& enderecoPacote);

// Refuses a package signed before the one installed; one signed at the same
// time may be installed again.
void recusarPacoteAnterior(std::int64_t assinadoEm, std::int64_t instaladoAssinadoEm);
