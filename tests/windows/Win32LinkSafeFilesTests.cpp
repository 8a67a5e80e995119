// The install's replacements and the names below a directory that no link
// leads elsewhere, against the system's own sharing and locking rules.

#include "Win32TestSupport.h"

#include "LinkSafeFiles.h"

// The install's replacement: the backup is a second name of the old file,
// and the new file takes the target's name in one step, read-only or not.
void replacementKeepsTheTargetsNameFilled() {
    Workspace dir;
    const Path target = dir / L"leitura.dll", backup = dir / L".leitura.dll.vzold";
    writeFile(target, "old");
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    CHECK(platform::keepAsBackup(target, backup) == platform::KeptAs::Link);
    CHECK(readFile(backup) == "old");
    writeFile(dir / L".vz0-0.tmp", "new");
    CHECK(platform::replaceUnlessInUse(dir / L".vz0-0.tmp", target, backup));
    CHECK(readFile(target) == "new");
    CHECK(readFile(backup) == "old");
    CHECK(::GetFileAttributesW(backup.c_str()) & FILE_ATTRIBUTE_READONLY);
    CHECK(!(::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY));
    CHECK(platform::deleteFileBelow(dir / L"", L".leitura.dll.vzold")); // read-only too

    std::filesystem::create_directory(dir / L"plugins");
    bool refused = false;
    try {
        platform::keepAsBackup(dir / L"plugins", dir / L".plugins.vzold");
    } catch (const Exception&) {
        refused = true;
    }
    CHECK(refused && std::filesystem::is_directory(dir / L"plugins"));
}

// A running image can be renamed, not replaced or deleted; a file open
// without delete sharing can be none of these. Either is left as it was,
// and a leftover in use is deleted once it is released.
void targetsInUseAreRenamedAsideOrLeft() {
    Workspace dir;
    const Path exe = dir / L"AtualizadorVantra.exe";
    Product running(exe);
    CHECK(running.started());
    const std::string image = readFile(helperExecutable);
    CHECK(platform::keepAsBackup(exe, dir / L".AtualizadorVantra.exe.vzold") ==
          platform::KeptAs::Link);
    writeFile(dir / L".vz0-0.tmp", "new updater");
    CHECK(!platform::replaceUnlessInUse(dir / L".vz0-0.tmp", exe));
    CHECK(readFile(exe) == image);
    CHECK(readFile(dir / L".vz0-0.tmp") == "new updater");
    bool taken = false; // the set-aside name must be free: nothing moves
    try {
        platform::replaceMovingAside(dir / L".vz0-0.tmp", exe, dir / L".vz0-0.tmp");
    } catch (const Exception&) {
        taken = true;
    }
    CHECK(taken && readFile(exe) == image);
    platform::replaceMovingAside(dir / L".vz0-0.tmp", exe, dir / L".vd0-0.old");
    CHECK(readFile(exe) == "new updater");
    CHECK(readFile(dir / L".vd0-0.old") == image);
    CHECK(!platform::deleteFileBelow(dir / L"", L".vd0-0.old"));
    CHECK(running.running());

    const Path held = dir / L"dados.db";
    writeFile(held, "data");
    HANDLE open = ::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(open != INVALID_HANDLE_VALUE);
    writeFile(dir / L".vz1-0.tmp", "new data");
    CHECK(!platform::replaceUnlessInUse(dir / L".vz1-0.tmp", held));
    CHECK(!platform::deleteFileBelow(dir / L"", L"dados.db"));
    CHECK(readFile(held) == "data");
    ::CloseHandle(open);
    CHECK(platform::deleteFileBelow(dir / L"", L"dados.db"));
    CHECK(!std::filesystem::exists(held));
}

// Names below a directory: a link on the way stops every call, and the walk
// does not enter one. Where the system makes no links, only the names are
// checked.
void namesBelowFollowNoLink() {
    Workspace dir, outside;
    const Path base = dir / L"";
    std::filesystem::create_directories(dir / L"d" / L"e");
    writeFile(dir / L"d" / L"f", "inside");
    writeFile(outside / L"file", "outside");
    CHECK(platform::nodeTypeBelow(base, L"d") == platform::NodeType::Directory);
    CHECK(platform::nodeTypeBelow(base, L"d\\f") == platform::NodeType::File);
    CHECK(platform::nodeTypeBelow(base, L"d\\missing") == platform::NodeType::Absent);
    CHECK(platform::nodeTypeBelow(base, L"x\\y") == platform::NodeType::Absent);
    CHECK(platform::nodeTypeBelow(base, L"d\\f\\z") == platform::NodeType::Absent);
    CHECK(platform::firstLinkAlong(base, L"d\\f").empty());
    CHECK(platform::renameBelow(base, L"d\\f", L"d\\e\\g"));
    writeFile(dir / L"d" / L"f", "taken");
    CHECK(!platform::renameBelow(base, L"d\\e\\g", L"d\\f"));
    CHECK(readFile(dir / L"d" / L"e" / L"g") == "inside");
    CHECK(readFile(dir / L"d" / L"f") == "taken");

    if (!::CreateSymbolicLinkW((dir / L"ligado").c_str(), (outside / L"file").parent_path().c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        std::printf("  no directory links here (error %lu): their rows are left out\n",
                    ::GetLastError());
        return;
    }
    // Wine 8 reports success and makes nothing.
    const DWORD made = ::GetFileAttributesW((dir / L"ligado").c_str());
    if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::printf("  directory links are not reparse points here: their rows are left out\n");
        return;
    }
    CHECK(platform::nodeTypeBelow(base, L"ligado") == platform::NodeType::Link);
    CHECK(platform::firstLinkAlong(base, L"ligado\\file") == Path(L"ligado"));
    bool refused = false;
    try {
        platform::deleteFileBelow(base, L"ligado\\file");
    } catch (const Exception&) {
        refused = true;
    }
    CHECK(refused);
    std::vector<Path> seen;
    platform::forEachBelow(
        base, [&](const Path& relative, platform::NodeType) { seen.push_back(relative); });
    for (const Path& relative : seen)
        CHECK(relative.begin()->wstring() != L"ligado" || relative == Path(L"ligado"));
    CHECK(readFile(outside / L"file") == "outside");
}
