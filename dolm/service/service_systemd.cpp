#include "dolm/service/service_systemd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "dolm/base/code_page.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/settings.h"
#include "dolm/platform/stop_event.h"
#include "dolm/platform/stop_signals.h"
#include "dolm/platform/system_info.h"
#include "dolm/platform/systemd.h"
#include "dolm/service/address_list.h"
#include "dolm/service/log_file.h"
#include "dolm/service/server_context.h"
#include "dolm/service/service_names.h"
#include "dolm/service/service_templates.h"

namespace dolm {

namespace {

const char* const wants_folder = "multi-user.target.wants";
const std::string_view exec_key = "ExecStart=";
// How long a start without systemd waits for the server to report it is serving.
constexpr std::chrono::seconds start_limit{30};
const std::string_view environment_key = "Environment=";
const std::string_view user_key = "User=";
const std::string_view logs_key = "LogsDirectory=";
const std::string_view cache_key = "CacheDirectory=";
// The name of the system's log and cache folders under /var/log and /var/cache.
const char* const system_folder_name = "dolm";
// The code a service manager gives a start of a service that already runs.
constexpr std::uint32_t error_service_already_running = 1056;

[[noreturn]] void raise(const char* call, const std::error_code& error) {
    throw windows_error(call, static_cast<std::uint32_t>(error.value()));
}

// A word of a setting that systemd splits at blanks (ReadWritePaths=, Environment=): quoted,
// '\\' and '"' escaped, '%' doubled (specifiers are expanded there, variables are not).
std::string quoted_setting_word(const std::string& word) {
    std::string result = "\"";
    for (const char c : word) {
        if (c == '\\' || c == '"') result += '\\';
        result += c;
    }
    return systemd_value(result) + '"';
}

bool under_home(const std::filesystem::path& path) {
    const std::string text = path.lexically_normal().string();
    for (const std::string_view top : {"/home", "/root", "/run/user"}) {
        if (text.compare(0, top.size(), top) == 0 &&
            (text.size() == top.size() || text[top.size()] == '/')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string unit_text(const unit_settings& settings) {
    const std::string endpoint = settings.host + ":" + settings.port;
    const std::string command = systemd_word(settings.program.string()) + " -service " +
                                (plain_word(endpoint) ? endpoint : systemd_word(endpoint));
    const service_places& places = settings.places;
    std::string folders;
    if (places.installed) {
        // The system's folders are systemd's to make and to give to the service's user.
        folders = std::string(logs_key) + system_folder_name + "\nLogsDirectoryMode=0750\n" +
                  std::string(cache_key) + system_folder_name + "\nCacheDirectoryMode=0750\n";
    } else {
        folders = "ReadWritePaths=" + quoted_setting_word(places.log_folder.string());
        if (places.cache_folder != places.log_folder) {
            folders += " " + quoted_setting_word(places.cache_folder.string());
        }
        folders += "\n";
    }
    // A home folder holding the program or its folders stays visible, read-only but for them.
    const bool home_needed = under_home(settings.program) || under_home(places.log_folder) ||
                             under_home(places.cache_folder);
    const std::string account =
        settings.user.empty() ? "" : "User=" + settings.user + "\nGroup=" + settings.user + "\n";
    std::string assignments;
    if (!settings.override_folder.empty())
        assignments += " " + quoted_setting_word("DOLM_SERVICE_DIR=" + settings.override_folder);
    if (!settings.code_page.empty())
        assignments += " " + quoted_setting_word("DOLM_CODEPAGE=" + settings.code_page);
    const std::string environment =
        assignments.empty() ? "" : "Environment=" + assignments.substr(1) + "\n";
    return fill_template(
        service_templates::unit_file,
        {{"description", systemd_value(display_name(settings.host, settings.port))},
         {"memory_max", std::to_string(settings.memory_max)},
         {"tasks_max", std::to_string(settings.tasks_max)},
         {"command", command},
         {"account", account},
         {"environment", environment},
         {"protect_home", home_needed ? "read-only" : "yes"},
         {"folders", folders}});
}

service_systemd::service_systemd(const std::string& host, const std::string& port, factory& objects,
                                 const settings& s)
    : host_(host), port_(port), name_(service_name(host, port)), objects_(objects), settings_(s) {}

std::filesystem::path service_systemd::unit_path() const {
    return std::filesystem::path(settings_.unit_dir) / (name_ + ".service");
}

namespace {

// What the installation gives the unit from the settings `s`. The folder and the code page the
// environment gives stay the service's (the environment wins over the settings file); the
// server's other settings are not copied: the service reads them from the settings file.
void pass_on_settings(const settings& s, unit_settings& unit) {
    if (s.origin("DOLM_SERVICE_DIR").kind == setting_origin::kind_type::environment)
        unit.override_folder = s.service_dir;
    // The service renders in the code page set at installation (checked by then).
    if (s.origin("DOLM_CODEPAGE").kind == setting_origin::kind_type::environment)
        unit.code_page = std::to_string(drawing_code_page(s).number);
    // Checked here, so a list that does not parse fails the installation, not every start.
    address_list(s.allow);
    unit.memory_max = s.memory_max;
    unit.tasks_max = s.tasks_max;
}

// The account the service runs as, made when the machine lacks it: a service is never
// installed to run as root.
std::string service_account(const settings& s) {
    const std::string& user = s.service_user;
    if (user_exists(user)) return user;
    try {
        create_system_user(s, user);
    } catch (...) {
        std::ostringstream why;
        write_current_error(why);
        throw std::runtime_error("l'utente di servizio " + user +
                                 " non esiste e non si può creare (" + why.str() + ")");
    }
    if (!user_exists(user))
        throw std::runtime_error("l'utente di servizio " + user +
                                 " non esiste e non si può creare");
    return user;
}

}  // namespace

void service_systemd::install() {
    unit_settings settings{host_, port_, program_path(), service_places_here(settings_, true), "",
                           "",    ""};
    pass_on_settings(settings_, settings);
    settings.user = service_account(settings_);
    // The folders of another layout (DOLM_SERVICE_DIR, a build tree) are given to the service
    // now; the system's are systemd's (or -start's) to make at each start.
    if (!settings.places.installed) {
        for (const std::filesystem::path& folder :
             {settings.places.log_folder, settings.places.cache_folder}) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error) raise("mkdir", error);
            give_to_user(folder, settings.user);
        }
    }
    const std::string unit = unit_text(settings);
    const std::filesystem::path path = unit_path();
    {
        std::ofstream file(path, std::ios::out | std::ios::trunc);
        if (!file)
            throw windows_error("open", static_cast<std::uint32_t>(errno)).about(path.string());
        file << unit;
        file.close();
        if (!file)
            throw windows_error("write", static_cast<std::uint32_t>(errno)).about(path.string());
    }
    const std::string unit_name = path.filename().string();
    if (systemd_running(settings_)) {
        run_systemctl(settings_, {"daemon-reload"});
        run_systemctl(settings_, {"enable", unit_name});
        return;
    }
    // What "systemctl enable" does for WantedBy=multi-user.target.
    std::error_code error;
    const std::filesystem::path wants = std::filesystem::path(settings_.unit_dir) / wants_folder;
    std::filesystem::create_directories(wants, error);
    if (error) raise("mkdir", error);
    std::filesystem::remove(wants / unit_name, error);
    std::filesystem::create_symlink(path, wants / unit_name, error);
    if (error) raise("symlink", error);
}

void service_systemd::remove() {
    const std::filesystem::path path = unit_path();
    const std::string unit_name = path.filename().string();
    const bool managed = systemd_running(settings_);
    std::error_code error;
    // A running service is stopped first: a deleted unit would leave it running unmanaged.
    const bool exists = std::filesystem::exists(path, error);
    if (managed) {
        if (exists) run_systemctl(settings_, {"stop", unit_name});
        run_systemctl(settings_, {"disable", unit_name});
    } else {
        // The detached server that start ran, if one runs (none running is no error).
        if (exists) {
            try {
                signal_stop_event(name_);
            } catch (const std::exception&) {
            }
        }
        std::filesystem::remove(
            std::filesystem::path(settings_.unit_dir) / wants_folder / unit_name, error);
    }
    if (!std::filesystem::remove(path, error)) {
        raise("remove", error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (managed) run_systemctl(settings_, {"daemon-reload"});
}

void service_systemd::start() {
    if (systemd_running(settings_)) {
        // "systemctl start" of an active unit does nothing and succeeds; starting a service
        // that already runs is a failure, as it is where no systemd runs.
        const std::string unit = unit_path().filename().string();
        if (systemctl_answers_yes(settings_, {"is-active", "--quiet", unit})) {
            throw windows_error("StartService", error_service_already_running,
                                "An instance of the service is already running.");
        }
        run_systemctl(settings_, {"start", unit});
        return;
    }
    // The registered command line, as systemd would run it: its folders made and given to its
    // user, its environment, its user.
    std::ifstream file(unit_path());
    if (!file)
        throw windows_error("open", static_cast<std::uint32_t>(errno)).about(unit_path().string());
    std::string user;
    std::vector<std::filesystem::path> folders;
    std::vector<std::string> command;
    // The unit's environment, added to the program's own for the started process.
    std::vector<std::string> assignments;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(user_key)) user = line.substr(user_key.size());
        if (line.starts_with(logs_key))
            folders.push_back("/var/log/" + line.substr(logs_key.size()));
        if (line.starts_with(cache_key))
            folders.push_back("/var/cache/" + line.substr(cache_key.size()));
        if (line.starts_with(environment_key)) {
            for (std::string& assignment :
                 split_systemd_command(line.substr(environment_key.size()))) {
                const std::size_t equals = assignment.find('=');
                if (equals == std::string::npos || equals == 0) continue;
                assignments.push_back(std::move(assignment));
            }
        }
        if (line.starts_with(exec_key))
            command = split_systemd_command(line.substr(exec_key.size()));
    }
    if (command.empty()) throw std::runtime_error("riga di comando non valida");
    for (const std::filesystem::path& folder : folders)
        prepare_service_folder(folder, user.empty() ? "root" : user);
    // Reported as systemd would: a server that fails to start (its endpoint is served already,
    // say) fails the command too.
    start_detached_until_ready(command, child_environment(settings_, assignments), start_limit,
                               user);
}

void service_systemd::stop() {
    std::error_code error;
    if (systemd_running(settings_) && std::filesystem::exists(unit_path(), error)) {
        run_systemctl(settings_, {"stop", unit_path().filename().string()});
        return;
    }
    signal_stop_event(name_);
    // Stopped only once the server has let its name go: whoever holds it and goes on is not
    // the server, or not stopping.
    if (!stop_event_released(name_, settings_.stop_timeout))
        throw std::runtime_error("il server non si è fermato");
}

void service_systemd::run() {
    // Appended to: a start never empties the log of an earlier run or of a server that runs.
    const std::filesystem::path log_path =
        service_places_here(settings_, true).log_folder / (name_ + ".log");
    log_file log(log_path, settings_.log_max_bytes,
                 static_cast<unsigned>(std::min<std::uint64_t>(settings_.log_keep, 1000)));
    if (!log.is_open())
        throw std::runtime_error("impossibile creare file di log: " + log_path.string());
    try {
        server_context context(name_, log, server_cache_folder(settings_, true), settings_);
        stop_signals signals(context.stop(), false);
        // Ready once the endpoint is ours: a start that cannot bind reports the failure instead.
        dolm::run(context, host_, port_, remote_protocol(context, objects_),
                  [this] { notify_systemd("READY=1\nSTATUS=" + display_name(host_, port_)); });
        notify_systemd("STOPPING=1");
    } catch (...) {
        std::ostringstream text;
        write_current_error(text);
        log << text.str() << '\n';
        notify_systemd("STATUS=" + text.str());
    }
    log.flush();
}

}  // namespace dolm
