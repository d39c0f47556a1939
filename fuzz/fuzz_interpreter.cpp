// The print-stream interpreter on any byte sequence, in Windows-1252 and in UTF-8, checking that
// sink calls always nest and, in UTF-8, that every run and the whole XML are well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "dolm/base/utf8.h"
#include "dolm/render/interpreter.h"
#include "dolm/render/xml_printer.h"

namespace {

void expect(bool ok) {
    if (!ok) __builtin_trap();
}

bool well_formed(std::string_view text) {
    return dolm::utf8_valid_prefix(text) == text.size();
}

class checked_sink : public dolm::document_printer {
  public:
    explicit checked_sink(bool utf8) : utf8_(utf8) {}
    void begin_document() override { expect(depth_ == 0 && !begun_), begun_ = true, depth_ = 1; }
    void begin_page(unsigned page) override {
        expect(depth_ == 1 && page == ++pages_), depth_ = 2, lines_ = 0;
    }
    void begin_line(unsigned line) override { expect(depth_ == 2 && line == ++lines_), depth_ = 3; }
    void end_line() override { expect(depth_ == 3), depth_ = 2; }
    void end_page() override { expect(depth_ == 2), depth_ = 1; }
    void end_document() override { expect(depth_ == 1), depth_ = 0; }
    void print_text(std::string_view text, const dolm::text_style& style) override {
        expect(depth_ == 3 && !text.empty());
        expect(!utf8_ || well_formed(text));
        expect(style.cpi == 10 || style.cpi == 12 || style.cpi == 15 || style.cpi == 17 ||
               style.cpi == 20);
    }
    void finish() { expect(depth_ == 0); }

  private:
    bool utf8_;
    int depth_ = 0;
    bool begun_ = false;
    unsigned pages_ = 0;
    unsigned lines_ = 0;
};

void run(const std::string& bytes, unsigned lines_per_page, const dolm::code_page& page) {
    std::istringstream in(bytes);
    checked_sink sink(page.utf8);
    dolm::interpret(sink, in, lines_per_page, page);
    sink.finish();
    std::istringstream again(bytes);
    std::ostringstream out;
    {
        dolm::xml_printer xml(out, page);
        dolm::interpret(xml, again, lines_per_page, page);
    }
    expect(!page.utf8 || well_formed(out.str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the page length, so short pages are reached too.
    unsigned lines_per_page = size > 0 ? data[0] % 8 : 66;
    run(bytes, lines_per_page, dolm::windows_1252());
    run(bytes, lines_per_page, *dolm::find_code_page("65001"));
    return 0;
}
