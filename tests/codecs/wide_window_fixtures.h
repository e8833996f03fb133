// The archives of scripts/make-wide-window-fixtures.sh (jlha's -lh6- and -lh7-, 7z's
// deflate64), made on first use in the build tree.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

// The directory, or empty (with the reason in `why`) when the script cannot run here.
inline std::string WideWindowDir(std::string& why)
{
    const std::string dir = std::string(VLD_BINARY_DIR) + "/wide-window-fixtures";
    if (!std::filesystem::is_directory(dir)) {
        // Fixed paths of our own tree: the script and the build directory.
        const std::string cmd = "bash '" + std::string(VLD_SOURCE_DIR) + "/scripts/make-wide-window-fixtures.sh' '" +
                                dir + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 || !std::filesystem::is_directory(dir)) {
            why = "scripts/make-wide-window-fixtures.sh could not run (it needs jlha-utils)";
            return {};
        }
    }
    return dir;
}
