#include "UDownload.h"

#include "ArquivosProduto.h"
#include "BuildConfig.h"
#include "Exception.h"
#include "ExceptionQt.h"
#include "PackageSignature.h"
#include "RequestAddress.h"
#include "SettingsLookup.h"
#include "SigningTime.h"

#include <utility>

namespace {

// Holds back a client's work events while it fetches what is not the package,
// so that the progress bar keeps showing the package's download.
class WorkEventsHeld {
public:
    explicit WorkEventsHeld(HttpClient& client)
        : client_(client), begin_(std::exchange(client.OnWorkBegin, nullptr)),
          work_(std::exchange(client.OnWork, nullptr)),
          end_(std::exchange(client.OnWorkEnd, nullptr)) {}
    ~WorkEventsHeld() {
        client_.OnWorkBegin = std::move(begin_);
        client_.OnWork = std::move(work_);
        client_.OnWorkEnd = std::move(end_);
    }
    WorkEventsHeld(const WorkEventsHeld&) = delete;
    WorkEventsHeld& operator=(const WorkEventsHeld&) = delete;

private:
    HttpClient& client_;
    decltype(HttpClient::OnWorkBegin) begin_;
    decltype(HttpClient::OnWork) work_;
    decltype(HttpClient::OnWorkEnd) end_;
};

} // namespace

const QString TDownload::userAgent =
    QStringLiteral("Mozilla/5.0 (Windows NT 6.1; WOW64; rv:12.0) Gecko/20100101 Firefox/12.0");

TDownload::TDownload(HttpClient& aIdHTTP, const QString& aCaminhoAtualizar)
    : FIdHTTP(aIdHTTP), FExecutavelZip(platform::File::createExclusive(
                            produto::caminho(aCaminhoAtualizar, produto::Pacote))),
      FCaminhoAtualizar(aCaminhoAtualizar) {
    FIdHTTP.UserAgent = userAgent;
}

TDownload::~TDownload() = default;

void TDownload::RealizarDownload() {
    try {
        // Never replaces an existing backup; a failed move is not an error.
        FBackupFeito = platform::moveFile(produto::caminho(FCaminhoAtualizar, produto::Executavel),
                                          produto::caminho(FCaminhoAtualizar, produto::Backup));
        FIdHTTP.setCaFile(build_config::arquivoCa());
        FIdHTTP.PrepararTls();
        const QString endereco = ObterValorConfiguracao(QStringLiteral("executavelvantra"));
        const QStringList chavesPublicas = build_config::chavesPublicas();
        // Without a signature only TLS vouches for the package.
        if (chavesPublicas.isEmpty() && schemeOf(requestUrl(endereco)) == UrlScheme::Http)
            throw exceptionWith(QStringLiteral("The package address \"%1\" is not secure: https is "
                                               "required.")
                                    .arg(endereco));
        FIdHTTP.Get(endereco, FExecutavelZip);
        if (!chavesPublicas.isEmpty())
            VerificarAssinatura(endereco, chavesPublicas);
    } catch (const std::exception& e) {
        throw wrapped(u"Não foi possível realizar o download do aplicativo!", e);
    }
}

QString TDownload::ObterValorConfiguracao(const QString& chave) {
    // A client of its own for each lookup: nothing of it outlives the lookup.
    HttpClient cliente(FIdHTTP.readTimeout());
    cliente.UserAgent = userAgent;
    cliente.setCaFile(build_config::arquivoCa());
    cliente.PrepararTls();
    return valorDaChave(cliente.Get(enderecoDadosConexao(), tamanhoMaximoDadosConexao), chave);
}

void TDownload::VerificarAssinatura(const QString& enderecoPacote,
                                    const QStringList& chavesPublicas) {
    try {
        const QByteArray assinatura = [&] {
            const WorkEventsHeld semProgresso(FIdHTTP);
            return FIdHTTP.GetBytes(enderecoAssinatura(enderecoPacote), tamanhoMaximoAssinatura);
        }();
        const std::int64_t assinadoEm =
            verificarAssinaturaPacote(FExecutavelZip, assinatura, chavesPublicas, enderecoPacote);
        // No going back to a package with holes that a later one mended.
        if (const auto instalado = lerDataAssinaturaInstalada(FCaminhoAtualizar))
            recusarPacoteAnterior(assinadoEm, *instalado);
        FDataAssinatura = assinadoEm;
    } catch (...) {
        // What no signature vouches for must not be left where extraction looks.
        try {
            FExecutavelZip.truncate(0);
        } catch (...) {
        }
        throw;
    }
}
