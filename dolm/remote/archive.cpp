/*
 * Turns the three kinds of print record into the text of a serialization archive and back. Each
 * save_record fills a writer, which puts signature and version first and then appends the fields
 * as tokens; the matching load_record runs a reader over the same fields in the same order. The
 * text carries no field names, so both functions of a record must change together. The reader only
 * moves forward and raises archive_error at the first token that does not fit.
 */
#include "dolm/remote/archive.h"

#include <cstdint>
#include <limits>

#include "dolm/base/protocol.h"

namespace dolm {

namespace {

constexpr std::string_view signature = "serialization::archive";

// Writes tokens separated by one space, nothing before the first.
class writer {
  public:
    // The signature is 22 bytes long, so a record opens with "22 serialization::archive" and the
    // version follows.
    writer() {
        text(signature);
        number(protocol::archive_version_written);
    }
    void class_info() {
        number(0U);  // tracking level: records are never tracked
        number(0U);  // class version
    }
    void number(std::uint32_t value) { token(std::to_string(value)); }
    void signed_number(std::int32_t value) { token(std::to_string(value)); }
    void flag(bool value) { token(value ? "1" : "0"); }
    // The length in front lets the bytes hold spaces without escaping: "a b" becomes "3 a b". An
    // empty string still gets its separator, so a 7 after it gives "0  7", with two spaces.
    void text(std::string_view value) {
        number(static_cast<std::uint32_t>(value.size()));
        out_ += ' ';
        out_.append(value);
    }
    void margins(const margins_type& m) {
        number(m.top);
        number(m.right);
        number(m.bottom);
        number(m.left);
    }
    std::string take() { return std::move(out_); }

  private:
    void token(std::string_view t) {
        if (!out_.empty()) out_ += ' ';
        out_.append(t);
    }
    std::string out_;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the tokens back. Numbers may be preceded by any white space (as the library's own reader
// allows); a string's bytes follow exactly one separator byte after its length.
class reader {
  public:
    // The text is viewed, not copied, and must outlive the reader. The version is kept because
    // count() depends on it.
    explicit reader(std::string_view text) : text_(text) {
        if (text_view() != signature) fail("not a text archive");
        version_ = number(std::numeric_limits<std::uint32_t>::max());
        if (version_ < protocol::archive_version_written ||
            version_ > protocol::archive_version_max) {
            fail("unsupported archive version");
        }
    }
    void class_info() {
        if (number(1) != 0) fail("tracked object");
        if (number(std::numeric_limits<std::uint32_t>::max()) != 0) fail("unknown class version");
    }
    // A collection's count, and the item version later archive versions write after it.
    std::uint32_t count(std::size_t least_bytes_per_item) {
        const std::uint32_t n = number(std::numeric_limits<std::uint32_t>::max());
        if (version_ > 3) number(std::numeric_limits<std::uint32_t>::max());
        // Checked before the caller reserves memory for the items. Dividing avoids an overflow in
        // the multiplication: with 30 bytes left and 11 per item, 30 / 11 is 2, so a count of 3
        // fails.
        if (n > left() / least_bytes_per_item) fail("count exceeds the record");
        return n;
    }
    std::uint32_t number(std::uint32_t max) {
        skip_space();
        std::uint64_t value = 0;
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text_[at_++] - '0');
            // Tested at each digit, so `value` is at most 4294967295 before the next
            // multiplication by ten and the 64-bit sum cannot wrap, however many digits come.
            if (value > max) fail("number out of range");
        }
        if (at_ == start) fail("number expected");
        end_of_token();
        return static_cast<std::uint32_t>(value);
    }
    std::int32_t signed_number() {
        skip_space();
        const bool negative = at_ < text_.size() && text_[at_] == '-';
        if (negative) ++at_;
        // number() skips white space itself, so without this test "- 5" would pass as -5.
        if (at_ < text_.size() && is_space(text_[at_])) fail("number expected");
        const std::uint32_t magnitude = number(negative ? 0x80000000U : 0x7fffffffU);
        // Negated as unsigned because the magnitude 2147483648 has no positive int32 form; 0 minus
        // it gives 0x80000000, which converts to the lowest int32.
        return negative ? static_cast<std::int32_t>(0U - magnitude)
                        : static_cast<std::int32_t>(magnitude);
    }
    std::int32_t enumeration(std::int32_t last) {
        const std::int32_t value = signed_number();
        if (value < 0 || value > last) fail("enumeration out of range");
        return value;
    }
    bool flag() { return number(1) == 1; }
    std::string text() { return std::string(text_view()); }
    // number() stops at the separator and just that one byte is dropped, so "2  x" yields the
    // string " x". The view points into the reader's input; text() makes a copy.
    std::string_view text_view() {
        const std::uint32_t size = number(std::numeric_limits<std::uint32_t>::max());
        if (size > 0 || at_ < text_.size()) {
            // One separator byte, whatever it is, then the bytes. An empty string at the very
            // end may lack its separator.
            if (at_ >= text_.size()) fail("string truncated");
            ++at_;
        }
        return take(size);
    }
    void margins(margins_type& m) {
        const auto max = std::numeric_limits<std::uint32_t>::max();
        m.top = number(max);
        m.right = number(max);
        m.bottom = number(max);
        m.left = number(max);
    }
    void finish() {
        skip_space();
        if (at_ != text_.size()) fail("unexpected text after the record");
    }
    std::size_t left() const { return text_.size() - at_; }

