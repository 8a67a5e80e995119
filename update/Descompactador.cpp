/*
 * Both DescompactarPacote overloads lead to extrair, which finishes any staging done during the
 * download, extracts the package through its open handle and then deletes it. Every std::exception
 * is rethrown wrapped in the same message, so callers see one error text from either path.
 */
#include "Descompactador.h"

#include "ArquivosProduto.h"
#include "ExceptionQt.h"
#include "SigningTime.h"
#include "StagedExtraction.h"
#include "ZipPackage.h"

namespace {

platform::Path toPath(const QString& text) {
    return platform::Path(text.toStdU16String());
}

platform::Path caminhoPacote(const QString& caminhoAtualizar) {
    return produto::caminho(caminhoAtualizar, produto::Pacote);
}

void extrair(const QString& caminhoAtualizar, platform::File& pacote,
             const std::function<void()>& processarMensagens,
             std::optional<std::int64_t> dataAssinatura, ArrivingStaging* chegada) {
    // Waits for the staging workers before the extraction reads the package and takes over what
    // they staged.
    if (chegada)
        chegada->finishBody(processarMensagens);
    std::vector<OwnFile> ownFiles;
    // A signing time is added as a file of the product's own, installed with the package's
    // entries.
    if (dataAssinatura)
        ownFiles.push_back(
            {QString::fromUtf16(produto::DataAssinatura), textoDataAssinatura(*dataAssinatura)});
    {
        // The braces destroy zip before the package is deleted through the same handle.
        ZipPackage zip(pacote, toPath(caminhoAtualizar));
        StagingOptions options;
        options.keepAlive = processarMensagens;
        extractStaged(zip, toPath(caminhoAtualizar), options, ownFiles, chegada);
    }
    // A package that cannot be deleted stays; the update has succeeded.
    try {
        // A failed deletion is swallowed, since the files are already installed.
        pacote.deleteAndClose(caminhoPacote(caminhoAtualizar));
    } catch (const std::exception&) {
    }
}

} // namespace

void DescompactarPacote(const QString& caminhoAtualizar, platform::File& pacote,
                        const std::function<void()>& processarMensagens,
                        std::optional<std::int64_t> dataAssinatura, ArrivingStaging* chegada) {
    try {
        extrair(caminhoAtualizar, pacote, processarMensagens, dataAssinatura, chegada);
    } catch (const std::exception& e) {
        throw wrapped(u"Não foi possível descompactar o arquivo!", e);
    }
}

void DescompactarPacote(const QString& caminhoAtualizar,
                        const std::function<void()>& processarMensagens,
                        std::optional<std::int64_t> dataAssinatura) {
    try {
        // Checked before opening, so a missing package reports "File not found".
        if (!platform::fileExists(caminhoPacote(caminhoAtualizar)))
            throw exceptionWith(QStringLiteral("File not found"));
        platform::File pacote = platform::File::openExclusive(caminhoPacote(caminhoAtualizar));
        extrair(caminhoAtualizar, pacote, processarMensagens, dataAssinatura, nullptr);
    } catch (const std::exception& e) {
        throw wrapped(u"Não foi possível descompactar o arquivo!", e);
    }
}
