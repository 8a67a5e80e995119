#pragma once

// The process table, pauses and the launch of the product.

#include "Path.h"

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct ProcessEntry {
    std::uint32_t processId = 0;
    std::u16string exeFile; // the executable's file name as the system lists it
};

// A process list that can be walked and whose members can be ended. The
// system's table is the real one; tests put their own behind it.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Takes a fresh snapshot, visits every entry, closes the snapshot. A
    // snapshot that cannot be taken visits nothing.
    virtual void forEachProcess(const std::function<void(const ProcessEntry&)>& visit) = 0;
    // Immediate termination with exit code 0 (SIGKILL on POSIX). Silent on failure.
    virtual void terminate(std::uint32_t processId) = 0;
};

ProcessTable& systemProcessTable();

void sleepMilliseconds(unsigned milliseconds);

// Starts the file as an independent process, not waited for: an executable
// directly (new session, no arguments, the current directory as its working
// directory), anything else through the desktop's opener. Failures are ignored.
// `ownerWindow` is the native window handle on Windows, unused elsewhere.
void shellOpen(const Path& file, void* ownerWindow = nullptr);

} // namespace platform
