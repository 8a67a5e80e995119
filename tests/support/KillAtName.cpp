// Preloaded (LD_PRELOAD) into a process that a test kills at one exact
// instant: SIGKILL when a rename or link gives a file the name in
// VANTRA_KILL_NAME, or when a file of that name is deleted; before the call
// when VANTRA_KILL_WHEN is "before", right after it otherwise. The name is a
// file name, compared with the last segment of the path the call names.

// Only the headers that declare none of the calls replaced here.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool named(const char* path) {
    const char* wanted = getenv("VANTRA_KILL_NAME");
    if (!wanted || !path)
        return false;
    const char* slash = strrchr(path, '/');
    return strcmp(slash ? slash + 1 : path, wanted) == 0;
}

bool before() {
    const char* when = getenv("VANTRA_KILL_WHEN");
    return when && strcmp(when, "before") == 0;
}

template <typename Function> Function next(const char* symbol) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

// The call, with the kill before or after it when `path` is the name.
template <typename Call> int around(const char* path, Call call) {
    const bool kill = named(path);
    if (kill && before())
        raise(SIGKILL);
    const int result = call();
    if (kill)
        raise(SIGKILL);
    return result;
}

} // namespace

extern "C" {

int rename(const char* from, const char* to) noexcept {
    static auto real = next<int (*)(const char*, const char*)>("rename");
    return around(to, [&] { return real(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return around(to, [&] { return real(fromDir, from, toDir, to); });
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return around(to, [&] { return real(fromDir, from, toDir, to, flags); });
}

int link(const char* from, const char* to) noexcept {
    static auto real = next<int (*)(const char*, const char*)>("link");
    return around(to, [&] { return real(from, to); });
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
    static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return around(to, [&] { return real(fromDir, from, toDir, to, flags); });
}

int unlink(const char* path) noexcept {
    static auto real = next<int (*)(const char*)>("unlink");
    return around(path, [&] { return real(path); });
}

int unlinkat(int dir, const char* path, int flags) noexcept {
    static auto real = next<int (*)(int, const char*, int)>("unlinkat");
    return around(path, [&] { return real(dir, path, flags); });
}

} // extern "C"
