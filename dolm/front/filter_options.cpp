#include "dolm/front/filter_options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>

namespace dolm {

namespace {

constexpr double twips_per_point = 20;
constexpr double twips_per_inch = 1440;

[[noreturn]] void refuse(const job_option& option, const std::string& accepted) {
    throw job_option_error("valore non valido per " + option.name + ": " + option.value + " (" +
                           accepted + ")");
}

// A whole number of decimal digits from `low` to `high`, nothing else.
std::optional<std::uint32_t> whole_number(std::string_view text, std::uint32_t low,
                                          std::uint32_t high) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
    return value;
}

// digits[.digits] from `low` to `high`.
std::optional<double> decimal_number(std::string_view text, double low, double high) {
    double value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
    return value;
}

// COLSxROWS, each from `low` to `high`.
std::optional<std::array<std::uint32_t, 2>> grid_pair(std::string_view text, std::uint32_t low,
                                                      std::uint32_t high) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto cols = whole_number(text.substr(0, x), low, high);
    const auto rows = whole_number(text.substr(x + 1), low, high);
    if (!cols || !rows) return std::nullopt;
    return std::array<std::uint32_t, 2>{*cols, *rows};
}

struct number_up_grid {
    std::uint32_t cells;
    std::uint32_t long_side;  // cells along the long side of the sheet
    std::uint32_t short_side;
    bool turns_sheet;  // the grid's pages lie across the sheet: the sheet turns
};

constexpr std::array<number_up_grid, 6> number_up_grids{{
    {1, 1, 1, false},
    {2, 2, 1, true},
    {4, 2, 2, false},
    {6, 3, 2, true},
    {9, 3, 3, false},
    {16, 4, 4, false},
}};

// number-up-layout's values, in the order of dolm's fill numbers (lt, tl, rt, tr, lb, bl, rb,
// br): the first direction is the inner step, the second the outer one.
constexpr std::array<std::string_view, 8> layouts{"lrtb", "tblr", "rltb", "tbrl",
                                                  "lrbt", "btlr", "rlbt", "btrl"};

bool is_true(std::string_view value) {
    return value.empty() || value == "true" || value == "yes" || value == "on";
}

bool is_false(std::string_view value) {
    return value == "false" || value == "no" || value == "off";
}

orientation_type turned(orientation_type orientation) {
    return orientation == orientation_landscape ? orientation_portrait : orientation_landscape;
}

// The options as read, before the grid is settled: number-up and dolm-grid decide it only once
// all are known, and landscape wins over orientation-requested.
struct reading {
    job_settings settings;
    const number_up_grid* number_up = nullptr;
    std::optional<std::array<std::uint32_t, 2>> grid;
    bool landscape = false;
    bool sized = false;  // dolm-fit, cpi or lpi says how large characters and lines are
};

void read_number_up(const job_option& option, reading& r) {
    r.number_up = nullptr;
    for (const number_up_grid& g : number_up_grids)
        if (whole_number(option.value, g.cells, g.cells)) r.number_up = &g;
    if (r.number_up == nullptr) refuse(option, "1, 2, 4, 6, 9 o 16");
}

void read_grid(const job_option& option, reading& r) {
    r.grid = grid_pair(option.value, 1, 32);
    if (!r.grid) refuse(option, "COLONNExRIGHE, ciascuna da 1 a 32");
}

void read_layout(const job_option& option, reading& r) {
    std::size_t fill = 0;
    while (fill < layouts.size() && layouts[fill] != option.value) ++fill;
    if (fill == layouts.size()) refuse(option, "lrtb, lrbt, rltb, rlbt, tblr, tbrl, btlr o btrl");
    r.settings.layout.fill = static_cast<fill_type>(fill);
}

void read_orientation(const job_option& option, reading& r) {
    const auto code = whole_number(option.value, 3, 7);
    if (!code) refuse(option, "un numero da 3 a 7");
    // 5 and 6 (turned by 180 degrees) lay the page out as 4 and 3 do.
    r.settings.layout.orientation = *code == 4 || *code == 5   ? orientation_landscape
                                    : *code == 3 || *code == 6 ? orientation_portrait
                                                               : orientation_printer;
}

void read_landscape(const job_option& option, reading& r) {
    if (is_true(option.value)) {
        r.landscape = true;
    } else if (!is_false(option.value)) {
        refuse(option, "true o false");
    }
}

std::uint32_t margin_twips(const job_option& option) {
    const auto points = decimal_number(option.value, 0, 28800);
    if (!points) refuse(option, "punti, da 0 a 28800");
    return static_cast<std::uint32_t>(std::lround(*points * twips_per_point));
}

std::uint32_t per_inch_twips(const job_option& option, reading& r) {
    const auto per_inch = decimal_number(option.value, 1, 100);
    if (!per_inch) refuse(option, "un numero da 1 a 100");
    r.sized = true;
    return static_cast<std::uint32_t>(std::lround(twips_per_inch / *per_inch));
}

