#include "UAtualizador.h"

#include "ArquivosProduto.h"
#include "Descompactador.h"
#include "Exception.h"
#include "Platform.h"
#include "UDownload.h"

#include <QScopeGuard>

#include <optional>

TAtualizador::TAtualizador(IEtapaAtualizador& aEtapaAtualizador, HttpClient& aIdHTTP,
                           QString aCaminhoAtualizar)
    : FIdHTTP(aIdHTTP), FEtapaAtualizador(aEtapaAtualizador),
      FCaminhoAtualizar(std::move(aCaminhoAtualizar)) {}

void TAtualizador::Atualizar() {
    bool backupFeito = false;
    // Lives for the whole attempt: its package file is the one handle that
    // the download writes, the signature check reads and the extraction reads.
    std::optional<TDownload> download;
    // The entries whose bytes have come are staged while the rest arrives;
    // gone before the package's handle is.
    std::optional<ArrivingStaging> chegada;
    try {
        Etapa(QStringLiteral("1 - Download do executável."));
        download.emplace(FIdHTTP, FCaminhoAtualizar);
        chegada.emplace(download->Pacote(), platform::Path(FCaminhoAtualizar.toStdU16String()));
        download->AcompanharChegada(&*chegada);
        try {
            download->RealizarDownload();
        } catch (...) {
            backupFeito = download->BackupFeito();
            throw;
        }
        backupFeito = download->BackupFeito();
        Etapa(QStringLiteral("2 - Descompactando o executável."));
        Descompactar(*download, *chegada);
        Etapa(QStringLiteral("3 - Executável atualizado com sucesso."));
    } catch (const std::exception& erro) {
        chegada.reset();
        download.reset();
        // Without this the product could no longer be started at all.
        if (backupFeito)
            RestaurarExecutavel(FCaminhoAtualizar);
        throw wrapped(u"Não foi possível atualizar o aplicativo!", erro);
    }
}

void TAtualizador::Descompactar(TDownload& download, ArrivingStaging& chegada) {
    // Unpacked or not, the package is no longer one to resume.
    auto semRetomada = qScopeGuard([&download] {
        try {
            download.DescartarRetomada();
        } catch (const std::exception&) {
        }
    });
    // The window stays responsive while the entries are decoded.
    DescompactarPacote(
        FCaminhoAtualizar, download.Pacote(), [this] { FEtapaAtualizador.ProcessarMensagens(); },
        download.DataAssinatura(), &chegada);
}

void TAtualizador::Etapa(const QString& linha) {
    FEtapaAtualizador.AdicionarLinha(linha);
    FEtapaAtualizador.ProcessarMensagens();
}

bool RestaurarExecutavel(const QString& caminhoAtualizar) {
    const platform::Path executavel = produto::caminho(caminhoAtualizar, produto::Executavel);
    if (platform::fileExists(executavel))
        return false;
    return platform::moveFile(produto::caminho(caminhoAtualizar, produto::Backup), executavel);
}
