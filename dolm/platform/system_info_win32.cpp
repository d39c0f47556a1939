// The program and the machine as Windows reports them. The host name comes with the sockets
// (socket_winsock.cpp), which start Winsock.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include <string>

#include "dolm/platform/errors.h"
#include "dolm/platform/system_info.h"

namespace dolm {

std::string kernel_name() {
    // Every system this build runs on is of the NT family (the Windows 95 family has no 64-bit
    // programs).
    return "Windows_NT";
}

std::string kernel_release() {
    // GetVersionEx reports what the program's manifest admits; the kernel's own query gives the
    // real version. It has been in ntdll since Windows 2000 (and in Wine).
    using query = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto* rtl_get_version = ntdll != nullptr ? reinterpret_cast<query>(reinterpret_cast<void*>(
                                                   GetProcAddress(ntdll, "RtlGetVersion")))
                                             : nullptr;
    if (rtl_get_version == nullptr || rtl_get_version(&info) != 0) {
        throw windows_error("RtlGetVersion", GetLastError());
    }
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

void binary_standard_input() {
    _setmode(_fileno(stdin), _O_BINARY);
}

bool has_autostart_folder() {
    // Desktop entries mean nothing to Windows: the Windows build has no autostart folder, so
    // installing one fails plainly.
    return false;
}

bool service_files_beside_program() {
    // The installed layout under /var/log and /var/cache is the Linux one.
    return true;
}

std::filesystem::path program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) throw windows_error("GetModuleFileName", GetLastError());
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);  // cut short: ask again with room
    }
}

}  // namespace dolm
