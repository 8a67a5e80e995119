/*
 * Uses symlink_status, so a dangling link still counts as a name.
 */
#include "FileSystem.h"

#include <system_error>

namespace platform {

bool existsNoFollow(const Path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

} // namespace platform
