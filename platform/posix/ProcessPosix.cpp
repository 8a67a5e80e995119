// Processes on POSIX: the /proc table, SIGKILL, sleeping and the launch.

#include "../Process.h"
#include "../Text.h"
#include "PosixSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

bool allDigits(const char* s) {
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// The name is the kernel's command name, the field /proc/PID/comm shows, read
// from /proc/PID/stat together with the state so that a zombie (ended, not yet
// reaped by its parent) is not taken for a running process.
bool readProcessName(const char* pid, std::string& name) {
    std::string path = std::string("/proc/") + pid + "/stat";
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false; // ended since the directory was listed
    char buf[512];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    fd.reset();
    if (n <= 0)
        return false;
    std::string_view text(buf, static_cast<size_t>(n));
    // "pid (comm) S ...": comm may itself hold ')' and spaces.
    auto first = text.find('(');
    auto last = text.rfind(')');
    if (first == std::string_view::npos || last == std::string_view::npos || last < first ||
        last + 2 >= text.size())
        return false;
    char state = text[last + 2];
    if (state == 'Z' || state == 'X')
        return false;
    name.assign(text.substr(first + 1, last - first - 1));
    return true;
}

class ProcTable final : public ProcessTable {
public:
    void forEachProcess(const std::function<void(const ProcessEntry&)>& visit) override {
        posix::UniqueDir dir(::opendir("/proc"));
        if (!dir)
            return;
        while (dirent* d = ::readdir(dir.get())) {
            if (!allDigits(d->d_name))
                continue;
            std::string name;
            if (!readProcessName(d->d_name, name))
                continue;
            ProcessEntry entry;
            entry.processId = static_cast<std::uint32_t>(std::strtoul(d->d_name, nullptr, 10));
            entry.exeFile = utf8ToUtf16(name);
            visit(entry);
        }
    }

    void terminate(std::uint32_t processId) override {
        ::kill(static_cast<pid_t>(processId), SIGKILL); // EPERM and ESRCH: skipped
    }
};

} // namespace

ProcessTable& systemProcessTable() {
    static ProcTable table;
    return table;
}

void sleepMilliseconds(unsigned milliseconds) {
    struct timespec rest {
        static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L
    };
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

void shellOpen(const Path& file, void* /*ownerWindow*/) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return; // nothing to open, and no opener's error dialog for it
    bool executable = S_ISREG(st.st_mode) && (st.st_mode & 0111);
    // Built before fork: the child may only make async-signal-safe calls.
    std::string target = file.string();
    const char* opener = "xdg-open";
    char* execArgs[] = {const_cast<char*>(target.c_str()), nullptr};
    char* openArgs[] = {const_cast<char*>(opener), const_cast<char*>(target.c_str()), nullptr};

    pid_t child = ::fork();
    if (child < 0)
        return;
    if (child == 0) {
        // The intermediate child exits at once, so the product is nobody's to wait for.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::close_range(3, ~0U, 0);
            // The launched program starts with no signal blocked or ignored by us.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction dflt {};
            dflt.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &dflt, nullptr);
            if (executable)
                ::execv(target.c_str(), execArgs);
            else
                ::execvp(opener, openArgs);
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace platform
