// What the program asks of the operating system about itself and the machine.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace dolm {

// The host-name query into `buffer` (at most `size` bytes asked for). Failure raises
// socket_error "gethostname".
void query_host_name(char* buffer, std::size_t size);

// The kernel's name and release ("Linux", "6.1.0-18-amd64"). Failure raises windows_error
// "uname".
std::string kernel_name();
std::string kernel_release();

// Puts standard input into binary mode, so it gives the bytes exactly (Windows reads it as text
// otherwise: CR LF would arrive as LF and Ctrl+Z would end it). Nothing to do on Linux.
void binary_standard_input();

// The full path of the running program file. Failure raises windows_error
// "GetModuleFileName" (the name the rest of the program knows this query by).
std::filesystem::path program_path();

// Whether a user's programs start at log-in from desktop entries in an autostart folder (the XDG
// rule). Windows has no such folder (and under Wine the XDG variables name Linux folders).
bool has_autostart_folder();

// Whether a print server keeps its log and cache beside the program: the Windows build does;
// an installed Linux server uses the system's folders (/var/log, /var/cache).
bool service_files_beside_program();

// Whether a user account named `name` exists on this machine.
bool user_exists(const std::string& name);

// Gives `path` to the user `name` and that user's group. Failure raises windows_error "chown".
void give_to_user(const std::filesystem::path& path, const std::string& name);

}  // namespace dolm
