#include "lorvin/model/ZtSettings.h"

#include <algorithm>

namespace {

// The decimal value of a variable, or `fallback` when it is unset, empty, 0 or not a number.
// Values past 2^40 are taken as 2^40.
std::uint64_t number(const std::function<const char*(const char*)>& lookup, const char* name,
                     std::uint64_t fallback) {
    constexpr std::uint64_t largest = std::uint64_t{1} << 40;
    const char* text = lookup(name);
    if (text == nullptr || *text == '\0') return fallback;
    std::uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return fallback;
        value = std::min(value * 10 + static_cast<std::uint64_t>(*p - '0'), largest);
    }
    return value == 0 ? fallback : value;
}

}  // namespace

ZtSettings ZtReadSettings(const std::function<const char*(const char*)>& lookup) {
    ZtSettings settings;
    ZtDocumentLimits& source = settings.sourceDocument;
    source.maxBytes = number(lookup, "LORVIN_SOURCE_MAX_BYTES", source.maxBytes);
    source.maxPages =
        static_cast<std::size_t>(number(lookup, "LORVIN_SOURCE_MAX_PAGES", source.maxPages));
    return settings;
}
