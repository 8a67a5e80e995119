#pragma once

// What the POSIX platform tests share: a fresh directory for each test
// function, and small readers and writers of files.

#include "Path.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platformtest {

using platform::Path;

// The running test function's own directory below `root`.
inline Path freshDirectory(const QTemporaryDir& root) {
    Path dir = Path(root.path().toStdString()) / QTest::currentTestFunction();
    std::filesystem::create_directory(dir);
    return dir;
}

inline void writeText(const Path& path, const std::string& text) {
    std::ofstream(path) << text;
}

inline std::string readText(const Path& path) {
    std::ifstream in(path);
    if (!in)
        return "<missing>";
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline mode_t modeOf(const Path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (condition())
            return true;
        ::usleep(20000);
    }
    return condition();
}

} // namespace platformtest

using namespace platformtest;
