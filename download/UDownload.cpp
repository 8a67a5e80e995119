#include "UDownload.h"

#include "ArquivosProduto.h"
#include "BuildConfig.h"
#include "Exception.h"
#include "ExceptionQt.h"
#include "PackageSignature.h"
#include "RequestAddress.h"
#include "SettingsLookup.h"

const QString TDownload::userAgent =
    QStringLiteral("Mozilla/5.0 (Windows NT 6.1; WOW64; rv:12.0) Gecko/20100101 Firefox/12.0");

TDownload::TDownload(HttpClient& aIdHTTP, const QString& aCaminhoAtualizar)
    : FIdHTTP(aIdHTTP), FExecutavelZip(platform::File::openExclusive(
                            produto::caminho(aCaminhoAtualizar, produto::Pacote))),
      FCaminhoAtualizar(aCaminhoAtualizar) {
    FIdHTTP.UserAgent = userAgent;
    try {
        FExecutavelZip.truncate(0);
    } catch (const Exception& e) {
        throw Exception(u"Cannot create file \"" +
                        produto::caminho(FCaminhoAtualizar, produto::Pacote).u16string() + u"\". " +
                        e.message());
    }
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
        const QString chavePublica = build_config::chavePublica();
        // Without a signature only TLS vouches for the package.
        if (chavePublica.isEmpty() && schemeOf(requestUrl(endereco)) == UrlScheme::Http)
            throw exceptionWith(QStringLiteral("The package address \"%1\" is not secure: https is "
                                               "required.")
                                    .arg(endereco));
        FIdHTTP.Get(endereco, FExecutavelZip);
        if (!chavePublica.isEmpty())
            VerificarAssinatura(endereco, chavePublica);
    } catch (const std::exception& e) {
        throw wrapped(u"Não foi possível realizar o download do aplicativo!", e);
    }
}

QString TDownload::ObterValorConfiguracao(const QString& chave) {
    // A client of its own for each lookup: nothing of it outlives the lookup.
    HttpClient cliente(FIdHTTP.readTimeout(), FIdHTTP.slowBodyWindow());
    cliente.UserAgent = userAgent;
    cliente.setCaFile(build_config::arquivoCa());
    cliente.PrepararTls();
    return valorDaChave(cliente.Get(enderecoDadosConexao(), tamanhoMaximoDadosConexao), chave);
}

void TDownload::VerificarAssinatura(const QString& enderecoPacote, const QString& chavePublica) {
    try {
        const QByteArray assinatura =
            FIdHTTP.GetBytes(enderecoAssinatura(enderecoPacote), tamanhoMaximoAssinatura);
        verificarAssinaturaPacote(FExecutavelZip, assinatura, chavePublica);
    } catch (...) {
        // What no signature vouches for must not be left where extraction looks.
        try {
            FExecutavelZip.truncate(0);
        } catch (...) {
        }
        throw;
    }
}
