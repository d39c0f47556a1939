// The print-stream interpreter on any byte sequence, checking that sink calls always nest.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "dolm/base/client.h"
#include "dolm/local/local_server.h"
#include "dolm/render/xml_printer.h"

namespace {

class checked_sink : public dolm::document_printer {
public:
    void begin_document() override { expect(depth_ == 0 && !begun_), begun_ = true, depth_ = 1; }
    void begin_page(unsigned page) override { expect(depth_ == 1 && page == ++pages_), depth_ = 2, lines_ = 0; }
    void begin_line(unsigned line) override { expect(depth_ == 2 && line == ++lines_), depth_ = 3; }
    void end_line() override { expect(depth_ == 3), depth_ = 2; }
    void end_page() override { expect(depth_ == 2), depth_ = 1; }
    void end_document() override { expect(depth_ == 1), depth_ = 0; }
    void print_text(const std::string& text, const dolm::text_style& style) override {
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

class testable_server : public dolm::local_server {
public:
    using local_server::local_server;
    void info() override {}
    void print_raw(const std::string&, bool, unsigned) override {}
    void print(const std::string&, unsigned, unsigned, const dolm::document_layout&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the page length, so short pages are reached too.
    unsigned lines_per_page = size > 0 ? data[0] % 8 : 66;
    std::istringstream in(bytes);
    std::ostringstream out;
    dolm::local_client client(in, out);
    testable_server server(client);
    checked_sink sink;
    server.interpret(sink, in, lines_per_page);
    sink.finish();
    std::istringstream again(bytes);
    dolm::xml_printer xml(out);
    server.interpret(xml, again, lines_per_page);
    return 0;
}
