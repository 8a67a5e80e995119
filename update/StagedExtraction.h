#pragma once

#include "ArrivingStaging.h"
#include "ParallelStaging.h"
#include "Platform.h"
#include "ZipPackage.h"

#include <QByteArray>
#include <QString>

#include <vector>

// A file of the updater's own that an install writes with the package's
// files: staged beside its target like them, and moved in with them in the
// same change, so that an interrupted install leaves its old content with the
// old tree or its new content with the new tree.
struct OwnFile {
    QString name; // right in the base directory; no package entry may take it
    QByteArray content;
};

// Extracts every entry of the open package below `baseDirectory`, all or
// nothing. A journal beside the product's files records each change first.
// Every file entry is decoded into a temporary beside its target and
// verified; only when all have verified are they installed as one change
// (installStaged). Any failure leaves every existing file as it was, removes
// what the attempt created, and throws "<reason> in entry <name>" or the
// package-level reason. A package must hold Vantra.exe.
// The entries are decoded on several threads (see stageFiles()); `ownFiles`
// are installed after the package's files.
// Every file entry's local header must say what the central directory says
// ("Zip archive inconsistent in entry <name>"). The files `arriving` staged
// while the package arrived are taken for the entries listed at their local
// headers, and removed when none is; the others are staged here.
void extractStaged(const ZipPackage& package, const platform::Path& baseDirectory,
                   const StagingOptions& options = {}, const std::vector<OwnFile>& ownFiles = {},
                   ArrivingStaging* arriving = nullptr);
