// The print-stream interpreter on any byte sequence, checking that sink calls always nest.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "dolm/render/interpreter.h"
#include "dolm/render/xml_printer.h"

namespace {

class checked_sink : public dolm::document_printer {
  public:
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
        expect(style.cpi == 10 || style.cpi == 12 || style.cpi == 15 || style.cpi == 17 ||
               style.cpi == 20);
    }
    void finish() { expect(depth_ == 0); }

  private:
    static void expect(bool ok) {
        if (!ok) __builtin_trap();
    }
    int depth_ = 0;
    bool begun_ = false;
    unsigned pages_ = 0;
    unsigned lines_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the page length, so short pages are reached too.
    unsigned lines_per_page = size > 0 ? data[0] % 8 : 66;
    std::istringstream in(bytes);
    checked_sink sink;
    dolm::interpret(sink, in, lines_per_page);
    sink.finish();
    std::istringstream again(bytes);
    std::ostringstream out;
    dolm::xml_printer xml(out);
    dolm::interpret(xml, again, lines_per_page);
    return 0;
}
