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

#include "dolm/platform/pdf/pdf_file.h"

namespace dolm::pdf {

namespace {

// An advance (per em) as the font's widths in the file give it: whole thousandths, the only
// widths readers take. The device's pen tracking relies on exactly this rounding.
double written_thousandths(double advance) {
    return std::round(advance * 1000);
}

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

std::unique_ptr<face> load_first(const char* const* folders, std::size_t count,
                                 const std::string& file) {
    for (std::size_t i = 0; i < count; ++i)
        if (auto f = load_face(std::string(folders[i]) + file)) return f;
    return nullptr;
}

void put_hex2(std::string& out, unsigned value) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "<%02X>", value & 0xFF);
    out += digits;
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

// One byte drawn with a face: its glyph and the character it stands for.
struct byte_entry {
    unsigned byte, glyph;
    char32_t c;
};

// A CMap of one-byte codes: the encoding (code to glyph number, CMapType 1) or the ToUnicode
// map (code to character, CMapType 2).
std::string byte_cmap(const std::vector<byte_entry>& entries, bool to_unicode,
                      const std::string& name) {
    std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n";
    cmap += to_unicode ? "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
                       : "/CIDSystemInfo <</Registry (Adobe) /Ordering (Identity) /Supplement 0>> "
                         "def\n";
    cmap += "/CMapName /" + name + " def\n/CMapType ";
    cmap += to_unicode ? "2" : "1";
    cmap += " def\n1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
    for (std::size_t i = 0; i < entries.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
        cmap += std::to_string(n) + (to_unicode ? " beginbfchar\n" : " begincidchar\n");
        for (std::size_t k = i; k < i + n; ++k) {
            put_hex2(cmap, entries[k].byte);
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

// A document's use of one face: its byte entries for the two character maps.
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
    for (unsigned g = 0; g < used.size(); ++g)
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

// The ToUnicode map and the encoding (byte to glyph) of face number `face_index`.
void write_character_maps(pdf_file& file, deflater& compress,
                          const std::vector<byte_entry>& entries, std::size_t face_index,
                          const font_objects& o) {
    file.stream_object(o.to_unicode, "/Filter/FlateDecode",
                       compress.compress(byte_cmap(entries, true, "Adobe-Identity-UCS")));
    const std::string encoding_name = "Dolm-Bytes-" + std::to_string(face_index);
    file.stream_object(o.encoding,
                       "/Type/CMap/CMapName/" + encoding_name +
                           "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement "
                           "0>>/Filter/FlateDecode",
                       compress.compress(byte_cmap(entries, false, encoding_name)));
}

void write_descriptor(pdf_file& file, const face& f, const std::string& name,
                      const font_objects& o) {
    const double em = f.units_per_em;
    std::string& d = file.begin_object(o.descriptor);
    d += "<</Type/FontDescriptor/FontName/" + name + "/Flags ";
    put_number(d, 1 | 32 | (f.italic ? 64 : 0));  // fixed pitch, non-symbolic, italic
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

// The CID font with its widths in thousandths of the em; only glyphs that differ from the
// blank are listed.
void write_cid_font(pdf_file& file, const face& f, const std::string& name,
                    const std::vector<std::uint8_t>& used, const font_objects& o) {
    const double blank = written_thousandths(f.blank_advance);
    std::string& c = file.begin_object(o.cid);
    c += "<</Type/Font/Subtype/CIDFontType2/BaseFont/" + name +
         "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor ";
    put_reference(c, o.descriptor);
    c += "/CIDToGIDMap/Identity/DW ";
    put_number(c, blank);
    c += "/W[";
    for (unsigned g = 0; g < used.size(); ++g) {
        if (used[g] == 0) continue;
        const double w = written_thousandths(f.advance(g));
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

font_usage::font_usage(const font_set& fonts)
    : fonts_(fonts), used_(fonts.faces().size()), bytes_(fonts.faces().size()) {}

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
        write_character_maps(file, compress, byte_entries(fonts_, bytes_[i], i), i, objects);
        write_descriptor(file, f, name, objects);
        write_cid_font(file, f, name, used, objects);
        write_type0(file, name, objects);
    }
    return numbers;
}

}  // namespace dolm::pdf
