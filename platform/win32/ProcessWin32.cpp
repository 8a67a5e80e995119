// Processes on Windows: the Toolhelp walk, TerminateProcess, Sleep and ShellExecuteW.

#include "WindowsSupport.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include "../Process.h"

#include <cwchar>

namespace platform {

using win32::ScopedHandle;

namespace {

// The snapshot functions are looked up once, by name, in the kernel32 that is
// already loaded; a system without them gives an empty walk instead of a
// program that does not start.
struct ToolhelpFunctions {
    using Snapshot = HANDLE(WINAPI*)(DWORD, DWORD);
    using Walk = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*);
    Snapshot createSnapshot = nullptr;
    Walk first = nullptr;
    Walk next = nullptr;
};

template <typename Function> Function lookUp(HMODULE module, const char* name) {
    if (!module)
        return nullptr;
    // The cast through a generic function pointer keeps -Wcast-function-type quiet.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

const ToolhelpFunctions& toolhelp() {
    static const ToolhelpFunctions functions = [] {
        HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
        ToolhelpFunctions found;
        found.createSnapshot =
            lookUp<ToolhelpFunctions::Snapshot>(kernel32, "CreateToolhelp32Snapshot");
        found.first = lookUp<ToolhelpFunctions::Walk>(kernel32, "Process32FirstW");
        found.next = lookUp<ToolhelpFunctions::Walk>(kernel32, "Process32NextW");
        return found;
    }();
    return functions;
}

// The record's size is the one this build's headers give it: 556 bytes in a
// 32-bit program, 568 in a 64-bit one, where the system refuses a smaller size.
static_assert(sizeof(void*) != 4 || sizeof(PROCESSENTRY32W) == 556);

class ToolhelpTable final : public ProcessTable {
public:
    void forEachProcess(const std::function<void(const ProcessEntry&)>& visit) override {
        const ToolhelpFunctions& functions = toolhelp();
        if (!functions.createSnapshot || !functions.first || !functions.next)
            return;
        ScopedHandle snapshot(functions.createSnapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot.valid())
            return;
        PROCESSENTRY32W record{};
        record.dwSize = sizeof record;
        for (BOOL delivered = functions.first(snapshot.get(), &record); delivered;
             delivered = functions.next(snapshot.get(), &record)) {
            ProcessEntry entry;
            entry.processId = record.th32ProcessID;
            entry.exeFile =
                win32::fromWide(record.szExeFile, ::wcsnlen(record.szExeFile, MAX_PATH));
            visit(entry);
        }
    }

    void terminate(std::uint32_t processId) override {
        ScopedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
        if (!process.valid())
            return; // another account's, higher rights, or ended since the snapshot
        ::TerminateProcess(process.get(), 0);
    }
};

} // namespace

ProcessTable& systemProcessTable() {
    static ToolhelpTable table;
    return table;
}

void sleepMilliseconds(unsigned milliseconds) {
    ::Sleep(milliseconds);
}

void shellOpen(const Path& file, void* ownerWindow) {
    ::ShellExecuteW(static_cast<HWND>(ownerWindow), L"open", file.c_str(), L"", L"", SW_SHOWNORMAL);
}

} // namespace platform
