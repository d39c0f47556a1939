#include "dolm/platform/pdf/pdf_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <utility>

#include "dolm/platform/bmp_pixbuf.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/pdf/pdf_file.h"
#include "dolm/platform/print_target.h"
#include "dolm/platform/replacing_file.h"

namespace dolm::pdf {

namespace {

// libdeflate's fastest level: on a 27 MiB report it takes about 30 % less time than level 6
// for files about 17 % larger, still a fifth smaller than the Cairo device's were.
constexpr int compression_level = 1;

// Writes into a file opened by the output; a short write raises windows_error "WriteFile".
class file_sink final : public byte_sink {
  public:
    // `name`: the file as the user named it, for messages.
    file_sink(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {}
    void write(const unsigned char* data, std::size_t size) override {
        if (std::fwrite(data, 1, size, file_) != size)
            throw windows_error("WriteFile", static_cast<std::uint32_t>(errno)).about(name_);
    }

  private:
    std::FILE* file_;
    std::string name_;
};

// Opens the named file, or standard output for "-": null with errno set when it cannot.
// Standard output is written through a stream of its own on a copy of descriptor 1, so
// finishing the document flushes and closes only that copy.
std::FILE* open_file(const std::string& name) {
    if (!is_standard_output_file(name)) return std::fopen(name.c_str(), "wb");
    const int fd = dup(STDOUT_FILENO);
    std::FILE* stdio = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (stdio == nullptr && fd >= 0) close(fd);
    return stdio;
}

// The pixels as the bytes of a DeviceRGB image, packed into the pixels' own memory (each
// pixel's three bytes are written where earlier pixels were, after it has been read).
std::string_view rgb_bytes(std::vector<std::uint32_t>& pixels) {
    char* out = reinterpret_cast<char*>(pixels.data());
    for (const std::uint32_t p : pixels) {
        *out++ = static_cast<char>(p >> 16);
        *out++ = static_cast<char>(p >> 8);
        *out++ = static_cast<char>(p);
    }
    return {reinterpret_cast<const char*>(pixels.data()), pixels.size() * 3};
}

}  // namespace

pdf_output::pdf_output(byte_sink* sink, std::string file, const paper_size& paper,
                       orientation_type orientation, const code_page& page,
                       std::optional<unsigned> threads)
    : sink_(sink), file_name_(std::move(file)), page_(page), threads_asked_(threads) {
    // A named file is written beside itself first, and takes its name once complete.
    if (sink_ == nullptr && !is_standard_output_file(file_name_))
        replacing_ = std::make_unique<replacing_file>(file_name_, "StartDoc");
    width_pt_ = paper.width_pt;
    height_pt_ = paper.height_pt;
    if (orientation == orientation_landscape) std::swap(width_pt_, height_pt_);
}

pdf_output::~pdf_output() {
    try {
        // A named file not finished stays as it was: its temporary file goes unfinished.
        if (replacing_ && !finished_) {
            finished_ = true;
            close_file();
        } else {
            finish();
        }
    } catch (...) {
        // A destructor cannot report; finish() is the call that does.
    }
}

std::int32_t pdf_output::width_px() const {
    return static_cast<std::int32_t>(std::lround(width_pt_ / points_per_pixel));
}

std::int32_t pdf_output::height_px() const {
    return static_cast<std::int32_t>(std::lround(height_pt_ / points_per_pixel));
}

bool pdf_output::open(const std::string& title, std::uint32_t& code, std::string& why) {
    if (file_) return true;
    fonts_ = font_set::liberation_mono(page_);
    if (fonts_ == nullptr) {
        code = ENOENT;
        why = "font Liberation Mono non trovato";
        return false;
    }
    if (sink_ == nullptr) {
        stdio_ = open_file(replacing_ ? replacing_->path() : file_name_);
        if (stdio_ == nullptr) {
            code = static_cast<std::uint32_t>(errno);
            return false;
        }
        std::setvbuf(stdio_, nullptr, _IOFBF, 1 << 18);
        own_sink_ = std::make_unique<file_sink>(stdio_, file_name_);
        sink_ = own_sink_.get();
    }
    title_ = title;
    usage_ = std::make_unique<font_usage>(*fonts_, page_.utf8);
    compress_ = std::make_unique<deflater>(compression_level);
    if (const unsigned threads = compression_threads(threads_asked_); threads > 0)
        pool_ = std::make_unique<compress_pool>(threads, compression_level);
    file_ = std::make_unique<pdf_file>(*sink_);
    file_->header();
    catalog_ = file_->reserve();
    pages_ = file_->reserve();
    resources_ = file_->reserve();
    info_ = file_->reserve();
    return true;
}

void pdf_output::add_page(std::string& content) {
    const int stream = file_->reserve();
    const int page = file_->reserve();
    kids_.push_back(page);
    std::vector<int> parts = std::move(parts_);
    parts_.clear();
    if (!pool_) {
        write_page(stream, page, compress_->compress(content), parts);
        return;
    }
    pending_.push_back({stream, page, pool_->submit(std::move(content)), std::move(parts)});
    content = std::move(spare_);
    content.clear();
    // Written in order: whatever is done at the front, and the oldest when too many wait.
    while (!pending_.empty() &&
           (pending_.size() > queue_limit || pool_->done(*pending_.front().job)))
        write_oldest();
}

void pdf_output::add_part(std::string& content) {
    drain();  // the pages before it come first in the file
    const int stream = file_->reserve();
    file_->stream_object(stream, "/Filter/FlateDecode", compress_->compress(content));
    parts_.push_back(stream);
    content.clear();
}

bool pdf_output::image(const std::string& path, stored_image& result, std::uint32_t& code,
                       std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        code = static_cast<std::uint32_t>(errno);
        error.clear();
        return false;
    }
    for (const image_entry& e : images_) {
        if (e.path == path && e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size &&
            e.mtime.tv_sec == st.st_mtim.tv_sec && e.mtime.tv_nsec == st.st_mtim.tv_nsec) {
            result = e.image;
            return true;
        }
    }
    rgb_image decoded;
    if (!load_image_file(path, decoded, code, error)) return false;
    if (!file_) {
        code = EINVAL;
        error.clear();
        return false;
    }
    drain();  // the pages before it come first in the file, as with one thread
    // What the image costs here stays within its share of the decoding budget, which `decoded`
    // holds until the image is in the file: the RGB bytes take the pixels' memory, and the
    // compressed form is let go once written.
    const std::string_view rgb = rgb_bytes(decoded.pixels);
    const int number = file_->reserve();
    std::string dictionary = "/Type/XObject/Subtype/Image/Width ";
    put_number(dictionary, decoded.width);
    dictionary += "/Height ";
    put_number(dictionary, decoded.height);
    dictionary += "/ColorSpace/DeviceRGB/BitsPerComponent 8/Filter/FlateDecode";
    file_->stream_object(number, dictionary, compress_->compress(rgb));
    compress_->release();
    image_numbers_.push_back(number);
    result = {static_cast<int>(image_numbers_.size() - 1), decoded.width, decoded.height};
    images_.push_back({path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, result});
    return true;
}

void pdf_output::finish() {
    if (file_ && !finished_) {
        finished_ = true;
        drain();
        pool_.reset();
        write_resources();
        write_page_tree();
        std::string& c = file_->begin_object(catalog_);
        c += "<</Type/Catalog/Pages ";
        put_reference(c, pages_);
        c += ">>";
        file_->end_object();
        std::string& i = file_->begin_object(info_);
        i += "<</Title";
        put_string(i, title_);
        i += "/Creator(dolm)/Producer(dolm)>>";
        file_->end_object();
        file_->finish(catalog_, info_);
    }
    close_file();
    check();
    // A document that drew nothing leaves no file.
    if (replacing_ && file_) replacing_->commit();
}

void pdf_output::check() const {
    if (file_) file_->check();
}

// The fonts (subsets of the glyphs drawn) and the images, under the names the pages use.
void pdf_output::write_resources() {
    for (int style = 0; style < font_set::style_count; ++style)
        for (int b = 0; b < 256; ++b)
            if (marked_[style][b])
                usage_->mark(fonts_->bytes(style)[b], static_cast<unsigned char>(b));
    const std::vector<int> fonts = usage_->write(*file_, *compress_);
    std::string& r = file_->begin_object(resources_);
    // "/F0 12 0 R": a resource's name, its kind's letter and number, and its object.
    auto put_resource = [&r](char kind, std::size_t index, int number) {
        r += '/';
        r += kind;
        put_number(r, static_cast<double>(index));
        r += ' ';
        put_reference(r, number);
    };
    r += "<</ProcSet[/PDF/Text/ImageC]/Font<<";
    for (std::size_t i = 0; i < fonts.size(); ++i)
        if (fonts[i] != 0) put_resource('F', i, fonts[i]);
    r += ">>/XObject<<";
    for (std::size_t i = 0; i < image_numbers_.size(); ++i) put_resource('I', i, image_numbers_[i]);
    r += ">>>>";
    file_->end_object();
}

void pdf_output::write_page_tree() {
    std::string& p = file_->begin_object(pages_);
    p += "<</Type/Pages/MediaBox [ 0 0 ";
    put_number(p, width_pt_);
    p += ' ';
    put_number(p, height_pt_);
    p += " ]/Count ";
    put_number(p, static_cast<double>(kids_.size()));
    p += "/Kids[";
    for (int kid : kids_) {
        put_reference(p, kid);
        p += ' ';
        file_->flush_if_full();
    }
    p += "]>>";
    file_->end_object();
}

// Flushes and closes a file the output opened; a failure raises, the output's own first.
void pdf_output::close_file() {
    if (stdio_ == nullptr) return;
    const bool failed = std::fflush(stdio_) != 0 || std::ferror(stdio_) != 0;
    const int saved = errno;
    const bool closed = std::fclose(stdio_) == 0;
    stdio_ = nullptr;
    check();
    if (failed || !closed)
        throw windows_error("WriteFile", static_cast<std::uint32_t>(saved)).about(file_name_);
}

void pdf_output::write_page(int stream, int page, std::string_view packed,
                            const std::vector<int>& parts) {
    file_->stream_object(stream, "/Filter/FlateDecode", packed);
    std::string& out = file_->begin_object(page);
    out += "<</Type/Page/Parent ";
    put_reference(out, pages_);
    out += "/Resources ";
    put_reference(out, resources_);
    out += "/Contents ";
    if (!parts.empty()) out += '[';
    for (const int part : parts) {
        put_reference(out, part);
        out += ' ';
    }
    put_reference(out, stream);
    if (!parts.empty()) out += ']';
    out += ">>";
    file_->end_object();
    file_->flush();  // a spooler job receives each sheet as it ends
}

void pdf_output::write_oldest() {
    pending_page& p = pending_.front();
    pool_->finish(*p.job, *compress_);
    write_page(p.stream, p.page, p.job->output, p.parts);
    spare_ = std::move(p.job->input);  // its buffer serves a later page
    pending_.pop_front();
}

void pdf_output::drain() {
    while (!pending_.empty()) write_oldest();
}

}  // namespace dolm::pdf
