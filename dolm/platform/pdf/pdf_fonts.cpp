#include "dolm/platform/pdf/pdf_fonts.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "dolm/base/utf8.h"
#include "dolm/platform/pdf/pdf_file.h"

namespace dolm::pdf {

namespace {

std::int16_t be16(const char* p) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(p[0]) << 8 |
                                     static_cast<unsigned char>(p[1]));
}

std::unique_ptr<face> load_face(const std::string& path) {
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (blob == nullptr) return nullptr;
    auto f = std::make_unique<face>();
    f->blob = blob;
    f->hb = hb_face_create(blob, 0);
    f->font = hb_font_create(f->hb);
    f->units_per_em = hb_face_get_upem(f->hb);
    f->glyph_count = hb_face_get_glyph_count(f->hb);
    if (f->glyph_count == 0 || f->units_per_em == 0) return nullptr;
    char name[128];
    unsigned size = sizeof name;
    if (hb_ot_name_get_utf8(f->hb, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size,
                            name) > 0)
        f->postscript_name = name;
    // A PDF name holds no blanks or delimiters; keep what is safe.
    std::string clean;
    for (char c : f->postscript_name)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_')
            clean += c;
    f->postscript_name = clean.empty() ? "Font" : clean;
    const double em = f->units_per_em;
    const unsigned blank = f->glyph(U' ');
    if (blank != 0 && f->advance(blank) > 0) f->blank_advance = f->advance(blank);
    f->cell_advance = f->blank_advance;
    // Widths are written in whole thousandths of the em (readers take only integers there).
    f->written_blank = written_thousandths(f->blank_advance) / 1000;
    hb_font_extents_t extents{};
    if (hb_font_get_h_extents(f->font, &extents) && extents.ascender > 0) {
        f->ascent = extents.ascender / em;
        f->descent = -extents.descender / em;
    }
    hb_position_t cap = 0;
    f->cap_height = hb_ot_metrics_get_position(f->font, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap)
                        ? cap
                        : static_cast<int>(f->ascent * em);
    hb_blob_t* head = hb_face_reference_table(f->hb, HB_TAG('h', 'e', 'a', 'd'));
    unsigned length = 0;
    const char* data = hb_blob_get_data(head, &length);
    if (length >= 44)
        for (int i = 0; i < 4; ++i) f->bbox[i] = be16(data + 36 + 2 * i);
    hb_blob_destroy(head);
    f->italic_angle = hb_style_get_value(f->font, HB_STYLE_TAG_SLANT_ANGLE);
    f->italic = f->italic_angle != 0;
    return f;
}

// Collects a glyph's outline as PDF path operators; quadratic pieces become cubic ones.
struct outline {
    std::string path;
    float x = 0, y = 0;  // the current point

    void put(std::initializer_list<float> values, const char* op) {
        for (float v : values) {
            put_number(path, v);
            path += ' ';
        }
        path += op;
        path += '\n';
    }
    static outline& of(void* data) { return *static_cast<outline*>(data); }
    static void move(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
        of(d).put({x, y}, "m"), of(d).x = x, of(d).y = y;
    }
    static void line(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
        of(d).put({x, y}, "l"), of(d).x = x, of(d).y = y;
    }
    static void quadratic(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float cx, float cy, float x,
                          float y, void*) {
        outline& o = of(d);
        o.put({o.x + 2 * (cx - o.x) / 3, o.y + 2 * (cy - o.y) / 3, x + 2 * (cx - x) / 3,
               y + 2 * (cy - y) / 3, x, y},
              "c");
        o.x = x, o.y = y;
    }
    static void cubic(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float c1x, float c1y, float c2x,
                      float c2y, float x, float y, void*) {
        of(d).put({c1x, c1y, c2x, c2y, x, y}, "c"), of(d).x = x, of(d).y = y;
    }
    static void close(hb_draw_funcs_t*, void* d, hb_draw_state_t*, void*) { of(d).path += "h\n"; }
};

