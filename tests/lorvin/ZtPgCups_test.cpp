// Printing a viewer document to a CUPS queue of the tests' own scheduler.
#include <gtest/gtest.h>

#include <QPrintDialog>
#include <QPrinter>

#include "lorvin/ui/ZtPgControl.h"
#include "tests/lorvin/ViewerTestSupport.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// Only the dialog is replaced by a function; the job itself goes through the scheduler, and its
// PDF is turned back into text, so the page choice is judged by what reached the queue.
TEST(PrintingToCups, OneJobTitledZeRuveReachesTheQueue) {
    auto& cups = test_support::private_cupsd::shared();  // before Qt reads the printer list
    cups.reset();
    RecordedUi ui;
    test_support::temp_dir dir;
    // Two form feeds make three pages, one word on each. The literal is split after "\x0c" because
    // the "d" of "due" is a hex digit and would be read as part of the escape.
    test_support::write_file(dir.file("doc.prn"),
                             "uno\n\x0c"
                             "due\n\x0c"
                             "tre\n");
    ZtPgControl control;
    ASSERT_TRUE(control.OpenFile(dir.file("doc.prn"), ZtParms()));

    QPrinter printer(QPrinter::HighResolution);
    // The dialog chooses the queue and pages 2 to 3.
    ZtUi().runDialog = [](QDialog& dialog) {
        QPrinter* p = static_cast<QPrintDialog&>(dialog).printer();
        p->setPrinterName(QString::fromLatin1(test_support::private_cupsd::pdf_queue));
        p->setPrintRange(QPrinter::PageRange);
        p->setFromTo(2, 3);
        return int(QDialog::Accepted);
    };
    control.Print(printer);
    // Shows that the choice made in the dialog landed in the caller's printer, before the wait for
    // a job in that queue.
    ASSERT_EQ(printer.printerName().toStdString(), test_support::private_cupsd::pdf_queue);

    const auto jobs = cups.wait_for_jobs(test_support::private_cupsd::pdf_queue, 1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, "ZeRuve");
    ASSERT_EQ(jobs[0].data.rfind("%PDF", 0), 0u);
    const std::string pdf = dir.file("job.pdf");
    test_support::write_file(pdf, jobs[0].data);
    const auto text = test_support::run_process({"/usr/bin/pdftotext", pdf, "-"});
    // With pages 2 to 3 chosen, the word of page 1 must be absent while those of both ends of the
    // range are there.
    EXPECT_EQ(text.out.find("uno"), std::string::npos);
    EXPECT_NE(text.out.find("due"), std::string::npos);
    EXPECT_NE(text.out.find("tre"), std::string::npos);
    EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
