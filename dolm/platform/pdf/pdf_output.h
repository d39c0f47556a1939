// One PDF document of the drawing device: its file (a named file, standard output or a sink the
// caller gives), the pages as they end, compressed on the drawing thread or in a short queue
// for the compression threads, the images stored once, and the end of the document (fonts,
// resources, page tree, cross references).
//
// Device pixels are twips: the device reports 1440 pixels per inch and a printable area that
// is the whole sheet.
//
// REQUIRES: one thread at a time (the devices of a document's copies take turns).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dolm/base/code_page.h"
#include "dolm/base/records.h"
#include "dolm/platform/pdf/compress_pool.h"
#include "dolm/platform/pdf/pdf_fonts.h"

namespace dolm {
class byte_sink;
class replacing_file;
struct paper_size;
}  // namespace dolm

namespace dolm::pdf {

class deflater;
class pdf_file;

constexpr int pixels_per_inch = 1440;
constexpr double points_per_pixel = 72.0 / pixels_per_inch;

// An image stored in the document: its XObject and size in pixels.
struct stored_image {
    int index = 0;  // resource name /I<index>
    std::int32_t width = 0, height = 0;
};

// Shared by the devices of its copies (pdf: file) or owned by one device (a spooler job). It
// opens the file at the first start_doc and writes each page as it ends.
class pdf_output {
  public:
    // `sink` null: the output writes `file` itself (standard output for "-"): a named file
    // under a temporary name beside it, which takes the file's place when finish() completes
    // the document; destroyed unfinished, the output leaves the file as it was. A file that
    // cannot be created raises windows_error "StartDoc" about it. `threads`: the compression
    // threads asked for (the DOLM_PDF_THREADS setting); none: chosen by the machine's load.
    pdf_output(byte_sink* sink, std::string file, const paper_size& paper,
               orientation_type orientation, const code_page& page,
               std::optional<unsigned> threads);
    ~pdf_output();
    pdf_output(const pdf_output&) = delete;
    pdf_output& operator=(const pdf_output&) = delete;

    std::int32_t width_px() const;
    std::int32_t height_px() const;
    // The sheet's height in twips: PDF measures y upwards from the bottom edge.
    double height_twips() const { return height_pt_ / points_per_pixel; }

    // Starts the document on its first call: the fonts, the file, the header. False with the
    // error's code (and a text where the code says too little) when it cannot.
    bool open(const std::string& title, std::uint32_t& code, std::string& why);

    const font_set& fonts() const { return *fonts_; }
    const code_page& page() const { return page_; }

    // The bytes of `style` drawn so far: set by the drawing, read for the font subsets when
    // the document ends.
    std::array<bool, 256>& used(int style) { return marked_[style]; }
    // The glyphs and codes of the document's characters beyond ASCII (UTF-8).
    font_usage& usage() { return *usage_; }
    // How character `c` is drawn in `style` (UTF-8). The first character no face has is kept
    // for take_missing().
    char_glyph glyph(int style, char32_t c) {
        if (c < 0x80) return fonts_->character(style, c);
        const std::uint32_t key = static_cast<std::uint32_t>(style) << 21 | c;
        if (auto found = glyphs_.find(key); found != glyphs_.end()) return found->second;
        const char_glyph g = fonts_->character(style, c);
        if (g.missing && missing_ == 0) missing_ = c;
        return glyphs_.emplace(key, g).first->second;
    }
    // The first character of the document that no face has, once: 0 when there is none or it
    // was taken already.
    char32_t take_missing() {
        const char32_t c = missing_told_ ? 0 : missing_;
        missing_told_ = missing_told_ || c != 0;
        return c;
    }

    // Compresses and writes one sheet's content and its page object. With compression
    // threads the page waits in a short queue and is written in turn; `content` is taken and
    // handed back empty.
    void add_page(std::string& content);
    // Writes what a sheet has drawn so far as a content stream of its own, which its page
    // lists before the rest: a sheet's content is never all kept in memory. Empties `content`.
    void add_part(std::string& content);

    // The image of the file `path` (BMP, PNG or JPEG), stored in the document at its first
    // use. Files are told apart by path, device, inode, size and modification time.
    bool image(const std::string& path, stored_image& result, std::uint32_t& code,
               std::string& error);

    // Writes the end of the document (fonts, resources, page tree, cross references), closes
    // the file and puts it in its name's place. Raises the output's failure.
    void finish();

    // Raises the output's failure, if any.
    void check() const;

  private:
    // `parts`: the streams add_part wrote for the sheet, which come before `stream`.
    void write_page(int stream, int page, std::string_view packed, const std::vector<int>& parts);
    void write_oldest();
    void drain();
    void write_resources();
    void write_page_tree();
    void close_file();

    struct pending_page {
        int stream, page;
        std::shared_ptr<compress_pool::job> job;
        std::vector<int> parts;
    };

    struct image_entry {
        std::string path;
        dev_t dev;
        ino_t ino;
        off_t size;
        struct timespec mtime;
        stored_image image;
    };

    byte_sink* sink_;
    std::string file_name_;
    const code_page& page_;
    std::optional<unsigned> threads_asked_;
    std::FILE* stdio_ = nullptr;
    std::unique_ptr<byte_sink> own_sink_;
    std::unique_ptr<replacing_file> replacing_;  // a named file until it is complete
    double width_pt_ = 0, height_pt_ = 0;
    std::string title_;
    const font_set* fonts_ = nullptr;
    std::unique_ptr<font_usage> usage_;
    std::unique_ptr<deflater> compress_;
    std::unique_ptr<pdf_file> file_;
    std::unique_ptr<compress_pool> pool_;
    std::deque<pending_page> pending_;
    std::string spare_;
    static constexpr std::size_t queue_limit = 8;  // pages waiting for their compression
    bool finished_ = false;
    int catalog_ = 0, pages_ = 0, resources_ = 0, info_ = 0;
    std::vector<int> kids_;
    std::vector<int> parts_;  // streams written so far for the sheet being drawn
    std::vector<image_entry> images_;
    std::vector<int> image_numbers_;
    std::array<std::array<bool, 256>, font_set::style_count> marked_{};
    std::unordered_map<std::uint32_t, char_glyph> glyphs_;  // by style << 21 | character
    char32_t missing_ = 0;
    bool missing_told_ = false;
};

}  // namespace dolm::pdf
