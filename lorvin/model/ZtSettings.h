// What the viewer takes from its environment, read once at start (ZtReadSettings, called by
// main) into one record and passed down; tests build the record they want. This is the only
// place the viewer reads its environment.
//
// LORVIN_INI               the INI file "-tag" reads (else the user's, else the machine's)
// XDG_CONFIG_HOME, HOME    where the user's INI file is: $XDG_CONFIG_HOME/zelta/zelta.ini, else
//                          ~/.config/zelta/zelta.ini
// LORVIN_CODEPAGE          the code page documents are written in (empty: Windows-1252)
// LORVIN_SCREENSHOT        save a picture of the window into this file shortly after it
//                          appears, then end
// LORVIN_CODES             whose control codes documents are read with: "lorvin" (the viewer's
//                          own, the default) or "dolm" (those dolm prints); else the key
//                          "codes" of the section [lorvin] of the INI file
// LORVIN_SOURCE_MAX_BYTES  the most bytes a document from a source may hold (1 GiB)
// LORVIN_SOURCE_MAX_PAGES  the most pages a document from a source may have (1,000,000)
// USER, LOGNAME            the user, who names the single-instance socket
// A number that is unset, empty, 0 or not a decimal number leaves the default.
//
// What the window keeps between runs (its size, the zoom, the recent files) is in lorvin.ini in
// the user's settings folder, the folder of the user's INI file ($XDG_CONFIG_HOME/zelta, else
// ~/.config/zelta); statePath names it (empty without a home: nothing is kept).
//
// Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lorvin/model/ZtCodes.h"
#include "lorvin/model/ZtPgDocument.h"

// How the viewer talks to a document source.
struct ZtSourceLimits {
    // A connection not made within this time counts as refused.
    int connectTimeoutMs = 10000;
    // The one or two option lines a source sends first must all arrive within this time...
    int optionDeadlineMs = 30000;
    // ...and each within this many bytes (line end not counted).
    std::size_t maxOptionLine = 4096;
};

struct ZtSettings {
    std::string iniPath;
    std::string codePage;
    std::string screenshot;
    std::string user = "user";
    std::string statePath;
    // The codes new documents are read with.
    ZtCodes codes = ZtCodes::lorvin;
    // Settings that could not be taken as they stand, one text each for the user (Italian).
    std::vector<std::string> warnings;
    ZtSourceLimits source;
    // A file document: its longest line.
    ZtDocumentLimits fileDocument;
    // A document from a source: its longest line, and its bytes and pages.
    ZtDocumentLimits sourceDocument{ZtMaxLineBytes, std::uint64_t{1} << 30, 1000000};
};

// The record from this process's environment.
ZtSettings ZtReadSettings();

// The record from `lookup` (a variable's value or null) and the machine's INI file.
ZtSettings ZtReadSettingsFrom(const std::function<const char*(const char*)>& lookup,
                              const std::string& machineIni = "/etc/zelta/zelta.ini");

// The INI file "-tag" reads: lorvin_ini (LORVIN_INI) when set and not empty; otherwise the
// user's file $XDG_CONFIG_HOME/zelta/zelta.ini (~/.config/zelta/zelta.ini without
// XDG_CONFIG_HOME) when it exists, else the machine's file when it exists, else the user's path
// (which the not-found message then names). nullptr: not set.
std::string ZtIniPathFrom(const char* lorvin_ini, const char* config_home, const char* home,
                          const std::string& machine_file);

// The user's settings folder: $XDG_CONFIG_HOME/zelta when XDG_CONFIG_HOME is absolute, else
// $HOME/.config/zelta when HOME is; empty otherwise. nullptr: not set.
std::string ZtUserConfigDir(const char* config_home, const char* home);
