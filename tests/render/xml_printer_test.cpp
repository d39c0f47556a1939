// The XML reading: golden files, and the closing tag when the input fails mid-document.
#include "dolm/render/xml_printer.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include <gtest/gtest.h>

#include "dolm/render/interpreter.h"
#include "tests/support/process.h"

namespace dolm {
namespace {

std::string xml_of(std::istream& in, unsigned lines_per_page = 66) {
    std::ostringstream out;
    try {
        xml_printer printer(out);
        interpret(printer, in, lines_per_page);
    } catch (const std::exception&) {
        out << "<!--"
            << "error-->";
    }
    return out.str();
}

TEST(XmlPrinter, GoldenFiles) {
    const std::string folder = test_support::source_dir() + "/tests/data/xml/";
    std::ifstream cases(folder + "CASES");
    ASSERT_TRUE(cases) << "cannot read " << folder << "CASES";
    std::string line;
    int checked = 0;
    while (std::getline(cases, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string name = line.substr(0, line.find(' '));
        std::istringstream in(test_support::read_file(folder + name + ".prn"));
        EXPECT_EQ(xml_of(in), test_support::read_file(folder + name + ".xml")) << name;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// A stream buffer that delivers some bytes, then fails the next read.
class failing_buffer : public std::streambuf {
  public:
    explicit failing_buffer(std::string bytes) : bytes_(std::move(bytes)) {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

  protected:
    int_type underflow() override { throw std::runtime_error("read failed"); }

  private:
    std::string bytes_;
};

TEST(XmlPrinter, InputErrorStillClosesTheDocument) {
    failing_buffer buffer("abc\ndef");
    std::istream in(&buffer);
    EXPECT_EQ(xml_of(in),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<document>\n"
              "  <page n=\"1\">\n"
              "    <line n=\"1\"><text cpi=\"10\">abc</text></line>\n"
              "</document>\n<!--error-->");
}

}  // namespace
}  // namespace dolm
