// The fonts of the PDF device: TrueType faces read with HarfBuzz, the glyph each byte draws in
// each style, the glyphs a document used, and their embedding as subsets (hb-subset) with a
// ToUnicode map, so that text copies and searches as the characters it shows.
//
// A style (regular, bold, italic, bold italic) holds a list of faces: the family's own face
// first, then fallbacks for characters it lacks. Every byte advances by the first face's
// advance; a glyph from another face is drawn scaled horizontally to that advance.
//
// Two more styles, graphics and bold graphics, draw box-drawing pieces, blocks and shades from
// DejaVu Sans Mono (Liberation Mono where it is missing): a font of such a style is sized to a
// character cell (its ascent and descent fill the line), so that frames join.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dolm/base/code_page.h"

struct hb_blob_t;
struct hb_face_t;
struct hb_font_t;

namespace dolm::pdf {

class pdf_file;
class font_set_loader;
class deflater;

// The character each byte value stands for; 0: the byte draws nothing and advances like a
// blank.
using byte_table = std::array<char32_t, 256>;

// The characters of a code page as drawn: controls, DEL and bytes the page leaves undefined
// draw nothing.
byte_table drawn_characters(const code_page& page);

// One TrueType face, loaded for the process; read-only once loaded, so threads share it.
struct face {
    face() = default;
    face(const face&) = delete;
    face& operator=(const face&) = delete;
    ~face();

    std::string postscript_name;  // "LiberationMono-Bold"
    hb_blob_t* blob = nullptr;
    hb_face_t* hb = nullptr;
    hb_font_t* font = nullptr;  // at the face's own units per em
    unsigned units_per_em = 1000;
    unsigned glyph_count = 0;
    double blank_advance = 0.6;          // per em
    double written_blank = 0.6;          // per em, as the font's widths in the file give it
    double ascent = 0.8, descent = 0.2;  // per em, both positive
    std::array<int, 4> bbox{};           // font units
    int cap_height = 0;
    double italic_angle = 0;
    bool italic = false;

    // The glyph of `c`, 0 when the face has none. Its advance in units per em.
    unsigned glyph(char32_t c) const;
    double advance(unsigned glyph) const;
};

// How one byte is drawn in one style.
struct byte_glyph {
    std::uint16_t glyph = 0;  // in `face`
    std::uint8_t face = 0;    // index into font_set::faces()
    bool drawn = false;       // false: advances without leaving a mark
    double advance = 0;       // per em of the style's first face
};

// The faces of the four styles and, per style, the glyph of every byte.
class font_set {
  public:
    static constexpr int style_count = 6;
    // The graphics styles: graphics_style, and graphics_style + 1 for bold.
    static constexpr int graphics_style = 4;

    // Liberation Mono's four faces from Debian's fonts-liberation and DejaVu Sans Mono's two
    // from fonts-dejavu-core, with the characters of `page`. Loaded once per page for the
    // process; null when a Liberation Mono face file is missing.
    static const font_set* liberation_mono(const code_page& page = dolm::windows_1252());

    // Style index: 1 bold, 2 italic, 3 both; 4 graphics, 5 bold graphics.
    const std::array<byte_glyph, 256>& bytes(int style) const { return bytes_[style]; }
    // Per byte, the byte as it stands in a PDF string (escaped): up to 4 characters, then
    // their count. Fonts take one byte per character and map it to the glyph.
    const std::array<std::array<char, 5>, 256>& codes(int style) const { return codes_[style]; }
    const face& primary(int style) const { return *faces_[primary_[style]]; }
    // Whether every byte of the style draws a glyph whose width, as the file gives it, is the
    // blank of its face: a run then advances, in a reader, by its length in blanks.
    bool blank_widths(int style) const { return blank_widths_[style]; }
    // Whether every byte of the style is drawn with one face.
    bool single_face(int style) const { return single_face_[style]; }
    const std::vector<std::unique_ptr<face>>& faces() const { return faces_; }
    const byte_table& table() const { return table_; }

  private:
    friend class font_set_loader;
    std::vector<std::unique_ptr<face>> faces_;
    std::array<std::uint8_t, style_count> primary_{};
    std::array<std::vector<std::uint8_t>, style_count> fallbacks_;
    std::array<std::array<byte_glyph, 256>, style_count> bytes_{};
    std::array<bool, style_count> blank_widths_{};
    std::array<bool, style_count> single_face_{};
    std::array<std::array<std::array<char, 5>, 256>, style_count> codes_{};
    byte_table table_{};
};

// The glyphs one document used, per face, and the characters they stand for.
class font_usage {
  public:
    explicit font_usage(const font_set& fonts);

    // Byte `b`, drawn with glyph `g`, was used in the document.
    void mark(const byte_glyph& g, unsigned char b) {
        std::vector<std::uint8_t>& used = used_[g.face];
        if (used.empty()) used.assign(fonts_.faces()[g.face]->glyph_count + 1, 0);
        used[g.glyph] = 1;
        bytes_[g.face][b] = true;
    }
    bool used(int face) const { return !used_[static_cast<std::size_t>(face)].empty(); }

    // Writes the font objects of every face used; returns its object number per face (0 for
    // faces not used). Raises std::runtime_error when a face cannot be subset.
    std::vector<int> write(pdf_file& file, deflater& compress) const;

  private:
    const font_set& fonts_;
    std::vector<std::vector<std::uint8_t>> used_;  // per face: per glyph, 0 unused
    std::vector<std::array<bool, 256>> bytes_;     // per face: the bytes drawn with it
};

}  // namespace dolm::pdf