std::string glyph_path(hb_font_t* font, unsigned glyph) {
    hb_draw_funcs_t* funcs = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(funcs, outline::move, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(funcs, outline::line, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(funcs, outline::quadratic, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(funcs, outline::cubic, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(funcs, outline::close, nullptr, nullptr);
    outline o;
    hb_font_get_glyph_shape(font, glyph, funcs, &o);
    hb_draw_funcs_destroy(funcs);
    return o.path;
}

std::unique_ptr<face> load_first(const char* const* folders, std::size_t count,
                                 const std::string& file) {
    for (std::size_t i = 0; i < count; ++i)
        if (auto f = load_face(std::string(folders[i]) + file)) return f;
    return nullptr;
}

// A code of `length` bytes in hex.
void put_hex_code(std::string& out, std::uint32_t value, unsigned length) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "<%0*X>", static_cast<int>(2 * length), value);
    out += digits;
}

// Codes of characters beyond ASCII: two bytes for the first ones of a face, three after them.
constexpr std::uint32_t two_byte_codes = 0x4000;
constexpr std::uint32_t two_byte_base = 0x8000, three_byte_base = 0xC00000;

unsigned code_length(std::uint32_t code) {
    return code >= three_byte_base ? 3 : code >= two_byte_base ? 2 : 1;
}

// The UTF-16 of `c` in hex, for a ToUnicode entry.
void put_utf16(std::string& out, char32_t c) {
    char digits[16];
    if (c >= 0x10000) {
        const char32_t v = c - 0x10000;
        std::snprintf(digits, sizeof digits, "<%04X%04X>", 0xD800 + (v >> 10),
                      0xDC00 + (v & 0x3FF));
    } else {
        std::snprintf(digits, sizeof digits, "<%04X>", static_cast<unsigned>(c));
    }
    out += digits;
}

// One code drawn with a face: its glyph and the character it stands for.
struct byte_entry {
    std::uint32_t code;
    unsigned glyph;
    char32_t c;
};

// The codes a font's strings are read in: one byte each, or, in UTF-8 documents, one byte for
// ASCII and two or three for the other characters.
const char* codespace(bool utf8) {
    return utf8 ? "3 begincodespacerange\n<00> <7F>\n<8000> <BFFF>\n<C00000> <FFFFFF>\n"
                  "endcodespacerange\n"
                : "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
}

// A CMap: the encoding (code to glyph number, CMapType 1) or the ToUnicode map (code to
// character, CMapType 2).
std::string byte_cmap(const std::vector<byte_entry>& entries, bool to_unicode,
                      const std::string& name, bool utf8) {
    std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n";
    cmap += to_unicode ? "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
                       : "/CIDSystemInfo <</Registry (Adobe) /Ordering (Identity) /Supplement 0>> "
                         "def\n";
    cmap += "/CMapName /" + name + " def\n/CMapType ";
    cmap += to_unicode ? "2" : "1";
    cmap += " def\n";
    cmap += codespace(utf8);
    for (std::size_t i = 0; i < entries.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
        cmap += std::to_string(n) + (to_unicode ? " beginbfchar\n" : " begincidchar\n");
        for (std::size_t k = i; k < i + n; ++k) {
            put_hex_code(cmap, entries[k].code, code_length(entries[k].code));
            cmap += ' ';
            if (to_unicode)
                put_utf16(cmap, entries[k].c);
            else
                cmap += std::to_string(entries[k].glyph);
            cmap += '\n';
        }
        cmap += to_unicode ? "endbfchar\n" : "endcidchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// Six capital letters naming the subset, from the glyphs it holds.
std::string subset_tag(const std::vector<std::uint8_t>& used, std::size_t face) {
    std::uint64_t h = 1469598103934665603ull ^ face;
    for (std::size_t g = 0; g < used.size(); ++g)
        if (used[g] != 0) h = (h ^ g) * 1099511628211ull;
    std::string tag;
    for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
    return tag + "+";
}

// A document's use of one face: its byte entries for the two character maps (then those of the
// characters with codes of their own).
std::vector<byte_entry> byte_entries(const font_set& fonts, const std::array<bool, 256>& drawn,
                                     std::size_t face_index) {
    // Text is written one byte per character, as the document gave it: the byte is the code,
    // mapped to the glyph by the font's encoding and to its character for extraction.
    std::vector<byte_entry> entries;
    for (unsigned b = 0; b < 256; ++b) {
        if (!drawn[b]) continue;
        for (int style = 0; style < font_set::style_count; ++style) {
            const byte_glyph& g = fonts.bytes(style)[b];
            if (g.face != face_index) continue;
            const char32_t c = fonts.table()[b];
            entries.push_back({b, g.glyph, g.drawn && c != 0 ? c : U' '});
            break;
        }
    }
    return entries;
}

using blob_ptr = std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)>;

// The font program of `f` cut to the glyphs used (and glyph 0). Glyph numbers stay as they
// are: the pages already written draw them.
blob_ptr subset_program(const face& f, const std::vector<std::uint8_t>& used) {
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (input == nullptr) throw std::runtime_error("memoria insufficiente per i font");
    hb_set_t* glyphs = hb_subset_input_glyph_set(input);
    hb_set_add(glyphs, 0);
    for (unsigned g = 0; g < f.glyph_count; ++g)
        if (used[g] != 0) hb_set_add(glyphs, g);
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    hb_face_t* subset = hb_subset_or_fail(f.hb, input);
    hb_subset_input_destroy(input);
    if (subset == nullptr) throw std::runtime_error("sottoinsieme del font non riuscito");
    blob_ptr blob(hb_face_reference_blob(subset), hb_blob_destroy);
    hb_face_destroy(subset);
    return blob;
}

// The objects of one embedded face, reserved in this order.
struct font_objects {
    int type0, cid, descriptor, program, to_unicode, encoding;
};

font_objects reserve_font_objects(pdf_file& file) {
    font_objects o{};
    o.type0 = file.reserve();
    o.cid = file.reserve();
    o.descriptor = file.reserve();
    o.program = file.reserve();
    o.to_unicode = file.reserve();
    o.encoding = file.reserve();
    return o;
}

void write_program(pdf_file& file, deflater& compress, const blob_ptr& program, int number) {
    unsigned size = 0;
    const char* data = hb_blob_get_data(program.get(), &size);
    std::string dictionary = "/Filter/FlateDecode/Length1 ";
    put_number(dictionary, size);
    file.stream_object(number, dictionary, compress.compress({data, size}));
}

// The ToUnicode map and the encoding (code to glyph) of face number `face_index`.
void write_character_maps(pdf_file& file, deflater& compress,
                          const std::vector<byte_entry>& entries, std::size_t face_index,
                          const font_objects& o, bool utf8) {
    file.stream_object(o.to_unicode, "/Filter/FlateDecode",
                       compress.compress(byte_cmap(entries, true, "Adobe-Identity-UCS", utf8)));
    const std::string encoding_name = "Dolm-Bytes-" + std::to_string(face_index);
    file.stream_object(o.encoding,
                       "/Type/CMap/CMapName/" + encoding_name +
                           "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement "
                           "0>>/Filter/FlateDecode",
                       compress.compress(byte_cmap(entries, false, encoding_name, utf8)));
}

void write_descriptor(pdf_file& file, const face& f, const std::string& name,
                      const font_objects& o) {
    const double em = f.units_per_em;
    std::string& d = file.begin_object(o.descriptor);
    d += "<</Type/FontDescriptor/FontName/" + name + "/Flags ";
    put_number(d,
               (f.fixed_pitch ? 1 : 0) | 32 | (f.italic ? 64 : 0));  // fixed, nonsymbolic, italic
    d += "/FontBBox[";
    for (int k = 0; k < 4; ++k) {
        if (k) d += ' ';
        put_number(d, std::round(f.bbox[k] * 1000 / em));
    }
    d += "]/ItalicAngle ";
    put_number(d, f.italic_angle);
    d += "/Ascent ";
    put_number(d, std::round(f.ascent * 1000));
    d += "/Descent ";
    put_number(d, -std::round(f.descent * 1000));
    d += "/CapHeight ";
    put_number(d, std::round(f.cap_height * 1000 / em));
    d += "/StemV 80/FontFile2 ";
    put_reference(d, o.program);
    d += ">>";
    file.end_object();
}

// The CID of the missing-glyph box: one past the face's glyphs, mapped to glyph 0 by a map of
// its own, since readers draw nothing for CID 0.
unsigned missing_cid(const face& f) {
    return f.glyph_count;
}

// Where CIDs are glyphs but the missing-glyph box's: the map of every CID used to its glyph.
int write_cid_to_gid(pdf_file& file, deflater& compress, const face& f,
                     const std::vector<std::uint8_t>& used) {
    std::string map(2 * used.size(), '\0');
    for (unsigned g = 1; g < f.glyph_count; ++g) {
        if (used[g] == 0) continue;
        map[2 * g] = static_cast<char>(g >> 8);
        map[2 * g + 1] = static_cast<char>(g);
    }
    const int number = file.reserve();
    file.stream_object(number, "/Filter/FlateDecode", compress.compress(map));
    return number;
}

// The CID font with its widths in thousandths of the em; only glyphs that differ from the
// blank are listed. `map`: the CIDToGIDMap stream, 0 for the identity; `no_advance(cid)`: the
// glyphs written with no advance.
template <typename advance_test>
void write_cid_font(pdf_file& file, const face& f, const std::string& name,
                    const std::vector<std::uint8_t>& used, const font_objects& o, int map,
                    advance_test&& no_advance) {
    const double blank = written_thousandths(f.blank_advance);
    std::string& c = file.begin_object(o.cid);
    c += "<</Type/Font/Subtype/CIDFontType2/BaseFont/" + name +
         "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor ";
    put_reference(c, o.descriptor);
    if (map != 0) {
        c += "/CIDToGIDMap ";
        put_reference(c, map);
    } else {
        c += "/CIDToGIDMap/Identity";
    }
    c += "/DW ";
    put_number(c, blank);
    c += "/W[";
    for (unsigned g = 0; g < used.size(); ++g) {
        if (used[g] == 0) continue;
        const double w =
            no_advance(g) ? 0 : written_thousandths(f.advance(g == missing_cid(f) ? 0 : g));
        if (w == blank) continue;
        put_number(c, g);
        c += '[';
        put_number(c, w);
        c += ']';
    }
    c += "]>>";
    file.end_object();
}

void write_type0(pdf_file& file, const std::string& name, const font_objects& o) {
    std::string& t = file.begin_object(o.type0);
    t += "<</Type/Font/Subtype/Type0/BaseFont/" + name + "/Encoding ";
    put_reference(t, o.encoding);
    t += "/DescendantFonts[";
    put_reference(t, o.cid);
    t += "]/ToUnicode ";
    put_reference(t, o.to_unicode);
    t += ">>";
    file.end_object();
}

}  // namespace

face::~face() {
    hb_font_destroy(font);
    hb_face_destroy(hb);
    hb_blob_destroy(blob);
}

unsigned face::glyph(char32_t c) const {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(font, c, &g) ? g : 0;
}

double face::advance(unsigned g) const {
    return hb_font_get_glyph_h_advance(font, g) / static_cast<double>(units_per_em);
}

char_glyph font_set::character(int style, char32_t c) const {
    if (c < 0x80) {
        const byte_glyph& b = bytes_[style][c];
        return {b.glyph, b.face, b.drawn, false};
    }
    char_glyph g;
    g.face = primary_[style];
    if (c <= 0x9F) return g;  // the C1 controls
    if (unsigned found = faces_[g.face]->glyph(c); found != 0)
        return {static_cast<std::uint16_t>(found), g.face, true, false};
    for (std::uint8_t other : fallbacks_[style])
        if (unsigned found = faces_[other]->glyph(c); found != 0)
            return {static_cast<std::uint16_t>(found), other, true, false};
    if (fallback_ >= 0) {
        g.face = static_cast<std::uint8_t>(fallback_);
        if (unsigned found = faces_[g.face]->glyph(c); found != 0)
            return {static_cast<std::uint16_t>(found), g.face, true, false};
    }
    // Nothing to show: a character of no width stays invisible, any other shows the box.
    if (cell_width(c) == 0) return g;
    return {0, g.face, true, true};
}

byte_table drawn_characters(const code_page& page) {
    byte_table t = page.characters;
    for (int b = 0; b < 0x20; ++b) t[b] = 0;
    t[0x7F] = 0;
    return t;
}

// The loader lives in the class's scope so that it can fill the private tables.
class font_set_loader {
  public:
    static std::unique_ptr<font_set> load(const code_page& page) {
        auto s = std::make_unique<font_set>();
        if (!load_faces(*s)) return nullptr;
        if (page.utf8) load_fallback(*s);
        s->table_ = drawn_characters(page);
        for (int style = 0; style < font_set::style_count; ++style) {
            for (int b = 0; b < 256; ++b) map_byte(*s, style, b);
            describe_style(*s, style);
        }
        return s;
    }

  private:
    // Liberation Mono's four faces (false when one is missing), then DejaVu Sans Mono's two
    // for the graphics styles and the characters Liberation Mono lacks.
    static bool load_faces(font_set& s) {
        const char* styles[] = {"Regular", "Bold", "Italic", "BoldItalic"};
        const char* liberation[] = {"/usr/share/fonts/truetype/liberation/",
                                    "/usr/share/fonts/truetype/liberation2/"};
        for (int i = 0; i < 4; ++i) {
            std::unique_ptr<face> f =
                load_first(liberation, 2, std::string("LiberationMono-") + styles[i] + ".ttf");
            if (!f) return false;
            s.primary_[i] = static_cast<std::uint8_t>(s.faces_.size());
            s.faces_.push_back(std::move(f));
        }
        const char* dejavu[] = {"/usr/share/fonts/truetype/dejavu/"};
        const char* graphics[] = {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"};
        for (int i = 0; i < 2; ++i) {
            const int style = font_set::graphics_style + i;
            if (std::unique_ptr<face> f = load_first(dejavu, 1, graphics[i])) {
                s.primary_[style] = static_cast<std::uint8_t>(s.faces_.size());
                s.faces_.push_back(std::move(f));
                // Characters Liberation Mono lacks come from the same face.
                s.fallbacks_[i].push_back(s.primary_[style]);
                s.fallbacks_[i + 2].push_back(s.primary_[style]);
            } else {
                s.primary_[style] = s.primary_[i];  // Liberation Mono's own pieces
            }
        }
        return true;
    }

    // Droid Sans Fallback (Debian's fonts-droid-fallback), for the characters of scripts the
    // monospace faces lack; none when it is not installed.
    static void load_fallback(font_set& s) {
        const char* folders[] = {"/usr/share/fonts/truetype/droid/",
                                 "/usr/share/fonts-droid-fallback/truetype/"};
        std::unique_ptr<face> f = load_first(folders, 1, "DroidSansFallbackFull.ttf");
        if (!f) f = load_first(folders + 1, 1, "DroidSansFallback.ttf");
        if (!f) return;
        f->fixed_pitch = false;
        f->missing_path = glyph_path(f->font, 0);
        // An ideograph takes two cells.
        if (const unsigned one = f->glyph(U'\u4E00'); one != 0 && f->advance(one) > 0)
            f->cell_advance = f->advance(one) / 2;
        s.fallback_ = static_cast<int>(s.faces_.size());
        s.faces_.push_back(std::move(f));
    }

    // The glyph of byte `b` in `style`: the style's first face, else a fallback scaled to the
    // first face's advance, else a blank.
    static void map_byte(font_set& s, int style, int b) {
        const face& first = *s.faces_[s.primary_[style]];
        byte_glyph& g = s.bytes_[style][b];
        g.face = s.primary_[style];
        g.glyph = static_cast<std::uint16_t>(first.glyph(U' '));
        g.advance = first.blank_advance;
        const char32_t c = s.table_[b];
        if (c == 0) return;
        if (unsigned found = first.glyph(c); found != 0) {
            g.glyph = static_cast<std::uint16_t>(found);
            g.drawn = true;
            g.advance = first.advance(found);
            return;
        }
        for (std::uint8_t other : s.fallbacks_[style]) {
            if (unsigned found = s.faces_[other]->glyph(c); found != 0) {
                g.face = other;
                const face& f = *s.faces_[other];
                g.glyph = static_cast<std::uint16_t>(found);
                g.drawn = true;
                g.advance = f.advance(found) * first.blank_advance / f.blank_advance;
                return;
            }
        }
    }

    // Whether the style's widths are all blanks and its bytes all of one face, and each byte
    // as a PDF string byte.
    static void describe_style(font_set& s, int style) {
        s.blank_widths_[style] = true;
        s.single_face_[style] = true;
        for (const byte_glyph& g : s.bytes_[style]) {
            if (g.face != s.bytes_[style][0].face) s.single_face_[style] = false;
            const face& f = *s.faces_[g.face];
            if (written_thousandths(f.advance(g.glyph)) != written_thousandths(f.blank_advance))
                s.blank_widths_[style] = false;
        }
        for (int b = 0; b < 256; ++b) {
            std::string code;
            put_string_byte(code, static_cast<char>(b));
            std::array<char, 5>& c = s.codes_[style][b];
            std::copy(code.begin(), code.end(), c.begin());
            c[4] = static_cast<char>(code.size());
        }
    }
};

const font_set* font_set::liberation_mono(const code_page& page) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<font_set>> sets;  // by page number, never freed
    std::lock_guard<std::mutex> lock(mutex);
    auto found = sets.find(page.number);
    if (found == sets.end()) found = sets.emplace(page.number, font_set_loader::load(page)).first;
    return found->second.get();
}

font_usage::font_usage(const font_set& fonts, bool utf8)
    : fonts_(fonts),
      utf8_(utf8),
      used_(fonts.faces().size()),
      bytes_(fonts.faces().size()),
      coded_(fonts.faces().size()) {}

void font_usage::mark_glyph(std::size_t face, unsigned glyph) {
    std::vector<std::uint8_t>& used = used_[face];
    if (used.empty()) used.assign(fonts_.faces()[face]->glyph_count + 1, 0);
    used[glyph] = 1;
}

bool font_usage::put_code(std::string& out, const char_glyph& g, char32_t c, bool zero_width) {
    const std::uint32_t key = static_cast<std::uint32_t>(g.face) << 21 | c;
    auto found = codes_.find(key);
    if (found == codes_.end()) {
        std::vector<coded_character>& coded = coded_[g.face];
        const auto n = static_cast<std::uint32_t>(coded.size());
        const std::uint32_t code =
            n < two_byte_codes ? two_byte_base + n : three_byte_base + (n - two_byte_codes);
        const unsigned cid = g.missing ? missing_cid(*fonts_.faces()[g.face]) : g.glyph;
        coded.push_back({code, cid, c});
        // The first use of a glyph decides its advance.
        if (used_[g.face].empty() || used_[g.face][cid] == 0) {
            mark_glyph(g.face, cid);
            if (zero_width) zero_width_.insert(static_cast<std::uint32_t>(g.face) << 24 | cid);
        }
        found = codes_.emplace(key, n).first;
    }
    const coded_character& k = coded_[g.face][found->second];
    for (unsigned i = code_length(k.code); i-- > 0;)
        put_string_byte(out, static_cast<char>(k.code >> (8 * i)));
    return zero_width_.count(static_cast<std::uint32_t>(g.face) << 24 | k.cid) != 0;
}

std::vector<int> font_usage::write(pdf_file& file, deflater& compress) const {
    std::vector<int> numbers(used_.size(), 0);
    for (std::size_t i = 0; i < used_.size(); ++i) {
        const std::vector<std::uint8_t>& used = used_[i];
        if (used.empty()) continue;
        const face& f = *fonts_.faces()[i];
        const blob_ptr program = subset_program(f, used);
        const font_objects objects = reserve_font_objects(file);
        numbers[i] = objects.type0;
        const std::string name = subset_tag(used, i) + f.postscript_name;
        write_program(file, compress, program, objects.program);
        std::vector<byte_entry> entries = byte_entries(fonts_, bytes_[i], i);
        for (const coded_character& k : coded_[i]) entries.push_back({k.code, k.cid, k.c});
        write_character_maps(file, compress, entries, i, objects, utf8_);
        write_descriptor(file, f, name, objects);
        const int map = used[missing_cid(f)] != 0 ? write_cid_to_gid(file, compress, f, used) : 0;
        write_cid_font(file, f, name, used, objects, map, [&](unsigned cid) {
            return zero_width_.count(static_cast<std::uint32_t>(i) << 24 | cid) != 0;
        });
        write_type0(file, name, objects);
    }
    return numbers;
}

}  // namespace dolm::pdf