void read_fit(const job_option& option, reading& r) {
    r.sized = true;
    r.settings.fit_auto = option.value == "auto";
    if (r.settings.fit_auto) return;
    const auto fit = grid_pair(option.value, 0, 1000);
    if (!fit) refuse(option, "COLONNExRIGHE, ciascuna da 0 a 1000 (0: senza adattamento), o auto");
    r.settings.layout.fit_cols = (*fit)[0];
    r.settings.layout.fit_rows = (*fit)[1];
}

void read_lines(const job_option& option, reading& r) {
    const auto lines = whole_number(option.value, 0, 10000);
    if (!lines) refuse(option, "linee per pagina, da 0 a 10000; 0: solo form feed");
    r.settings.lines_per_page = *lines;
}

struct option_row {
    std::string_view name;
    void (*read)(const job_option&, reading&);
};

// The options dolm reads; any other dolm- option is refused, the others are not dolm's.
constexpr option_row option_rows[] = {
    {"number-up", read_number_up},
    {"dolm-grid", read_grid},
    {"number-up-layout", read_layout},
    {"orientation-requested", read_orientation},
    {"landscape", read_landscape},
    {"page-left",
     [](const job_option& o, reading& r) { r.settings.layout.margins.left = margin_twips(o); }},
    {"page-right",
     [](const job_option& o, reading& r) { r.settings.layout.margins.right = margin_twips(o); }},
    {"page-top",
     [](const job_option& o, reading& r) { r.settings.layout.margins.top = margin_twips(o); }},
    {"page-bottom",
     [](const job_option& o, reading& r) { r.settings.layout.margins.bottom = margin_twips(o); }},
    {"cpi",
     [](const job_option& o, reading& r) { r.settings.layout.char_width = per_inch_twips(o, r); }},
    {"lpi",
     [](const job_option& o, reading& r) { r.settings.layout.line_height = per_inch_twips(o, r); }},
    {"dolm-fit", read_fit},
    {"dolm-lines", read_lines},
    // The name is checked against the folder by background_file before printing.
    {"dolm-background",
     [](const job_option& o, reading& r) {
         r.settings.layout.bitmaps.assign(1, bitmap_type{o.value});
     }},
};

// The grid and the sheet's orientation, once every option is read.
void settle_grid(reading& r) {
    document_layout& layout = r.settings.layout;
    if (r.landscape) layout.orientation = orientation_landscape;
    r.settings.page_landscape = layout.orientation == orientation_landscape;
    if (r.grid) {
        layout.cols = (*r.grid)[0];
        layout.rows = (*r.grid)[1];
    } else if (r.number_up != nullptr) {
        // The grid's long side lies along the long side of the sheet; pages of the orientation
        // asked for that would lie across the sheet turn it instead.
        if (r.number_up->turns_sheet) layout.orientation = turned(layout.orientation);
        const bool sheet_landscape = layout.orientation == orientation_landscape;
        layout.cols = sheet_landscape ? r.number_up->long_side : r.number_up->short_side;
        layout.rows = sheet_landscape ? r.number_up->short_side : r.number_up->long_side;
        r.settings.fit_page = r.number_up->cells > 1 && !r.sized;
    }
}

}  // namespace

job_settings read_job_options(const std::vector<job_option>& options) {
    reading r;
    for (const job_option& option : options) {
        const option_row* row = nullptr;
        for (const option_row& candidate : option_rows)
            if (candidate.name == option.name) row = &candidate;
        if (row != nullptr) {
            row->read(option, r);
        } else if (option.name.starts_with("dolm-")) {
            throw job_option_error("opzione sconosciuta: " + option.name);
        }
    }
    settle_grid(r);
    return r.settings;
}

void fit_page_into_cells(job_settings& settings, const paper_size& paper) {
    if (!settings.fit_page) return;
    document_layout& layout = settings.layout;
    const double short_side = paper.width_pt * twips_per_point;
    const double long_side = paper.height_pt * twips_per_point;
    const double across = settings.page_landscape ? long_side : short_side;
    const double down = settings.page_landscape ? short_side : long_side;
    const margins_type& cm = layout.cell_margins;
    const double text_width = across - cm.left - cm.right;
    const double text_height = down - cm.top - cm.bottom;
    // A sheet too small for the cell margins keeps no fit; the layout's checks refuse it.
    if (text_width < layout.char_width || text_height < layout.line_height) return;
    layout.fit_cols = static_cast<std::uint32_t>(text_width / layout.char_width);
    layout.fit_rows = static_cast<std::uint32_t>(text_height / layout.line_height);
}

std::uint32_t read_job_copies(const std::string& text) {
    const auto copies = whole_number(text, 1, 9999);
    if (!copies) refuse(job_option{"copies", text}, "un numero da 1 a 9999");
    return *copies;
}

std::string background_file(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    const job_option option{"dolm-background", name};
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        refuse(option, "il nome di un file della cartella " + folder);
    const fs::path path = fs::path(folder) / name;
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        throw job_option_error("sfondo non trovato: " + path.string());
    return path.string();
}

}  // namespace dolm
