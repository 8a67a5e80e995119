/*
 * Finds and ends processes by executable name through a ProcessTable; a listed name matches when
 * its part after the last backslash or colon, or the whole listed name, equals the wanted name
 * ignoring ASCII case.
 */
#include "ProcessControl.h"

namespace platform {

// For example, a listed "C:\Tools\App.EXE" matches a wanted "app.exe" through its last part.
bool executableNameMatches(std::u16string_view exeFile, std::u16string_view wanted) {
    auto cut = exeFile.find_last_of(u"\\:");
    auto last = cut == std::u16string_view::npos ? exeFile : exeFile.substr(cut + 1);
    return equalIgnoringAsciiCase(last, wanted) || equalIgnoringAsciiCase(exeFile, wanted);
}

bool processRunning(ProcessTable& table, std::u16string_view name) {
    bool found = false;
    // The whole snapshot is walked, as the system's walk does.
    table.forEachProcess([&](const ProcessEntry& entry) {
        if (executableNameMatches(entry.exeFile, name))
            found = true;
    });
    return found;
}

void terminateProcesses(ProcessTable& table, std::u16string_view name) {
    // Every match in the one snapshot is ended, so each running copy of the name goes.
    table.forEachProcess([&](const ProcessEntry& entry) {
        if (executableNameMatches(entry.exeFile, name))
            table.terminate(entry.processId);
    });
}

} // namespace platform
