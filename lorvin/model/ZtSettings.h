// What the viewer takes from its environment, read once by main into one record and passed
// down; tests build the record they want.
//
// LORVIN_SOURCE_MAX_BYTES  the most bytes a document from a source may hold (1 GiB)
// LORVIN_SOURCE_MAX_PAGES  the most pages a document from a source may have (1,000,000)
// A value that is unset, empty, 0 or not a decimal number leaves the default.
//
// Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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
    ZtSourceLimits source;
    // A file document: its longest line.
    ZtDocumentLimits fileDocument;
    // A document from a source: its longest line, and its bytes and pages.
    ZtDocumentLimits sourceDocument{ZtMaxLineBytes, std::uint64_t{1} << 30, 1000000};
};

// The record from the environment; `lookup` gives a variable's value or null (std::getenv).
ZtSettings ZtReadSettings(const std::function<const char*(const char*)>& lookup);
