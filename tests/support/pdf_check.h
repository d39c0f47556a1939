// Checks PDF files the tests wrote: with qpdf (the structure, cross references and every stream
// must read back without an error or a warning), and through poppler's tools.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Adds a test failure with qpdf's report unless "qpdf --check" finds the file clean.
void expect_clean_pdf(const std::string& path);

// The same for PDF bytes held in memory (written to a temporary file first).
void expect_clean_pdf_bytes(const std::string& bytes);

// Runs poppler's /usr/bin/<name> (pdfinfo, pdftotext, pdffonts, pdftoppm) with `args` and
// returns its standard output; adds a test failure unless it exits with 0.
std::string pdf_tool(const std::string& name, const std::vector<std::string>& args);

// The "Pages" of pdfinfo's report on `file`, or -1 when it gives none.
int pdf_pages(const std::string& file);

}  // namespace test_support
