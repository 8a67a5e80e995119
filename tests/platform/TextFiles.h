#pragma once

// Small files written and read whole, for the platform tests.

#include "Platform.h"

#include <fstream>
#include <sstream>
#include <string>

inline void writeText(const platform::Path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// "<missing>" when the file cannot be opened.
inline std::string readText(const platform::Path& path) {
    std::ifstream in(path);
    if (!in)
        return "<missing>";
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}
