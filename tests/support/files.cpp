// The test helpers that need no child process: environment, paths, whole files.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace test_support {

// Paths come from the environment, else from defaults fixed at build time; a variable set to
// nothing counts as unset. data_dir follows source_dir, so DOLM_SOURCE_DIR moves both. The file
// helpers record a non-fatal test failure instead of throwing, so the calling test runs on.
std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string dolm_binary() {
    return env_or("DOLM_BINARY", DOLM_DEFAULT_BINARY);
}

std::string source_dir() {
    return env_or("DOLM_SOURCE_DIR", DOLM_DEFAULT_SOURCE_DIR);
}

std::string data_dir() {
    return source_dir() + "/tests/data";
}

// "a\n\nb\n" gives "a", "" and "b": the last line end adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An unreadable file and an empty one both return an empty string; only the first fails the test.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace test_support
