/*
 * Turns numbers, strings and compressed data into PDF syntax and tracks the byte position of each
 * object. Text gathers in one buffer that flush() hands to the sink, and written_ plus the
 * buffer's size is the current file offset. The order is header(), then the objects, each begun
 * and ended before the next, then finish(), which needs the offsets of them all; check() after
 * that reports a failed write.
 */
#include "dolm/platform/pdf/pdf_file.h"

#include <libdeflate.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>

#include "dolm/platform/print_target.h"

namespace dolm::pdf {

deflater::deflater(int level) : compressor_(libdeflate_alloc_compressor(level)) {
    if (compressor_ == nullptr) throw std::bad_alloc();
}

deflater::~deflater() {
    libdeflate_free_compressor(compressor_);
}

std::string_view deflater::compress(std::string_view data) {
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, data.size());
    // The buffer only grows here, and at the bound's size the compressor cannot run out of room.
    if (out_.size() < bound) out_.resize(bound);
    const std::size_t size =
        libdeflate_zlib_compress(compressor_, data.data(), data.size(), out_.data(), out_.size());
    return {out_.data(), size};
}

void put_number(std::string& out, double value) {
    // Coordinates, sizes and scales, the common case: rounded to thousandths and printed as
    // an integer with the decimals it needs, without the floating-point printer.
    if (value > -1e12 && value < 1e12) {
        const double scaled = value * 1000;
        // The cast truncates toward zero, so the half is added away from zero: -0.5 becomes
        // -500.5, then -500.
        long long t = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        char digits[32];
        char* end = digits + sizeof digits;
        char* p = end;
        // The sign comes from the rounded integer, so -0.0004 gives "0" and not "-0".
        const bool negative = t < 0;
        unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(t)
                                        : static_cast<unsigned long long>(t);
        unsigned fraction = static_cast<unsigned>(u % 1000);
        u /= 1000;
        if (fraction != 0) {
            // Digits are written from the right, and places keeps the zeros after the point: 0.05
            // has fraction 50, cut to 5 with two places, giving ".05".
            int places = 3;
            while (fraction % 10 == 0) fraction /= 10, --places;
            for (int i = 0; i < places; ++i, fraction /= 10)
                *--p = static_cast<char>('0' + fraction % 10);
            *--p = '.';
        }
        do {
            *--p = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) *--p = '-';
        out.append(p, end);
        return;
    }
    char digits[64];
    auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 3);
    // A number too long for the 64 characters is written as 0.
    if (error != std::errc()) {
        out += '0';
        return;
    }
    char* last = end;
    while (last > digits && last[-1] == '0') --last;
    if (last > digits && last[-1] == '.') --last;
    std::string_view text(digits, static_cast<std::size_t>(last - digits));
    if (text == "-0" || text.empty()) text = "0";
    out += text;
}

void put_reference(std::string& out, int number) {
    put_number(out, number);
    out += " 0 R";
}

void put_string(std::string& out, std::string_view bytes) {
    out += '(';
    for (char c : bytes) put_string_byte(out, c);
    out += ')';
}

// Entry 0 is taken from the start, so object numbers begin at 1 and the vector's size is the
// trailer's /Size.
pdf_file::pdf_file(byte_sink& sink) : sink_(sink), offsets_(1, 0) {
    buffer_.reserve(2 * block);
}

int pdf_file::reserve() {
    // The offset stays 0 until begin_object() sets it, and finish() lists each reserved number as
    // in use, so each must be written.
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size() - 1);
}

std::string& pdf_file::begin_object(int number) {
    // The offset must be taken before the object's first byte is appended.
    offsets_[static_cast<std::size_t>(number)] = written_ + buffer_.size();
    char digits[16];
    buffer_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    buffer_ += " 0 obj\n";
    return buffer_;
}

void pdf_file::end_object() {
    buffer_ += "\nendobj\n";
    flush_if_full();
}

void pdf_file::stream_object(int number, std::string_view dictionary, std::string_view data) {
    std::string& out = begin_object(number);
    out += "<<";
    out += dictionary;
    out += "/Length ";
    put_number(out, static_cast<double>(data.size()));
    out += ">>stream\n";
    if (data.size() >= block) {
        // Large streams go to the sink as they are, not through the buffer.
        flush();
        if (failure_ == nullptr) {
            try {
                sink_.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        // Counted even when the write failed or was skipped, so later offsets stay consistent.
        written_ += data.size();
    } else {
        out += data;
    }
    buffer_ += "\nendstream";
    end_object();
}

void pdf_file::header() {
    // A comment of bytes above 127 marks the file as binary for transfer programs.
    buffer_ += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
}

void pdf_file::finish(int root, int info) {
    // Taken before "xref" is appended, since startxref must point at that word.
    const std::uint64_t xref = written_ + buffer_.size();
    char line[32];
    buffer_ += "xref\n0 ";
    put_number(buffer_, static_cast<double>(offsets_.size()));
    buffer_ += "\n0000000000 65535 f \n";
    for (std::size_t i = 1; i < offsets_.size(); ++i) {
        // Each entry is exactly 20 bytes, with the blank before the line end, because readers find
        // entry n by multiplication.
        std::snprintf(line, sizeof line, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(offsets_[i]));
        buffer_ += line;
        flush_if_full();
    }
    buffer_ += "trailer\n<</Size ";
    put_number(buffer_, static_cast<double>(offsets_.size()));
    buffer_ += "/Root ";
    put_reference(buffer_, root);
    buffer_ += "/Info ";
    put_reference(buffer_, info);
    buffer_ += ">>\nstartxref\n";
    put_number(buffer_, static_cast<double>(xref));
    buffer_ += "\n%%EOF\n";
    flush();
}

void pdf_file::check() const {
    if (failure_ != nullptr) std::rethrow_exception(failure_);
}

void pdf_file::flush() {
    if (buffer_.empty()) return;
    if (failure_ == nullptr) {
        try {
            sink_.write(reinterpret_cast<const unsigned char*>(buffer_.data()), buffer_.size());
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    // The buffer is emptied after a failure too, so a dead sink does not make memory grow with the
    // rest of the document.
    written_ += buffer_.size();
    buffer_.clear();
}

}  // namespace dolm::pdf
