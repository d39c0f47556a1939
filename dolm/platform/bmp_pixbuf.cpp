#include "dolm/platform/bmp_pixbuf.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "dolm/platform/bmp_header.h"
#include "dolm/platform/decode_budget.h"
#include "dolm/platform/image_check.h"
#include "dolm/platform/image_header.h"
#include "dolm/platform/settings.h"

namespace dolm {

namespace {

struct loader_deleter {
    void operator()(GdkPixbufLoader* loader) const {
        // Closing an unfinished loader is required before the last unref; its error is moot.
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
};

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool fail(std::string& error, GError* gerror, const char* fallback) {
    error = fallback;
    if (gerror != nullptr) {
        error += ": ";
        error += gerror->message;
        g_error_free(gerror);
    }
    // Keep the reason on one line.
    for (char& c : error)
        if (c == '\n' || c == '\r') c = ' ';
    return false;
}

// The decoded pixels of every decode in the process share one budget: a decode reserves what its
// image will take before it starts and waits while the others hold too much. A reserve of an
// eighth more is kept for small images (each at most an eighth of the budget), which large ones
// never take: a run of large decodes cannot hold up an ordinary letterhead.
class decode_budget {
  public:
    enum class pool { none, main, reserve };

    std::uint64_t total() {
        std::lock_guard hold(lock_);
        return total_;
    }
    // Gives the budget `total` bytes and its reserve an eighth of them; returns the total before.
    std::uint64_t set_total(std::uint64_t total) {
        std::lock_guard hold(lock_);
        std::swap(total, total_);
        reserve_ = total_ / 8;
        room_.notify_all();
        return total;
    }
    // The pool the bytes were taken from; none when waits were abandoned.
    pool acquire(std::uint64_t bytes) {
        std::unique_lock hold(lock_);
        const bool small = bytes <= reserve_;
        room_.wait(hold, [&] {
            return abandoned_ || used_ + bytes <= total_ ||
                   (small && reserve_used_ + bytes <= reserve_);
        });
        if (used_ + bytes <= total_) {
            used_ += bytes;
            return pool::main;
        }
        if (small && reserve_used_ + bytes <= reserve_) {
            reserve_used_ += bytes;
            return pool::reserve;
        }
        return pool::none;
    }
    void release(std::uint64_t bytes, pool from) {
        std::lock_guard hold(lock_);
        (from == pool::main ? used_ : reserve_used_) -= bytes;
        room_.notify_all();
    }
    void abandon_waits(bool abandon) {
        std::lock_guard hold(lock_);
        abandoned_ = abandon;
        room_.notify_all();
    }

  private:
    std::mutex lock_;
    std::uint64_t total_ = settings{}.decode_budget_bytes;
    std::uint64_t reserve_ = total_ / 8;
    std::condition_variable room_;
    std::uint64_t used_ = 0;
    std::uint64_t reserve_used_ = 0;
    bool abandoned_ = false;
};

decode_budget& process_budget() {
    static decode_budget budget;
    return budget;
}

class reservation {
  public:
    explicit reservation(std::uint64_t bytes)
        : bytes_(bytes), from_(process_budget().acquire(bytes)) {}
    ~reservation() {
        if (from_ != decode_budget::pool::none) process_budget().release(bytes_, from_);
    }
    reservation(const reservation&) = delete;
    reservation& operator=(const reservation&) = delete;
    bool held() const { return from_ != decode_budget::pool::none; }

