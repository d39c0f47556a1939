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
//
// UTF-8 documents (code page 65001) name characters beyond one byte. Their set adds a fallback
// face for the scripts neither face has (Droid Sans Fallback, CJK at least), drawn scaled to the
// cell as the graphics face is: its ascent and descent fill the cell's height, and an ideograph's
// advance two cells. A character no face has draws the fallback's missing-glyph box. ASCII keeps
// one-byte codes; every other character a document uses gets a code of its own, two bytes (three
// past 16384 in one face), in the order of first use.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// An advance (per em) as the font's widths in the file give it: whole thousandths, the only
// widths readers take. The device's pen tracking relies on exactly this rounding.
inline double written_thousandths(double advance) {
    return std::round(advance * 1000);
}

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
    bool fixed_pitch = true;      // a monospace face (the fallback is not)
    hb_blob_t* blob = nullptr;
    hb_face_t* hb = nullptr;
    hb_font_t* font = nullptr;  // at the face's own units per em
    unsigned units_per_em = 1000;
    unsigned glyph_count = 0;
    double blank_advance = 0.6;          // per em
    double cell_advance = 0.6;           // per em: one cell (the fallback: half an ideograph)
    double written_blank = 0.6;          // per em, as the font's widths in the file give it
    double ascent = 0.8, descent = 0.2;  // per em, both positive
    std::array<int, 4> bbox{};           // font units
    // The outline of glyph 0, the missing-glyph box, as PDF path operators in font units (the
    // fallback face only): readers draw nothing for glyph 0, so the device draws this.
    std::string missing_path;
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

// How one character is drawn in one style (UTF-8).
struct char_glyph {
    std::uint16_t glyph = 0;
    std::uint8_t face = 0;
    bool drawn = false;    // false: advances without leaving a mark
    bool missing = false;  // no face has it: the missing-glyph box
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
    // The glyph of character `c` in `style`: the bytes' own below 0x80; else the style's face,
    // its fallbacks, then the fallback face; else the fallback face's missing glyph. Controls
    // and characters of no width that no face has draw nothing.
    char_glyph character(int style, char32_t c) const;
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
    int fallback_ = -1;  // the face for what the others lack (UTF-8 sets), -1: none
    std::array<std::array<std::array<char, 5>, 256>, style_count> codes_{};
    byte_table table_{};
};

// The glyphs one document used, per face, and the characters they stand for.
class font_usage {
  public:
    // `utf8`: characters beyond ASCII get codes of several bytes (code()).
    font_usage(const font_set& fonts, bool utf8 = false);

    // Byte `b`, drawn with glyph `g`, was used in the document.
    void mark(const byte_glyph& g, unsigned char b) {
        mark_glyph(g.face, g.glyph);
        bytes_[g.face][b] = true;
    }
    bool used(int face) const { return !used_[static_cast<std::size_t>(face)].empty(); }

    // The code of character `c` drawn with `g` (beyond ASCII, or from another face than the
    // byte's), given at its first use: its
    // bytes as they stand in a PDF string (escaped), appended to `out`. A glyph first drawn for
    // a character of no width (`zero_width`: a combining mark) is written with no advance, so
    // readers see the mark on its base; returns whether the glyph has none.
    bool put_code(std::string& out, const char_glyph& g, char32_t c, bool zero_width);

    // Writes the font objects of every face used; returns its object number per face (0 for
    // faces not used). Raises std::runtime_error when a face cannot be subset.
    std::vector<int> write(pdf_file& file, deflater& compress) const;

  private:
    // A character beyond ASCII as one face draws it: its code, CID (its glyph, but for the
    // missing-glyph box) and character.
    struct coded_character {
        std::uint32_t code;
        std::uint32_t cid;
        char32_t c;
    };
    void mark_glyph(std::size_t face, unsigned glyph);

    const font_set& fonts_;
    bool utf8_;
    // Per face: per glyph, 0 unused; one more entry for the missing-glyph box's CID.
    std::vector<std::vector<std::uint8_t>> used_;
    std::vector<std::array<bool, 256>> bytes_;         // per face: the bytes drawn with it
    std::vector<std::vector<coded_character>> coded_;  // per face, in the order of first use
    // The code of each character per face: (face << 21 | c) to its index in coded_.
    std::unordered_map<std::uint32_t, std::uint32_t> codes_;
    // The glyphs written with no advance: (face << 24 | CID).
    std::unordered_set<std::uint32_t> zero_width_;
};

}  // namespace dolm::pdf
