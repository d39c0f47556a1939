// The parameter records: what the command line fills and what travels to a back end.
// Lengths are in twips (1/1440 inch). The field order is also the order on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dolm {

enum orientation_type : std::int32_t {
    orientation_printer = 0,  // leave the printer's own setting
    orientation_portrait = 1,
    orientation_landscape = 2,
};

// Order in which the cells of a sheet are filled: the first letter names the side the inner
// step starts from, the second the side the outer step starts from.
enum fill_type : std::int32_t {
    fill_lt = 0,
    fill_tl = 1,
    fill_rt = 2,
    fill_tr = 3,
    fill_lb = 4,
    fill_bl = 5,
    fill_rb = 6,
    fill_br = 7,
};

struct margins_type {
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    std::uint32_t left = 0;
    bool operator==(const margins_type&) const = default;
};

// One background image, drawn into every cell before its text.
struct bitmap_type {
    std::string file;       // as written on the command line, on the machine it was typed on
    std::int32_t left = 0;  // position from the top-left corner of the cell's text area
    std::int32_t top = 0;
    std::uint32_t width = 0;   // 0 = the image's own width
    std::uint32_t height = 0;  // 0 = the image's own height
    bool operator==(const bitmap_type&) const = default;
};

struct document_layout {
    orientation_type orientation = orientation_printer;
    margins_type margins;             // page margins
    std::uint32_t char_width = 144;   // one character at 10 characters per inch
    std::uint32_t line_height = 240;  // distance between baselines
    std::uint32_t cols = 1;           // cells across the sheet
    std::uint32_t rows = 1;           // cells down the sheet
    fill_type fill = fill_lt;
    margins_type cell_margins{360, 360, 360, 360};
    std::uint32_t fit_cols = 0;  // characters at 10 cpi that must fit across a cell; 0 = no fit
    std::uint32_t fit_rows = 0;  // lines that must fit down a cell; 0 = no fit
    std::vector<bitmap_type> bitmaps;
    bool operator==(const document_layout&) const = default;
};

struct print_parms {
    std::string printer;  // empty = the default printer
    std::uint32_t lines_per_page = 66;
    std::uint32_t copies = 1;
    document_layout layout;
    bool operator==(const print_parms&) const = default;
};

struct print_raw_parms {
    std::string printer;  // empty = the default printer
    bool crlf = false;
    std::uint32_t copies = 1;
    bool operator==(const print_raw_parms&) const = default;
};

// One exchange about a background image between a print server and its client.
struct bitmap_parms {
    std::string file;  // the name as in bitmap_type
    std::string id;    // identifies the file's present content; filled in by the client
    bool operator==(const bitmap_parms&) const = default;
};

// What the command line says.
struct command_args {
    document_layout layout;
    std::string host;
    std::string port;
    std::string input_file;  // empty = standard input
    std::string target;      // printer (-prn, -raw) or output file (-xml)
    std::string help_topic;
    std::uint32_t copies = 1;
    std::uint32_t lines_per_page = 66;
    bool crlf = false;
    bool remote = false;
    // "-fit auto": the fit is the document's own measure, taken before printing (the layout
    // then carries it as numbers).
    bool fit_auto = false;
};

}  // namespace dolm
