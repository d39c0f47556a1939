/*
 * Answers the system queries through Linux calls and turns their failures into the program's own
 * error types. The two kernel queries share one checked uname call. The two account functions
 * share one lookup, which leaves it to its caller to decide whether a missing account is an error.
 */
#include "dolm/platform/system_info.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "dolm/platform/errors.h"

namespace dolm {

void query_host_name(char* buffer, std::size_t size) {
    if (gethostname(buffer, size) != 0) throw socket_error("gethostname", errno);
}

namespace {

utsname uname_or_throw() {
    utsname info{};
    if (uname(&info) != 0) throw windows_error("uname", errno);
    return info;
}

}  // namespace

std::string kernel_name() {
    return uname_or_throw().sysname;
}

std::string kernel_release() {
    return uname_or_throw().release;
}

void binary_standard_input() {}

bool has_autostart_folder() {
    return true;
}

bool service_files_beside_program() {
    return false;
}

std::filesystem::path program_path() {
    std::error_code error;
    // The error-code overload keeps a filesystem_error from escaping, so callers meet only
    // windows_error for a failed link read.
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw windows_error("GetModuleFileName", static_cast<std::uint32_t>(error.value()));
    return path;
}

namespace {

// The account `name`, or nullopt. getpwnam_r with a buffer of this call's own.
std::optional<passwd> account(const std::string& name, std::vector<char>& buffer) {
    // The strings of the returned passwd point into this buffer, so the caller's vector must stay
    // alive and unchanged while they are used.
    buffer.resize(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown name is no error to getpwnam_r: it returns 0 and leaves `found` null, hence both
    // tests.
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return entry;
}

}  // namespace

bool user_exists(const std::string& name) {
    std::vector<char> buffer;
    return account(name, buffer).has_value();
}

void give_to_user(const std::filesystem::path& path, const std::string& name) {
    std::vector<char> buffer;
    const std::optional<passwd> entry = account(name, buffer);
    if (!entry) throw windows_error("chown", ENOENT);
    if (chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0) throw windows_error("chown", errno);
}

}  // namespace dolm
