/*
 * Runs a print server in the current console, and writes or deletes the desktop entry that starts
 * it at login. One service name, built from host and port, names both the stop event and the entry
 * file, so remove needs the same endpoint that install was given. run blocks until the accept loop
 * and its connection threads have ended.
 */
#include "dolm/service/service_console.h"

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "dolm/platform/settings.h"
#include "dolm/platform/stop_signals.h"
#include "dolm/platform/system_info.h"
#include "dolm/service/server_context.h"
#include "dolm/service/service_names.h"
#include "dolm/service/service_templates.h"

namespace dolm {

namespace {

const char* const install_failed = "impossibile aggiungere dolm in \"Esecuzione automatica\"";
const char* const remove_failed = "impossibile rimuovere dolm da \"Esecuzione automatica\"";

// A string value of a desktop entry: a backslash is written as two.
std::string desktop_value(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\\') result += '\\';
        result += c;
    }
    return result;
}

}  // namespace

// Only absolute paths count: with XDG_CONFIG_HOME "conf" and HOME "/home/u" the result is
// /home/u/.config/autostart. install and remove treat an empty result as failure.
std::filesystem::path autostart_directory(const settings& s) {
    if (!has_autostart_folder()) return {};
    // The entry format ignores a relative XDG_CONFIG_HOME.
    if (s.xdg_config_home.starts_with('/'))
        return std::filesystem::path(s.xdg_config_home) / "autostart";
    if (s.home.starts_with('/')) return std::filesystem::path(s.home) / ".config" / "autostart";
    return {};
}

service_console::service_console(const std::string& host, const std::string& port, factory& objects,
                                 const settings& s)
    : host_(host), port_(port), name_(service_name(host, port)), objects_(objects), settings_(s) {}

void service_console::install() {
    const std::filesystem::path folder = autostart_directory(settings_);
    if (folder.empty()) throw std::runtime_error(install_failed);
    const std::filesystem::path program = program_path();
    const std::string endpoint = host_ + ":" + port_;
    // An endpoint like host1:9100 stays bare; [::1]:9100 is quoted because of its brackets.
    // desktop_exec_word has already escaped its result as a string value, so passing the command
    // through desktop_value below would double the backslashes again.
    const std::string command = desktop_exec_word(program.string()) + " -console " +
                                (plain_word(endpoint) ? endpoint : desktop_exec_word(endpoint));
    const std::string entry =
        fill_template(service_templates::autostart_entry,
                      {{"name", desktop_value(name_)},
                       {"description", desktop_value(display_name(host_, port_))},
                       {"command", command},
                       {"directory", desktop_value(program.parent_path().string())}});
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::ofstream file(folder / (name_ + ".desktop"), std::ios::out | std::ios::trunc);
    file << entry;
    // Closing flushes the buffered text, so a failed write shows in the stream state tested next.
    file.close();
    if (error || !file) throw std::runtime_error(install_failed);
}

void service_console::remove() {
    const std::filesystem::path folder = autostart_directory(settings_);
    std::error_code error;
    // The result is false both for a missing file and for a failed deletion, and this overload
    // reports errors without throwing, so one test covers both.
    if (folder.empty() || !std::filesystem::remove(folder / (name_ + ".desktop"), error)) {
        throw std::runtime_error(remove_failed);
    }
}

void service_console::start() {
    throw std::runtime_error("not supported");
}

void service_console::stop() {
    throw std::runtime_error("not supported");
}

void service_console::run() {
    // A console server's cache is its user's, whoever runs it: the system service's folders
    // stay the service's own.
    server_context context(name_, std::cout, server_cache_folder(settings_, false), settings_);
    // Declared after the context, so it is destroyed before the stop event it was given.
    stop_signals signals(context.stop(), true);
    // Without the qualifier, run would name the member function.
    dolm::run(context, host_, port_, remote_protocol(context, objects_));
}

}  // namespace dolm
