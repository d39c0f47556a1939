/*
 * Turns paper names into portrait sizes in points and settles which sheet a print uses. A media
 * list is cut at its commas, and each entry goes to the parser of self-describing names or to the
 * table of short names, depending on its underscores; the first entry that resolves wins. Names
 * this parsing does not know are left to libpaper.
 */
#include "dolm/platform/paper.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace dolm {

namespace {

constexpr double points_per_mm = 72.0 / 25.4;
constexpr double points_per_inch = 72.0;

paper_size portrait(double a, double b) {
    return paper_size{std::min(a, b), std::max(a, b)};
}

// Folds only A to Z, whatever the locale; names of different lengths compare unequal because
// std::equal is given both ends.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A decimal number of the form digits[.digits]; false for anything else, or zero.
bool positive_number(std::string_view text, double& value) {
    // std::from_chars would also take a minus sign, a leading point, "inf" or "nan", so the first
    // character must be a digit.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return error == std::errc() && end == text.data() + text.size() && value > 0;
}

// "WxHmm" or "WxHin", the size part of a self-describing name.
std::optional<paper_size> size_part(std::string_view part) {
    double scale = 0;
    if (part.ends_with("mm")) scale = points_per_mm;
    if (part.ends_with("in")) scale = points_per_inch;
    if (scale == 0) return std::nullopt;
    // Both units are two letters long. "8.5x11in" becomes "8.5x11", which gives 8.5 * 72 = 612 by
    // 792 points.
    part.remove_suffix(2);
    const std::size_t x = part.find('x');
    double width = 0, height = 0;
    if (x == std::string_view::npos || !positive_number(part.substr(0, x), width) ||
        !positive_number(part.substr(x + 1), height))
        return std::nullopt;
    // Nothing larger than a 10 m roll is a sheet: a mistyped size fails as unknown.
    if (width * scale > 28346 || height * scale > 28346) return std::nullopt;
    return portrait(width * scale, height * scale);
}

struct named_paper {
    std::string_view name;
    double width_pt;
    double height_pt;
};

// Short names as PPDs, lpoptions and IPP's older keywords write them.
constexpr std::array<named_paper, 15> short_names{{
    {"a3", 297 * points_per_mm, 420 * points_per_mm},
    {"a4", 210 * points_per_mm, 297 * points_per_mm},
    {"a5", 148 * points_per_mm, 210 * points_per_mm},
    {"a6", 105 * points_per_mm, 148 * points_per_mm},
    {"iso-a3", 297 * points_per_mm, 420 * points_per_mm},
    {"iso-a4", 210 * points_per_mm, 297 * points_per_mm},
    {"iso-a5", 148 * points_per_mm, 210 * points_per_mm},
    {"letter", 612, 792},
    {"na-letter", 612, 792},
    {"legal", 612, 1008},
    {"na-legal", 612, 1008},
    {"executive", 522, 756},
    {"tabloid", 792, 1224},
    {"ledger", 792, 1224},
    {"statement", 396, 612},
}};

std::optional<paper_size> one_media_paper(std::string_view name) {
    const std::size_t last = name.rfind('_');
    // A name with an underscore after its first character is judged by its last part alone:
    // "iso_a4_210x297mm" passes on "210x297mm". When that part does not parse, the short names are
    // not tried.
    if (last != std::string_view::npos && last > 0) return size_part(name.substr(last + 1));
    for (const named_paper& paper : short_names) {
        if (equal_ignoring_case(name, paper.name))
            return paper_size{paper.width_pt, paper.height_pt};
    }
    return std::nullopt;
}

}  // namespace

std::optional<paper_size> media_paper(std::string_view name) {
    while (!name.empty()) {
        // Without a comma, substr takes all that is left. Unknown entries are skipped, so
        // "tray-1,A4" still gives A4.
        const std::size_t comma = name.find(',');
        if (std::optional<paper_size> paper = one_media_paper(name.substr(0, comma))) return paper;
        if (comma == std::string_view::npos) break;
        name.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

// Makes the same two lookups as choose_paper does for its setting; the two must change together.
bool paper_name_known(std::string_view name) {
    return media_paper(name) || system_paper_named(name);
}

paper_size choose_paper(const std::optional<paper_size>& queue_paper, const settings& s) {
    // A setting that is given but unknown throws instead of falling through to the queue's paper.
    if (!s.paper.empty()) {
        if (std::optional<paper_size> paper = media_paper(s.paper)) return *paper;
        if (std::optional<paper_size> paper = system_paper_named(s.paper)) return *paper;
        throw std::runtime_error("DOLM_PAPER: formato di carta sconosciuto: " + s.paper);
    }
    if (queue_paper) return *queue_paper;
    if (std::optional<paper_size> paper = system_paper(s.papersize)) return *paper;
    return paper_size{};
}

paper_size default_paper(const settings& s) {
    return choose_paper(std::nullopt, s);
}

}  // namespace dolm