  private:
    std::uint64_t bytes_;
    decode_budget::pool from_;
};

}  // namespace

decode_budget_scope::decode_budget_scope(std::uint64_t total)
    : previous_(process_budget().set_total(total)) {}

decode_budget_scope::~decode_budget_scope() {
    process_budget().set_total(previous_);
}

std::uint64_t decode_cost(std::int32_t width, std::int32_t height) {
    // The loader's own pixels (up to 4 bytes each) and the copy handed to the caller (4 bytes);
    // once the loader's are freed, what the holder makes of the copy (a PDF image compressed
    // from its own bytes: 3 bytes and a little).
    return std::uint64_t{8} * static_cast<std::uint64_t>(width) *
           static_cast<std::uint64_t>(height);
}

namespace {

// The loader gdk-pixbuf has for a format, asked for by name: no other loader sees the bytes.
const char* loader_name(image_format format) {
    switch (format) {
        case image_format::bmp:
            return "bmp";
        case image_format::png:
            return "png";
        case image_format::jpeg:
            return "jpeg";
        default:
            return nullptr;
    }
}

const char* format_name(image_format format) {
    switch (format) {
        case image_format::png:
            return "PNG";
        case image_format::jpeg:
            return "JPEG";
        default:
            return "BMP";
    }
}

// Keeps the loader to the size that was checked and paid for: an image whose data declares
// another size (a second header, a frame that disagrees) is decoded at one pixel and refused.
struct size_guard {
    std::int32_t width, height;
    bool differs = false;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* guard = static_cast<size_guard*>(data);
    if (width != guard->width || height != guard->height) {
        guard->differs = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

// One pixel of 8-bit RGB: with an alpha channel, composed over white, the paper a transparent
// part of a PNG shows on.
std::uint32_t opaque_pixel(const guint8* p, bool alpha) {
    if (!alpha || p[3] == 255) return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    const unsigned a = p[3];
    const auto over_white = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return over_white(p[0]) << 16 | over_white(p[1]) << 8 | over_white(p[2]);
}

}  // namespace

bool decode_image(const unsigned char* data, std::size_t size, rgb_image& image,
                  std::string& error) {
    image = rgb_image{};
    image_header header;
    if (!check_image_file(data, size, header, error)) return false;
    const char* name = format_name(header.format);
    const std::uint64_t cost = decode_cost(header.width, header.height);
    if (cost > process_budget().total()) {
        error = std::string("immagine ") + name +
                " troppo grande: " + std::to_string(header.width) + "x" +
                std::to_string(header.height) + " pixel superano il limite di decodifica (" +
                std::to_string(process_budget().total() >> 20) + " MiB)";
        return false;
    }
    auto held = std::make_shared<reservation>(cost);
    if (!held->held()) {
        error = "decodifica annullata: il server si ferma";
        return false;
    }
    const std::string damaged = std::string("immagine ") + name + " danneggiata";

    GError* gerror = nullptr;
    std::unique_ptr<GdkPixbufLoader, loader_deleter> loader(
        gdk_pixbuf_loader_new_with_type(loader_name(header.format), &gerror));
    if (!loader) {
        return fail(error, gerror,
                    (std::string("decodificatore ") + name + " non disponibile").c_str());
    }
    size_guard guard{header.width, header.height};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &guard);
    if (!gdk_pixbuf_loader_write(loader.get(), data, size, &gerror))
        return fail(error, gerror, damaged.c_str());
    if (!gdk_pixbuf_loader_close(loader.get(), &gerror))
        return fail(error, gerror, damaged.c_str());
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (pixbuf == nullptr || guard.differs) return fail(error, nullptr, damaged.c_str());

    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (width != header.width || height != header.height ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4) ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        return fail(
            error, nullptr,
            (std::string("immagine ") + name + " decodificata in un formato inatteso").c_str());
    }

    // A BMP's alpha is dropped, as a SRCCOPY blit drops it; a PNG's is composed over white.
    const bool alpha = channels == 4 && header.format == image_format::png;
    const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.budget = std::move(held);
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::uint32_t* out = image.pixels.data();
    for (int row = 0; row < height; ++row) {
        const guint8* p = pixels + stride * static_cast<std::size_t>(row);
        for (int col = 0; col < width; ++col, p += channels) *out++ = opaque_pixel(p, alpha);
    }
    return true;
}

bool load_image_file(const std::string& path, rgb_image& image, std::uint32_t& code,
                     std::string& error) {
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        code = static_cast<std::uint32_t>(errno);
        error.clear();
        return false;
    }
    // The whole file is read: its size is the bound every later allocation is checked against.
    std::vector<unsigned char> bytes;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(file.get());
        if (size > 0 && size <= (1L << 30)) bytes.reserve(static_cast<std::size_t>(size));
        std::rewind(file.get());
    }
    unsigned char buffer[64 * 1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (bytes.size() + n > std::size_t{1} << 30) {
            code = EFBIG;
            error = "file immagine troppo grande";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    if (std::ferror(file.get())) {
        code = static_cast<std::uint32_t>(errno != 0 ? errno : EIO);
        error.clear();
        return false;
    }
    if (!decode_image(bytes.data(), bytes.size(), image, error)) {
        code = EINVAL;
        return false;
    }
    return true;
}

bool image_decodes(const std::string& path, std::string& why) {
    rgb_image image;
    std::uint32_t code = 0;
    return load_image_file(path, image, code, why);
}

void abandon_decode_waits(bool abandon) {
    process_budget().abandon_waits(abandon);
}

}  // namespace dolm
