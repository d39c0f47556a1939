/*
 * Draws a document's pages into a grid of cells on printer sheets, working in twips. The
 * constructor turns the printer's resolution and the layout into cell and character sizes and
 * refuses layouts that leave no room. begin_document places the position on the last cell, so
 * begin_page can simply advance one cell and open a new sheet when the grid wraps; it then moves
 * the origin to that cell and draws the bitmaps under the text. begin_line and print_text move the
 * pen, y_ and x_, while measure_ follows the same calls so that cut_text_warning can tell
 * afterwards what did not fit.
 */
#include "dolm/render/gdi_printer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>

#include "dolm/platform/bmp_header.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/image_header.h"

namespace dolm {

namespace {

constexpr std::int32_t twips_per_inch = 1440;
constexpr std::int32_t twips_per_metre = 56693;  // 1440 / 0.0254, rounded

[[noreturn]] void fail(device& dc, const char* call) {
    std::string text = dc.last_error_text();
    throw windows_error(call, dc.last_error(), text.c_str());
}

// Steps of one fill order: which index the inner step moves and the direction of each step.
struct fill_steps {
    bool inner_is_col;
    std::int32_t inner;
    std::int32_t outer;
};

// Indexed by layout_.fill, so the rows must stay in the order of that enumeration, and
// begin_document's starting cells must match the directions here.
constexpr fill_steps fill_table[8] = {
    {true, +1, +1},   // lt
    {false, +1, +1},  // tl
    {true, -1, +1},   // rt
    {false, +1, -1},  // tr
    {true, +1, -1},   // lb
    {false, -1, +1},  // bl
    {true, -1, -1},   // rb
    {false, -1, -1},  // br
};

// Moves `index` one step within [0, count); true when it wrapped around.
bool step(std::int32_t& index, std::int32_t direction, std::int32_t count) {
    index += direction;
    if (index >= count) {
        index = 0;
        return true;
    }
    if (index < 0) {
        index = count - 1;
        return true;
    }
    return false;
}

std::int32_t clamp32(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

[[noreturn]] void refuse_layout(const char* why) {
    throw std::runtime_error(std::string("layout non valido: ") + why);
}

// The selected font of one run: created and selected by the constructor, deselected and
// deleted by the destructor (also when selecting failed).
class selected_font {
  public:
    selected_font(device& dc, const font_desc& desc) : dc_(dc) {
        font_ = dc_.create_font(desc);
        if (font_ == 0) fail(dc_, "CreateFontIndirect");
        previous_ = dc_.select_object(font_);
        if (previous_ == 0) {
            // The destructor does not run when a constructor throws, so the font is deleted here;
            // the error is captured first because deleting could replace it.
            std::string text = dc_.last_error_text();
            windows_error error("SelectObject", dc_.last_error(), text.c_str());
            dc_.delete_object(font_);
            throw error;
        }
    }
    ~selected_font() {
        dc_.select_object(previous_);
        dc_.delete_object(font_);
    }
    selected_font(const selected_font&) = delete;
    selected_font& operator=(const selected_font&) = delete;

  private:
    device& dc_;
    gdi_object font_ = 0;
    gdi_object previous_ = 0;
};

struct close_file {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class owned_object {
  public:
    owned_object(device& dc, gdi_object object) : dc_(dc), object_(object) {}
    ~owned_object() { dc_.delete_object(object_); }
    owned_object(const owned_object&) = delete;
    owned_object& operator=(const owned_object&) = delete;

  private:
    device& dc_;
    gdi_object object_;
};

// Puts the previous object back at the end of the scope. Declare it after the device and the
// object it guards, so that it is destroyed before them.
class selection {
  public:
    selection(device& dc, gdi_object previous) : dc_(dc), previous_(previous) {}
    ~selection() { dc_.select_object(previous_); }
    selection(const selection&) = delete;
    selection& operator=(const selection&) = delete;

  private:
    device& dc_;
    gdi_object previous_;
};

// Reads exactly `size` bytes; a short count or an error raises "ReadFile".
void read_exactly(std::FILE* file, unsigned char* target, std::size_t size) {
    errno = 0;
    if (std::fread(target, 1, size, file) != size) {
        int code = std::ferror(file) && errno != 0 ? errno : ENODATA;
        throw windows_error("ReadFile", static_cast<std::uint32_t>(code));
    }
}

// The size and density of the image file `path`, from its headers: a BMP's 14 + 40 bytes (a
// file shorter than that fails "ReadFile"), or a PNG's or JPEG's headers up to its image data.
// A file no loader accepts is refused as the system would refuse its load ("LoadImage").
image_header read_image_size(const std::string& path) {
    errno = 0;
    std::unique_ptr<std::FILE, close_file> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw windows_error("CreateFile", static_cast<std::uint32_t>(errno));
    unsigned char start[bmp_file_header_size + bmp_info_header_size];
    read_exactly(file.get(), start, 8);
    image_header header;
    std::string why;
    if (sniff_image(start, 8) == image_format::bmp) {
        read_exactly(file.get(), start + 8, sizeof start - 8);
        bmp_header bmp;
        if (!parse_bmp_header(start, sizeof start, bmp, why))
            throw windows_error("LoadImage", EINVAL, why.c_str());
        // Rows stored top-down give a negative height; the image's size is its magnitude.
        return {image_format::bmp, bmp.width < 0 ? 0 : bmp.width, bmp.height,
                bmp.x_pixels_per_metre, bmp.y_pixels_per_metre};
    }
    std::size_t given = 0;
    // The first 8 bytes are already read, so the reader hands those out first and then goes on
    // with the file: a first request for 12 bytes gets 8 from `start` and 4 from the file.
    const image_reader read = [&](unsigned char* into, std::size_t size) {
        while (size > 0 && given < 8) *into++ = start[given++], --size;
        return size == 0 || std::fread(into, 1, size, file.get()) == size;
    };
    bool short_file = false;
    if (!read_image_header(read, header, why, short_file)) {
        if (short_file) {
            const int code = std::ferror(file.get()) && errno != 0 ? errno : ENODATA;
            throw windows_error("ReadFile", static_cast<std::uint32_t>(code));
        }
        throw windows_error("LoadImage", EINVAL, why.c_str());
    }
    return header;
}

}  // namespace

gdi_printer::gdi_printer(device& printer_dc, client& c, const document_layout& page_layout)
    : dc_(printer_dc), client_(c), layout_(page_layout) {
    // Printable size in twips: 4800 dots at 600 per inch give 4800 * 1440 / 600 = 11520.
    page_width_ =
        mul_div(dc_.caps(device_cap::horzres), twips_per_inch, dc_.caps(device_cap::logpixelsx));
    page_height_ =
        mul_div(dc_.caps(device_cap::vertres), twips_per_inch, dc_.caps(device_cap::logpixelsy));
    if (page_width_ <= 0 || page_height_ <= 0)
        throw std::runtime_error("la stampante non ha un'area stampabile");
    if (layout_.cols == 0 || layout_.rows == 0)
        refuse_layout("servono almeno una colonna e una riga");
    // Through unsigned, a negative value is refused as well. advance_cell later indexes fill_table
    // with this value without a further check.
    if (static_cast<std::uint32_t>(layout_.fill) > 7)
        refuse_layout("ordine di riempimento sconosciuto");

    const margins_type& m = layout_.margins;
    const margins_type& cm = layout_.cell_margins;
    // Worked in 64 bits so that large margins do not wrap. With 11520 twips, margins of 720 on
    // each side and 2 columns, `across` is 10080 and a cell is 5040 wide; what the division leaves
    // over stays unused at the far edge.
    std::int64_t across = std::int64_t{page_width_} - m.left - m.right;
    std::int64_t down = std::int64_t{page_height_} - m.top - m.bottom;
    if (across / layout_.cols <= 0 || down / layout_.rows <= 0)
        refuse_layout("i margini della pagina non lasciano spazio alle celle");
    cell_width_ = static_cast<std::int32_t>(across / layout_.cols);
    cell_height_ = static_cast<std::int32_t>(down / layout_.rows);
    std::int64_t text_width = std::int64_t{cell_width_} - cm.left - cm.right;
    std::int64_t text_height = std::int64_t{cell_height_} - cm.top - cm.bottom;
    if (text_width <= 0 || text_height <= 0)
        refuse_layout("i margini della cella non lasciano spazio al testo");
    text_width_ = clamp32(text_width);
    text_height_ = clamp32(text_height);

    // A fit divides the text area and rounds down, so the columns asked for stay within it: 4840
    // twips for 80 columns give 60 each. A fit of 0 means the layout's own size is taken.
    cell_char_width_ = layout_.fit_cols != 0
                           ? static_cast<std::int32_t>(text_width / layout_.fit_cols)
                           : clamp32(layout_.char_width);
    cell_line_height_ = layout_.fit_rows != 0
                            ? static_cast<std::int32_t>(text_height / layout_.fit_rows)
                            : clamp32(layout_.line_height);
    if ((layout_.fit_cols != 0 && cell_char_width_ == 0) ||
        (layout_.fit_rows != 0 && cell_line_height_ == 0))
        refuse_layout("l'adattamento non lascia spazio ai caratteri");

    // Settles once, for each byte, whether its character fills a cell, so that drawing needs no
    // lookup by character. page_has_cells_ lets draw_text skip the search on pages without such
    // characters; UTF-8 can hold them, so it counts as having them.
    const code_page& page = dc_.text_page();
    for (int b = 0; b < 256; ++b) {
        fills_cell_byte_[b] = fills_cell(page.characters[b]);
        page_has_cells_ = page_has_cells_ || fills_cell_byte_[b];
    }
    utf8_ = page.utf8;
    page_has_cells_ = page_has_cells_ || utf8_;
}

void gdi_printer::begin_document() {
    // Starts on the cell just before the first in fill order, so the first advance wraps both
    // indexes and opens a sheet. With fill_lt, 2 columns and 3 rows it starts at column 1, row 2
    // and moves to 0, 0.
    switch (layout_.fill) {
        case fill_lt:
        case fill_tl:
            cell_col_ = static_cast<std::int32_t>(layout_.cols) - 1;
            cell_row_ = static_cast<std::int32_t>(layout_.rows) - 1;
            break;
        case fill_rt:
        case fill_tr:
            cell_col_ = 0;
            cell_row_ = static_cast<std::int32_t>(layout_.rows) - 1;
            break;
        case fill_lb:
        case fill_bl:
            cell_col_ = static_cast<std::int32_t>(layout_.cols) - 1;
            cell_row_ = 0;
            break;
        case fill_rb:
        case fill_br:
            cell_col_ = 0;
            cell_row_ = 0;
            break;
    }
    if (dc_.start_doc("dolm") <= 0) fail(dc_, "StartDoc");
    sheet_open_ = false;
}

void gdi_printer::advance_cell() {
    const fill_steps& s = fill_table[layout_.fill];
    std::int32_t cols = static_cast<std::int32_t>(layout_.cols);
    std::int32_t rows = static_cast<std::int32_t>(layout_.rows);
    std::int32_t& inner = s.inner_is_col ? cell_col_ : cell_row_;
    std::int32_t& outer = s.inner_is_col ? cell_row_ : cell_col_;
    // The outer index moves only when the inner one wraps, and a sheet starts only when both do.
    // With fill_lt on 2 by 2 cells, pages go to column and row (0,0), (1,0), (0,1), (1,1), and the
    // fifth opens a new sheet.
    if (!step(inner, s.inner, s.inner_is_col ? cols : rows)) return;
    if (!step(outer, s.outer, s.inner_is_col ? rows : cols)) return;
    start_sheet();
}

void gdi_printer::start_sheet() {
    if (sheet_open_) {
        dc_.end_page();
        sheet_open_ = false;
    }
    if (dc_.start_page() <= 0) fail(dc_, "StartPage");
    sheet_open_ = true;
    // One logical unit becomes one twip, as page_width_ units span the printable dots. The mode
    // comes first because GDI ignores extents set in a fixed mapping mode.
    dc_.set_map_mode(map_mode::anisotropic);
    dc_.set_window_ext(page_width_, page_height_);
    dc_.set_viewport_ext(dc_.caps(device_cap::horzres), dc_.caps(device_cap::vertres));
}

void gdi_printer::begin_page(unsigned page) {
    measure_.begin_page(page);
    // A page for a client that has gone, or on a server that stops, is not drawn: the job ends
    // here, cancelled.
    if (client_.cancelled()) throw cancelled_error();
    advance_cell();
    const margins_type& m = layout_.margins;
    const margins_type& cm = layout_.cell_margins;
    std::int64_t x0 = std::int64_t{m.left} + std::int64_t{cell_col_} * cell_width_ + cm.left;
    std::int64_t y0 = std::int64_t{m.top} + std::int64_t{cell_row_} * cell_height_ + cm.top;
    // The negated origin puts logical (0, 0) at the text corner of this cell: with left margins of
    // 720 and 100 and cells 5040 wide, column 1 starts at 5860. Text and bitmap positions count
    // from that corner.
    dc_.set_window_org(clamp32(-x0), clamp32(-y0));
    x_ = 0;
    y_ = 0;
    for (const bitmap_type& bitmap : layout_.bitmaps) draw_bitmap(bitmap);
}

void gdi_printer::begin_line(unsigned line) {
    measure_.begin_line(line);
    x_ = 0;
    // y_ is the baseline and moves before anything is drawn, so the first line stands one line
    // height below the text corner and not above it.
    y_ = clamp32(std::int64_t{y_} + cell_line_height_);
}

void gdi_printer::end_line() {}

void gdi_printer::end_page() {}

void gdi_printer::end_document() {
    if (sheet_open_) {
        dc_.end_page();
        sheet_open_ = false;
    }
    dc_.end_doc();
    missing_glyph_ = dc_.take_missing_glyph();
}

std::string gdi_printer::missing_glyph_warning() const {
    if (missing_glyph_ == 0) return {};
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(missing_glyph_));
    return std::string("nessun font ha il carattere ") + code + ", stampato come riquadro";
}

void gdi_printer::print_text(std::string_view text, const text_style& style) {
    const std::int32_t from = x_;
    draw_text(text, style);
    measure_.print_text(text, style);
    // Where what the run shows ends (blanks at its end show nothing unless underlined): the
    // faces are fixed-pitch, so every cell of the run advanced the same.
    std::size_t shown = text.size();
    if (!style.underline) {
        while (shown > 0 && text[shown - 1] == ' ') --shown;
    }
    const code_page& page = dc_.text_page();
    const auto all = static_cast<std::int64_t>(document_measure::cells(text, page));
    // Takes the shown share of the run's advance: 4 cells from 100 to 340 with 2 shown end at 100
    // + 240 * 2 / 4 = 220. The test on `all` avoids a division by zero when the text takes no
    // cells.
    if (shown > 0 && all > 0) {
        const auto part =
            static_cast<std::int64_t>(document_measure::cells(text.substr(0, shown), page));
        widest_shown_ = std::max(widest_shown_, from + (std::int64_t{x_} - from) * part / all);
    }
}

std::string gdi_printer::cut_text_warning() const {
    // The width compared is what the fonts really advanced, in twips; the depth is the last line
    // that shows anything times the line height. Text that exactly reaches the edge is not
    // reported.
    const std::int64_t deepest = std::int64_t{measure_.longest_page()} * cell_line_height_;
    if (widest_shown_ <= text_width_ && deepest <= text_height_) return {};
    const auto holds = [](std::int32_t room, std::int32_t step) {
        return std::to_string(step > 0 ? room / step : 0);
    };
    return "testo fuori dalla cella: la riga più larga ha " +
           std::to_string(measure_.widest_columns()) +
           " colonne (a 10 CPI) e la pagina più lunga " + std::to_string(measure_.longest_page()) +
           " righe, ma la cella ne contiene " + holds(text_width_, cell_char_width_) + " x " +
           holds(text_height_, cell_line_height_) + "; con -fit " +
           std::to_string(measure_.widest_columns()) + ":" +
           std::to_string(measure_.longest_page()) + " (o -fit auto) entra tutto";
}

void gdi_printer::draw_text(std::string_view text, const text_style& style) {
    std::int32_t cpi = style.cpi > 0 ? style.cpi : 10;
    font_desc desc;
    // Negative, because GDI then takes it as the height of the characters without internal
    // leading. It is three quarters of the line: 240 twips give -180, that is 9 points on a
    // 12-point line.
    desc.height = -mul_div(180, cell_line_height_, 240);
    // The cell's character width stands for 10 cpi and shrinks with the pitch: 144 twips at 17 cpi
    // give 84.
    desc.width = clamp32(std::int64_t{cell_char_width_} * 10 / cpi);
    desc.weight = style.bold ? 700 : 400;
    desc.italic = style.italic;
    desc.underline = style.underline;
    desc.pitch_and_family = font_family::fixed_pitch | font_family::modern;
    if (!page_has_cells_ || !has_cell_bytes(text)) {
        draw_run(desc, text.data(), text.size());
        return;
    }
    // Box-drawing pieces, blocks and shades fill their cells: the graphics face at the line's
    // full height, one character wide, on the same baseline. The other bytes keep the text face.
    font_desc cells = desc;
    cells.graphics = true;
    cells.italic = false;
    cells.height = cell_line_height_;
    std::size_t from = 0;
    // Cuts the text into the longest stretches of one kind. In UTF-8, "a", E2 94 80, "b" becomes
    // runs of 1, 3 and 1 bytes. Ordinary text advances by single bytes, which splits no character,
    // since a continuation byte is never 0xE2.
    while (from < text.size()) {
        const bool in_cells = cell_size(text, from) != 0;
        std::size_t to = from;
        while (to < text.size()) {
            const std::size_t size = cell_size(text, to);
            if ((size != 0) != in_cells) break;
            to += in_cells ? size : 1;
        }
        draw_run(in_cells ? cells : desc, text.data() + from, to - from);
        from = to;
    }
}

std::size_t gdi_printer::cell_size(std::string_view text, std::size_t at) const {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (!utf8_) return fills_cell_byte_[byte(at)] ? 1 : 0;
    // U+2500 to U+259F: E2 94 80 to E2 96 9F.
    if (byte(at) != 0xE2 || text.size() - at < 3) return 0;
    const unsigned second = byte(at + 1), third = byte(at + 2);
    // The last byte stops at 9F under 96, so U+25A0 (E2 96 A0) stays with the text face.
    const bool cell = second >= 0x94 && second <= 0x96 && third >= 0x80 &&
                      third <= (second == 0x96 ? 0x9F : 0xBF);
    return cell ? 3 : 0;
}

bool gdi_printer::has_cell_bytes(std::string_view text) const {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (cell_size(text, i) != 0) return true;
    return false;
}

void gdi_printer::draw_run(const font_desc& desc, const char* bytes, std::size_t size) {
    // The font must stay selected until text_extent has measured the run, since the advance of x_
    // depends on it.
    selected_font font(dc_, desc);
    dc_.set_bk_mode(bk_mode::transparent);
    dc_.set_text_align(text_align::baseline);
    dc_.text_out(x_, y_, bytes, size);
    x_ = clamp32(std::int64_t{x_} + dc_.text_extent(bytes, size).cx);
}

void gdi_printer::draw_bitmap(const bitmap_type& bitmap) {
    // A print server fetches the file here; a failure of that transfer is the connection's.
    const std::string path = client_.resolve_bitmap(bitmap.file);
    try {
        draw_bitmap_file(bitmap, path);
    } catch (windows_error& error) {
        // The image as the user named it, not the local copy a print server reads.
        error.about(bitmap.file);
        throw;
    }
}

void gdi_printer::draw_bitmap_file(const bitmap_type& bitmap, const std::string& path) {
    const image_header header = read_image_size(path);
    const std::int32_t pixel_width = header.width;
    const std::int32_t pixel_height = header.height;
    // A missing density falls back to the default for that axis alone. At 11811 pixels per metre,
    // 300 pixels give 300 * 56693 / 11811 = 1440 twips, one inch.
    const std::int32_t x_ppm =
        header.x_pixels_per_metre > 0 ? header.x_pixels_per_metre : bmp_default_pixels_per_metre;
    const std::int32_t y_ppm =
        header.y_pixels_per_metre > 0 ? header.y_pixels_per_metre : bmp_default_pixels_per_metre;
    // An image smaller than a twip still covers one.
    std::int32_t w_nat = std::max(mul_div(pixel_width, twips_per_metre, x_ppm), 1);
    std::int32_t h_nat = std::max(mul_div(pixel_height, twips_per_metre, y_ppm), 1);

    gdi_object image = dc_.load_bitmap(path);
    if (image == 0) fail(dc_, "LoadImage");
    // With the owners declared in this order, the selection is undone first, then the memory
    // device goes, and the image is deleted last, when nothing has it selected.
    owned_object image_owner(dc_, image);
    std::unique_ptr<device> memory = dc_.create_compatible_dc();
    if (!memory) fail(dc_, "CreateCompatibleDC");
    gdi_object previous = memory->select_object(image);
    if (previous == 0) fail(*memory, "SelectObject");
    selection restore(*memory, previous);
    memory->set_map_mode(map_mode::anisotropic);
    // Gives the image's pixels the same twip scale as the page, so the copies below name the whole
    // source as w_nat by h_nat.
    memory->set_window_ext(w_nat, h_nat);
    memory->set_viewport_ext(pixel_width, pixel_height);

    if (bitmap.width == 0 && bitmap.height == 0) {
        if (!dc_.bit_blt(bitmap.left, bitmap.top, w_nat, h_nat, *memory, 0, 0)) fail(dc_, "BitBlt");
        return;
    }
    // A size left at 0 follows from the other in the proportions of the natural size, which also
    // respects pixels that are not square: a 1440 by 720 image with height 360 becomes 720 wide.
    std::int32_t width =
        bitmap.width != 0 ? clamp32(bitmap.width) : mul_div(w_nat, clamp32(bitmap.height), h_nat);
    std::int32_t height =
        bitmap.height != 0 ? clamp32(bitmap.height) : mul_div(h_nat, clamp32(bitmap.width), w_nat);
    if (!dc_.stretch_blt(bitmap.left, bitmap.top, width, height, *memory, 0, 0, w_nat, h_nat))
        fail(dc_, "StretchBlt");
}

}  // namespace dolm
