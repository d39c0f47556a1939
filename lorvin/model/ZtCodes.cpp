/*
 * Converts between code names and enum values; parsing compares against ZtCodesName, so each
 * spelling is kept in one place.
 */
#include "lorvin/model/ZtCodes.h"

#include <string>

std::optional<ZtCodes> ZtCodesFromText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    for (ZtCodes codes : {ZtCodes::lorvin, ZtCodes::dolm})
        if (lower == ZtCodesName(codes)) return codes;
    return std::nullopt;
}

const char* ZtCodesName(ZtCodes codes) {
    return codes == ZtCodes::dolm ? "dolm" : "lorvin";
}