    [[noreturn]] static void fail(const char* what) {
        throw archive_error(std::string("invalid record: ") + what);
    }

  private:
    std::string_view take(std::size_t size) {
        if (size > left()) fail("string exceeds the record");
        const std::string_view bytes = text_.substr(at_, size);
        at_ += size;
        return bytes;
    }
    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }
    void end_of_token() {
        if (at_ < text_.size() && !is_space(text_[at_])) fail("malformed number");
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::uint32_t version_ = 0;
};

// The smallest text of one bitmap_type after the first: "0  0 0 0 0" and its leading space.
constexpr std::size_t least_bitmap_bytes = 11;

}  // namespace

// Class information goes out only where a class first appears in the record, so adding, removing
// or moving a field can shift where it belongs.
std::string save_record(const print_parms& record) {
    writer w;
    w.class_info();
    w.text(record.printer);
    w.number(record.lines_per_page);
    w.number(record.copies);
    const document_layout& l = record.layout;
    w.class_info();
    w.signed_number(l.orientation);
    w.class_info();
    w.margins(l.margins);
    w.number(l.char_width);
    w.number(l.line_height);
    w.number(l.cols);
    w.number(l.rows);
    w.signed_number(l.fill);
    w.margins(l.cell_margins);  // the second margins_type: no class information
    w.number(l.fit_cols);
    w.number(l.fit_rows);
    w.class_info();
    w.number(static_cast<std::uint32_t>(l.bitmaps.size()));
    for (std::size_t i = 0; i < l.bitmaps.size(); ++i) {
        // The first element carries it for all; an empty list has none after its count of 0.
        if (i == 0) w.class_info();
        const bitmap_type& b = l.bitmaps[i];
        w.text(b.file);
        w.signed_number(b.left);
        w.signed_number(b.top);
        w.number(b.width);
        w.number(b.height);
    }
    return w.take();
}

// For printer "lp", crlf set and 2 copies, the text after the version is "0 0 2 lp 1 2".
std::string save_record(const print_raw_parms& record) {
    writer w;
    w.class_info();
    w.text(record.printer);
    w.flag(record.crlf);
    w.number(record.copies);
    return w.take();
}

std::string save_record(const bitmap_parms& record) {
    writer w;
    w.class_info();
    w.text(record.file);
    w.text(record.id);
    return w.take();
}

// Fields go into a local record that is moved out after finish(), so a text that fails leaves the
// caller's record as it was.
void load_record(std::string_view text, print_parms& record) {
    const auto max = std::numeric_limits<std::uint32_t>::max();
    reader r(text);
    print_parms loaded;
    r.class_info();
    loaded.printer = r.text();
    loaded.lines_per_page = r.number(max);
    loaded.copies = r.number(max);
    document_layout& l = loaded.layout;
    r.class_info();
    // The range is checked on the integer before the cast, so a value below 0 or above the last
    // enumerator never reaches the layout.
    l.orientation = static_cast<orientation_type>(r.enumeration(orientation_landscape));
    r.class_info();
    r.margins(l.margins);
    l.char_width = r.number(max);
    l.line_height = r.number(max);
    l.cols = r.number(max);
    l.rows = r.number(max);
    l.fill = static_cast<fill_type>(r.enumeration(fill_br));
    r.margins(l.cell_margins);
    l.fit_cols = r.number(max);
    l.fit_rows = r.number(max);
    r.class_info();
    // The first element is longer by its class information, so the minimum size still holds for
    // it.
    const std::uint32_t n = r.count(least_bitmap_bytes);
    l.bitmaps.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i == 0) r.class_info();
        bitmap_type b;
        b.file = r.text();
        b.left = r.signed_number();
        b.top = r.signed_number();
        b.width = r.number(max);
        b.height = r.number(max);
        l.bitmaps.push_back(std::move(b));
    }
    // White space may trail the record; anything else means the fields and the text disagree.
    r.finish();
    record = std::move(loaded);
}

void load_record(std::string_view text, print_raw_parms& record) {
    reader r(text);
    print_raw_parms loaded;
    r.class_info();
    loaded.printer = r.text();
    loaded.crlf = r.flag();
    loaded.copies = r.number(std::numeric_limits<std::uint32_t>::max());
    r.finish();
    record = std::move(loaded);
}

void load_record(std::string_view text, bitmap_parms& record) {
    reader r(text);
    bitmap_parms loaded;
    r.class_info();
    loaded.file = r.text();
    // When the id is empty, the record may end right after its length 0, without the separator.
    loaded.id = r.text();
    r.finish();
    record = std::move(loaded);
}

}  // namespace dolm
