// The Win32 platform layer and the process control on it, against the system's
// own behaviour. Runs as a console program (under wine on the build machine);
// SleepingHelper.exe beside it stands in for the product.

#include "Win32TestSupport.h"

// The tests, in the files of their concerns.
void productFoundInAnyCaseAndEveryInstanceTerminatedWithExitCodeZero();
void namesThatOnlyContainTheProductsAreLeftAlone();
void walkWithoutMatchesTerminatesNothing();
void snapshotRefusesTheThirtyTwoBitRecordSize();
void packageFileIsSharedWithNoOne();
void packageFileInAMissingDirectoryNamesPathAndReason();
void reserveAndTruncateSetTheSizeAndKeepThePosition();
void truncateWhileAnotherThreadReadsAtOffsets();
void backupMoveNeverReplaces();
void stagedFileReplacesTargetUnlessTheSystemRefuses();
void readOnlyTargetIsReplaced();
void heldTargetRefusedAndTheInstallRolledBack();
void runningExecutableMovedAside();
void replacementKeepsTheTargetsNameFilled();
void targetsInUseAreRenamedAsideOrLeft();
void namesBelowFollowNoLink();
void journalIsLockedAgainstEveryOtherOpener();
void newFileMustNotExist();
void existenceAndDeletion();
void timesAndAttributesFromTheArchive();
void nameCodePagesAreTheSystems();
void shellOpenStartsTheProductWithoutWaiting();
void charsetsDecodeAsOnLinux();
void systemTextsEndBeforeTheirFullStop();

// Exits with 2 before any test when the helper executable is absent, apart from 1, which reports
// failing tests.
int main() {
    if (!std::filesystem::exists(helperExecutable)) {
        std::printf("SleepingHelper.exe is missing beside the test program\n");
        return 2;
    }
    // Each test by name and function, run in the listed order.
    struct Test {
        const char* name;
        void (*run)();
    } tests[] = {
        {"productFoundInAnyCaseAndEveryInstanceTerminatedWithExitCodeZero",
         productFoundInAnyCaseAndEveryInstanceTerminatedWithExitCodeZero},
        {"namesThatOnlyContainTheProductsAreLeftAlone",
         namesThatOnlyContainTheProductsAreLeftAlone},
        {"walkWithoutMatchesTerminatesNothing", walkWithoutMatchesTerminatesNothing},
        {"snapshotRefusesTheThirtyTwoBitRecordSize", snapshotRefusesTheThirtyTwoBitRecordSize},
        {"packageFileIsSharedWithNoOne", packageFileIsSharedWithNoOne},
        {"packageFileInAMissingDirectoryNamesPathAndReason",
         packageFileInAMissingDirectoryNamesPathAndReason},
        {"reserveAndTruncateSetTheSizeAndKeepThePosition",
         reserveAndTruncateSetTheSizeAndKeepThePosition},
        {"truncateWhileAnotherThreadReadsAtOffsets", truncateWhileAnotherThreadReadsAtOffsets},
        {"backupMoveNeverReplaces", backupMoveNeverReplaces},
        {"stagedFileReplacesTargetUnlessTheSystemRefuses",
         stagedFileReplacesTargetUnlessTheSystemRefuses},
        {"readOnlyTargetIsReplaced", readOnlyTargetIsReplaced},
        {"heldTargetRefusedAndTheInstallRolledBack", heldTargetRefusedAndTheInstallRolledBack},
        {"runningExecutableMovedAside", runningExecutableMovedAside},
        {"replacementKeepsTheTargetsNameFilled", replacementKeepsTheTargetsNameFilled},
        {"targetsInUseAreRenamedAsideOrLeft", targetsInUseAreRenamedAsideOrLeft},
        {"namesBelowFollowNoLink", namesBelowFollowNoLink},
        {"journalIsLockedAgainstEveryOtherOpener", journalIsLockedAgainstEveryOtherOpener},
        {"newFileMustNotExist", newFileMustNotExist},
        {"existenceAndDeletion", existenceAndDeletion},
        {"timesAndAttributesFromTheArchive", timesAndAttributesFromTheArchive},
        {"nameCodePagesAreTheSystems", nameCodePagesAreTheSystems},
        {"shellOpenStartsTheProductWithoutWaiting", shellOpenStartsTheProductWithoutWaiting},
        {"charsetsDecodeAsOnLinux", charsetsDecodeAsOnLinux},
        {"systemTextsEndBeforeTheirFullStop", systemTextsEndBeforeTheirFullStop},
    };
    for (const Test& test : tests) {
        // failures is a shared count; a test is reported failed when the count rose while it ran,
        // however many of its checks failed.
        int before = failures;
        std::printf("%s\n", test.name);
        // Flushed before the test runs, so its name is already out if the test hangs or the
        // process dies.
        std::fflush(stdout);
        try {
            test.run();
        } catch (const std::exception& e) {
            ++failures;
            std::printf("  FAILED: unexpected error: %s\n", e.what());
        }
        std::printf("  %s\n", failures == before ? "ok" : "FAILED");
        std::fflush(stdout);
    }
    std::printf("%d failure(s)\n", failures);
    // Exit code 0 only when no check and no test failed.
    return failures == 0 ? 0 : 1;
}
