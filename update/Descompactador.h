#pragma once

#include "ArrivingStaging.h"
#include "Platform.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Unpacks the package over the Product directory: every entry is staged and
// verified before any product file is replaced. Every read goes through
// `pacote`, the handle the download wrote <Product directory>/Vantra.zip
// through, so the bytes that were verified are the bytes that are unpacked.
// Deletes the package through that handle on success, which closes it.
// Throws the wrapped error "Não foi possível descompactar o arquivo!" + CRLF
// CRLF + the cause. `processarMensagens` is called on this thread, again and
// again, while the entries are decoded on others. A package's `dataAssinatura`
// (an updater with a key) is kept in the Product directory as part of the
// same install. What `chegada` staged while the package arrived is taken for
// the entries the central directory lists at the same local headers.
void DescompactarPacote(const QString& caminhoAtualizar, platform::File& pacote,
                        const std::function<void()>& processarMensagens = {},
                        std::optional<std::int64_t> dataAssinatura = std::nullopt,
                        ArrivingStaging* chegada = nullptr);

// The same for a package that no download holds open (tools and tests):
// <Product directory>/Vantra.zip opened by name first, "File not found" when
// there is none.
void DescompactarPacote(const QString& caminhoAtualizar,
                        const std::function<void()>& processarMensagens = {},
                        std::optional<std::int64_t> dataAssinatura = std::nullopt);
