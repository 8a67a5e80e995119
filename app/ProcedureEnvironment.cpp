/*
 * Builds the environment that acts on the real system. It uses the platform process table and
 * sleep, runs the updater's steps directly, opens a file through the shell and ends the Qt event
 * loop.
 */
#include "ProcedureEnvironment.h"

#include "UAtualizador.h"

#include <QCoreApplication>

ProcedureEnvironment ProcedureEnvironment::real() {
    ProcedureEnvironment s;
    s.processes = &platform::systemProcessTable();
    s.pause = platform::sleepMilliseconds;
    s.runSteps = [](TAtualizador& atualizador) { atualizador.Atualizar(); };
    s.launch = [](const QString& file, void* ownerWindow) {
        platform::shellOpen(platform::Path(file.toStdU16String()), ownerWindow);
    };
    s.quit = [] { QCoreApplication::quit(); };
    return s;
}
