// Checks a PDF file the tests wrote with qpdf: the structure, cross references and every
// stream must read back without an error or a warning.
#pragma once

#include <string>

namespace test_support {

// Adds a test failure with qpdf's report unless "qpdf --check" finds the file clean.
void expect_clean_pdf(const std::string& path);

// The same for PDF bytes held in memory (written to a temporary file first).
void expect_clean_pdf_bytes(const std::string& bytes);

}  // namespace test_support
