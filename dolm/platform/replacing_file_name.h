// The name of a replacing_file's temporary file, shared by the system variants.
#pragma once

#include <filesystem>
#include <string>

namespace dolm {

// "FOLDER/.NAME" followed by `suffix`, for the target "FOLDER/NAME": hidden, in the same folder.
inline std::string temporary_name(const std::string& target, const char* suffix) {
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + suffix)).string();
}

}  // namespace dolm
