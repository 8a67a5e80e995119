// The Toolhelp walk, the termination and the launch, with real processes.

#include "Win32TestSupport.h"

#include <tlhelp32.h>

// Four copies of the helper are started under names that differ only in letter case: two from the
// same file, and two in subdirectories. The lookup must find each spelling, and one
// terminateProcesses call must end all four with exit code 0. A copy that is still running shows
// -1 after exitCode's ten-second wait.
void productFoundInAnyCaseAndEveryInstanceTerminatedWithExitCodeZero() {
    Workspace dir;
    Product first(dir / L"Vantra.exe");
    Product second(dir / L"Vantra.exe");
    Product capitals(dir / L"upper\\VANTRA.EXE");
    Product lower(dir / L"lower\\vantra.exe");
    CHECK(first.started() && second.started() && capitals.started() && lower.started());

    for (const char16_t* asked : {u"Vantra.exe", u"VANTRA.EXE", u"vantra.exe", u"vANTRA.eXE"})
        CHECK(running(asked));

    platform::terminateProcesses(table(), u"Vantra.exe");
    CHECK(first.exitCode() == 0);
    CHECK(second.exitCode() == 0);
    CHECK(capitals.exitCode() == 0);
    CHECK(lower.exitCode() == 0);
    CHECK(eventually([] { return !running(u"Vantra.exe"); }));
}

// Each name contains the product's name or part of it without being that name, so only a match on
// the whole name may be terminated.
void namesThatOnlyContainTheProductsAreLeftAlone() {
    Workspace dir;
    const wchar_t* names[] = {L"Vantra_old.exe", L"Vantra", L"Vantra.exe.bak", L"xVantra.exe",
                              L"Vantra.ex"};
    std::vector<std::unique_ptr<Product>> others;
    for (const wchar_t* name : names) {
        others.push_back(std::make_unique<Product>(dir / name));
        Path asked(name);
        // The process really is listed, under its own name.
        CHECK(others.back()->started() && running(asked.u16string().c_str()));
    }

    // Before the walk, none of the look-alike processes may be reported as the product.
    CHECK(!running(u"Vantra.exe"));
    platform::terminateProcesses(table(), u"Vantra.exe");
    ::Sleep(300);
    // The 300 ms sleep gives a wrongful termination time to take effect before these checks run.
    for (auto& other : others)
        CHECK(other->running());
}

void walkWithoutMatchesTerminatesNothing() {
    Workspace dir;
    Product bystander(dir / L"Bystander.exe");
    CHECK(!running(u"Vantra.exe"));
    platform::terminateProcesses(table(), u"Vantra.exe");
    ::Sleep(200);
    CHECK(bystander.running());
    CHECK(!running(u"Vantra.exe"));
}

// Why the walk sets dwSize to the record's size and not to 556: in a 64-bit
// program the system refuses the 32-bit size and the walk would always be empty.
void snapshotRefusesTheThirtyTwoBitRecordSize() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    CHECK(snapshot != INVALID_HANDLE_VALUE);
    PROCESSENTRY32W record{};
    record.dwSize = 556;
    // In a 32-bit build the old size is the record's own size, so the refusal is required only
    // when pointers are 8 bytes.
    CHECK(sizeof(void*) == 4 || !::Process32FirstW(snapshot, &record));
    record.dwSize = sizeof record;
    CHECK(::Process32FirstW(snapshot, &record));
    ::CloseHandle(snapshot);
}

void shellOpenStartsTheProductWithoutWaiting() {
    Workspace dir;
    Path product = dir / L"Vantra.exe";
    ::CopyFileW(helperExecutable.c_str(), product.c_str(), TRUE);
    DWORD before = ::GetTickCount();
    platform::shellOpen(product);
    // shellOpen must return within five seconds; the helper keeps running until it is terminated,
    // so the call cannot be waiting for it to end.
    CHECK(::GetTickCount() - before < 5000);
    CHECK(eventually([] { return running(u"Vantra.exe"); }));
    platform::terminateProcesses(table(), u"Vantra.exe");
    CHECK(eventually([] { return !running(u"Vantra.exe"); }));
    platform::shellOpen(dir / L"missing.exe"); // ignored
}
