#include "Descompactador.h"

#include "ArquivosProduto.h"
#include "ExceptionQt.h"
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
             const std::function<void()>& processarMensagens) {
    {
        ZipPackage zip(pacote, toPath(caminhoAtualizar));
        StagingOptions options;
        options.keepAlive = processarMensagens;
        extractStaged(zip, toPath(caminhoAtualizar), options);
    }
    // A package that cannot be deleted stays; the update has succeeded.
    try {
        pacote.deleteAndClose(caminhoPacote(caminhoAtualizar));
    } catch (const std::exception&) {
    }
}

} // namespace

void DescompactarPacote(const QString& caminhoAtualizar, platform::File& pacote,
                        const std::function<void()>& processarMensagens) {
    try {
        extrair(caminhoAtualizar, pacote, processarMensagens);
    } catch (const std::exception& e) {
        throw wrapped(u"Não foi possível descompactar o arquivo!", e);
    }
}

void DescompactarPacote(const QString& caminhoAtualizar,
                        const std::function<void()>& processarMensagens) {
    try {
        if (!platform::fileExists(caminhoPacote(caminhoAtualizar)))
            throw exceptionWith(QStringLiteral("File not found"));
        platform::File pacote = platform::File::openExclusive(caminhoPacote(caminhoAtualizar));
        extrair(caminhoAtualizar, pacote, processarMensagens);
    } catch (const std::exception& e) {
        throw wrapped(u"Não foi possível descompactar o arquivo!", e);
    }
}
