/*
 * Gathers the viewer's settings from environment variables and, for the codes, from an INI file as
 * well. Variables are read through a lookup function, so a caller can supply values without
 * touching the real environment. The INI path is settled first, because ReadCodes reads that file
 * when its variable is unset or empty.
 */
#include "lorvin/model/ZtSettings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "lorvin/model/ZtIniFile.h"

namespace {

// The decimal value of a variable, or `fallback` when it is unset, empty, 0 or not a number.
// Values past 2^40 are taken as 2^40.
std::uint64_t number(const char* text, std::uint64_t fallback) {
    constexpr std::uint64_t largest = std::uint64_t{1} << 40;
    if (text == nullptr || *text == '\0') return fallback;
    std::uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return fallback;
        // Capping after each digit keeps value at 2^40 or less, so the next multiplication by 10
        // cannot overflow 64 bits, however long the text is.
        value = std::min(value * 10 + static_cast<std::uint64_t>(*p - '0'), largest);
    }
    return value == 0 ? fallback : value;
}

std::string text(const char* value) {
    // Building a std::string from a null pointer is undefined, so an unset variable becomes an
    // empty string.
    return value != nullptr ? value : "";
}

// LORVIN_CODES wins over the INI file's key; a value neither names is left for the default, and
// the user is told.
void ReadCodes(ZtSettings& settings, const char* variable) {
    std::string text;
    std::string where;
    if (variable != nullptr && *variable != '\0') {
        text = variable;
        where = "LORVIN_CODES";
    } else {
        text = ZtReadProfileString(settings.iniPath, "lorvin", "codes", "");
        where = "[lorvin] codes in " + settings.iniPath;
    }
    if (text.empty()) return;
    // An unknown LORVIN_CODES does not fall back to the INI key: settings.codes keeps its default
    // and the warning names the variable.
    if (const auto codes = ZtCodesFromText(text)) {
        settings.codes = *codes;
    } else {
        settings.warnings.push_back("Codici sconosciuti in " + where + ": " + text +
                                    " (valori: lorvin, dolm)");
    }
}

}  // namespace

ZtSettings ZtReadSettings() {
    return ZtReadSettingsFrom([](const char* name) { return std::getenv(name); });
}

ZtSettings ZtReadSettingsFrom(const std::function<const char*(const char*)>& lookup,
                              const std::string& machineIni) {
    ZtSettings settings;
    // Up to three looked-up pointers are in use at once here, so lookup must not reuse one buffer
    // for its results.
    settings.iniPath =
        ZtIniPathFrom(lookup("LORVIN_INI"), lookup("XDG_CONFIG_HOME"), lookup("HOME"), machineIni);
    settings.codePage = text(lookup("LORVIN_CODEPAGE"));
    settings.screenshot = text(lookup("LORVIN_SCREENSHOT"));
    for (const char* name : {"USER", "LOGNAME"}) {
        if (const char* user = lookup(name); user != nullptr && *user != '\0') {
            settings.user = user;
            break;
        }
    }
    settings.statePath = ZtUserConfigDir(lookup("XDG_CONFIG_HOME"), lookup("HOME"));
    // Without this test, a missing configuration directory would give a path in the root
    // directory.
    if (!settings.statePath.empty()) settings.statePath += "/lorvin.ini";
    ReadCodes(settings, lookup("LORVIN_CODES"));
    ZtDocumentLimits& source = settings.sourceDocument;
    // The present limit is passed as the fallback, so an unset, malformed or zero variable leaves
    // it as it was.
    source.maxBytes = number(lookup("LORVIN_SOURCE_MAX_BYTES"), source.maxBytes);
    source.maxPages =
        static_cast<std::size_t>(number(lookup("LORVIN_SOURCE_MAX_PAGES"), source.maxPages));
    return settings;
}

std::string ZtUserConfigDir(const char* config_home, const char* home) {
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    if (config_home && config_home[0] == '/') return std::string(config_home) + "/zelta";
    if (home && home[0] == '/') return std::string(home) + "/.config/zelta";
    return {};
}

std::string ZtIniPathFrom(const char* lorvin_ini, const char* config_home, const char* home,
                          const std::string& machine_file) {
    // An explicit path is returned without checking that the file exists.
    if (lorvin_ini && *lorvin_ini) return lorvin_ini;
    std::string user_file = ZtUserConfigDir(config_home, home);
    if (!user_file.empty()) user_file += "/zelta.ini";
    std::error_code error;
    // The error_code overload reports a file that cannot be examined as false instead of throwing.
    if (!user_file.empty() && std::filesystem::is_regular_file(user_file, error)) return user_file;
    // When neither file exists the user's path is returned, or the machine's if there is no user
    // directory.
    if (std::filesystem::is_regular_file(machine_file, error) || user_file.empty()) {
        return machine_file;
    }
    return user_file;
}
