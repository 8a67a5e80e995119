#pragma once

#include <QString>

// Run at every start, before the window is shown. Unless a live updater is at
// work in the Product directory (it holds the journal, or the package during
// the download): puts the directory back as it was before an update that did
// not finish (its journal says what it changed), gives a missing Vantra.exe
// back from Vantra_old.exe, and deletes the temporaries, backups and
// set-aside files that updates left.
//
// A journal is acted on only when it is one the updater could have written:
// every name in it below the Product directory without passing through a
// link, every temporary and backup named as the updater names them and beside
// its target. Otherwise nothing it names is touched; it is renamed aside,
// where it blocks no later update, and the start throws
// "Não foi possível recuperar a atualização interrompida!" + CRLF CRLF +
// "The journal "<path>" was refused: <why>. It is now "<path>"".
//
// Throws the same sentence + CRLF CRLF + what is left when the directory
// cannot be put back; the journal then stays for the next start.
void RecuperarAtualizacao(const QString& caminhoAtualizar);
