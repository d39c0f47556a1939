// Printing a document to a PDF file through QPrinter, checked with poppler-utils.
#include <gtest/gtest.h>

#include <QPrintDialog>
#include <QPrinter>
#include <filesystem>
#include <regex>

#include "lorvin/ui/ZtPgControl.h"
#include "tests/lorvin/ViewerTestSupport.h"
#include "tests/support/pdf_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

class Printing : public ::testing::Test {
  protected:
    void SetUp() override {
        // Three pages of two lines; page 1 turns bold on and sets pitch 12.
        test_support::write_file(dir.file("doc.prn"),
                                 "\x1b"
                                 "E\x1bMPrimo\nuno\tdue\nSecondo\n\x1b"
                                 "Ftesto\nTerzo \x80 5, \xe8\n");
        ZtParms parms;
        parms.parse("-r 2");
        ASSERT_TRUE(control.OpenFile(dir.file("doc.prn"), parms));
        ASSERT_EQ(control.Document().Pages().size(), 3u);
        QObject::connect(&control, &ZtPgControl::statusText,
                         [this](const QString& t) { status.push_back(t.toStdString()); });
    }
    void ToPdf(QPrinter& printer, const std::string& pdf) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        printer.setFullPage(true);  // the origin is the sheet's corner: positions are exact
    }

    RecordedUi ui;
    test_support::temp_dir dir;
    ZtPgControl control;
    std::vector<std::string> status;
};

TEST_F(Printing, EveryPageOnItsOwnSheetInTwips) {
    QPrinter printer(QPrinter::HighResolution);
    const std::string pdf = dir.file("all.pdf");
    ToPdf(printer, pdf);
    control.PrintPages(printer, 1, 3);

    EXPECT_EQ(test_support::pdf_pages(pdf), 3);
    EXPECT_NE(test_support::pdf_tool("pdfinfo", {pdf}).find("ZeRuve"), std::string::npos);
    EXPECT_EQ(status, (std::vector<std::string>{"Pag. 1", "Pag. 2", "Pag. 3"}));
    const std::string page2 = test_support::pdf_tool("pdftotext", {"-f", "2", "-l", "2", pdf, "-"});
    EXPECT_NE(page2.find("Secondo"), std::string::npos);
    EXPECT_EQ(page2.find("Primo"), std::string::npos);
    // Bytes are Windows-1252 text: 0x80 is the euro sign, 0xE8 an e with grave accent.
    const std::string page3 = test_support::pdf_tool("pdftotext", {"-f", "3", "-l", "3", pdf, "-"});
    EXPECT_NE(page3.find("Terzo \u20ac 5, \u00e8"), std::string::npos) << page3;
    // "Courier New" is Liberation Mono here, bold where the document says so.
    const std::string fonts = test_support::pdf_tool("pdffonts", {pdf});
    EXPECT_NE(fonts.find("LiberationMono-Bold"), std::string::npos) << fonts;

    // Pitch 12 is 10 points: "due" after a TAB at column 3 starts at column 8, 8 * 6 = 48 pt;
    // the second baseline lies two spacings (2 * 12 pt) below the top; poppler's box runs from
    // the ascent (0.83 em) above it to the descent (0.3 em) below it.
    const std::string bbox =
        test_support::pdf_tool("pdftotext", {"-bbox", "-f", "1", "-l", "1", pdf, "-"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        bbox, m,
        std::regex(
            "xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">due<")))
        << bbox;
    EXPECT_NEAR(std::stod(m[1]), 48.0, 0.5);
    EXPECT_NEAR(std::stod(m[2]), 24.0 - 8.3, 0.5);
    EXPECT_NEAR(std::stod(m[3]), 24.0 + 3.0, 0.5);
}

TEST_F(Printing, DialogRangesAndRefusals) {
    struct Case {
        bool accept;
        QPrinter::PrintRange range;
        int from, to;
        int pages;  // -1: no file
        const char* first;
    } cases[] = {
        {true, QPrinter::AllPages, 0, 0, 3, "Primo"},
        {true, QPrinter::PageRange, 2, 3, 2, "Secondo"},  // starts with page 2's stored state
        {true, QPrinter::PageRange, 3, 9, 1, "Terzo"},    // cut at the last page
        {false, QPrinter::AllPages, 0, 0, -1, ""},        // cancelled: nothing printed
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string pdf = dir.file("range" + std::to_string(n++) + ".pdf");
        QPrinter printer(QPrinter::HighResolution);
        ToPdf(printer, pdf);
        int minPage = 0, maxPage = 0;
        ZtUi().runDialog = [&](QDialog& dialog) {
            auto& print = static_cast<QPrintDialog&>(dialog);
            minPage = print.minPage();
            maxPage = print.maxPage();
            print.printer()->setPrintRange(c.range);
            if (c.range == QPrinter::PageRange) print.printer()->setFromTo(c.from, c.to);
            return c.accept ? QDialog::Accepted : QDialog::Rejected;
        };
        control.Print(printer);
        EXPECT_EQ(minPage, 1);
        EXPECT_EQ(maxPage, 3);
        if (c.pages < 0) {
            EXPECT_FALSE(std::filesystem::exists(pdf));
            continue;
        }
        EXPECT_EQ(test_support::pdf_pages(pdf), c.pages) << c.from << ".." << c.to;
        const std::string text =
            test_support::pdf_tool("pdftotext", {"-f", "1", "-l", "1", pdf, "-"});
        EXPECT_EQ(text.rfind(c.first, 0), 0u) << text;
    }
    EXPECT_TRUE(ui.messages.empty());
}

TEST(PrintingEmpty, NothingToPrint) {
    RecordedUi ui;
    int dialogs = 0;
    ZtUi().runDialog = [&](QDialog&) { return ++dialogs, 0; };
    ZtPgControl control;
    QPrinter printer;
    control.Print(printer);
    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0],
              std::make_pair(std::string("Niente da stampare"), std::string("Errore")));
}

}  // namespace
