/*
 * Makes a uniquely named folder under the system's temporary path on construction, throwing if it
 * cannot, and deletes the whole tree on destruction.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

temp_dir::temp_dir() {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only when creating it succeeds (it did not exist).
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("dolm-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
#else
    // mkdtemp overwrites the X's in place, so the string must be writable; afterwards it holds the
    // real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "dolm-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
}

temp_dir::~temp_dir() {
    // With an error_code a failed removal is not thrown, which in a destructor would end the
    // program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
