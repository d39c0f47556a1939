/*
 * Runs qpdf and poppler's tools as child processes through run_process() and turns their exit
 * codes and output into test failures or values. Bytes in memory go through a temporary file and
 * then the same check as a path. The checks are EXPECT ones, so a failing test goes on.
 */
#include "tests/support/pdf_check.h"

#include <regex>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace test_support {

void expect_clean_pdf(const std::string& path) {
    const process_result r = run_process({"/usr/bin/qpdf", "--check", path});
    // qpdf exits with 0 for a clean file, 3 when it only warned, 2 for errors.
    EXPECT_EQ(r.exit_code, 0) << path << ":\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << path << ":\n" << r.out;
    EXPECT_TRUE(r.err.empty()) << path << ":\n" << r.err;
}

void expect_clean_pdf_bytes(const std::string& bytes) {
    temp_dir dir;
    const std::string path = dir.file("checked.pdf");
    write_file(path, bytes);
    expect_clean_pdf(path);
}

std::string pdf_tool(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    const process_result r = run_process(argv);
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    return r.out;
}

int pdf_pages(const std::string& file) {
    std::smatch m;
    const std::string info = pdf_tool("pdfinfo", {file});
    // "Pages:          12" gives 12; the report pads its columns, hence the \s+.
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

}  // namespace test_support
