#include "dolm/platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "dolm/base/errors.h"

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

std::filesystem::path program_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw windows_error("GetModuleFileName", static_cast<std::uint32_t>(error.value()));
    return path;
}

}  // namespace dolm
