#include "ApplicationPaths.h"
#include "InstallRecovery.h"
#include "Translations.h"
#include "UFormAtualizador.h"
#include "UpdaterApplication.h"

int main(int argc, char** argv) {
    // The command line is not read: Qt would act on its own options (-reverse,
    // -platform offscreen, -style, ...), which no user of the updater passes
    // on purpose. Only the program's name goes on; Qt still reads its
    // environment variables.
    char* programOnly[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    int programArgc = programOnly[0] ? 1 : 0;
    UpdaterApplication application(programArgc, programOnly);
    installQtTranslations(application, QLocale::system());
    // Before anything else looks at the Product directory; a recovery that
    // cannot finish is shown, and the start goes on.
    try {
        RecuperarAtualizacao(directoryOf(QCoreApplication::applicationFilePath()));
    } catch (const std::exception& error) {
        application.showError(error);
    }
    TfrmPrincipal window;
    frmPrincipal = &window;
    window.show();
    return application.exec();
}
