// Graphic printing into spooler jobs, over the recording spooler and the real PDF device: one
// job per device, started by the document and completed by its end, on the printer's paper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dolm/platform/device.h"
#include "dolm/platform/print_target.h"
#include "dolm/platform/spooler_cups.h"
#include "tests/local/recording_spooler.h"
#include "tests/support/test_settings.h"

namespace dolm {
namespace {

// Draws `pages` empty sheets on one device of `target`; with `complete` false the device goes
// without its end_doc, as when drawing fails midway.
void draw(print_target& target, int pages, bool complete = true) {
    const std::unique_ptr<device> dc = target.create_dc();
    if (pages == 0) return;
    ASSERT_GT(dc->start_doc("dolm"), 0);
    for (int i = 0; i < pages; ++i) {
        ASSERT_GT(dc->start_page(), 0);
        ASSERT_GT(dc->end_page(), 0);
    }
    if (complete) {
        ASSERT_GT(dc->end_doc(), 0);
    }
}

class spooler_target_test : public ::testing::Test {
  protected:
    void SetUp() override { jobs.names = {"q"}; }
    recording_spooler jobs;
    settings defaults = test_support::test_settings();
};

TEST_F(spooler_target_test, EachDocumentIsAPdfJobOfItsOwn) {
    const auto target = open_spooler_target(jobs, "q", orientation_landscape, defaults);
    draw(*target, 2);
    draw(*target, 0);  // a copy that draws nothing leaves no job
    draw(*target, 1);
    ASSERT_EQ(jobs.jobs.size(), 2u);
    for (const recorded_job& job : jobs.jobs) {
        EXPECT_EQ(job.title, "dolm");
        EXPECT_EQ(job.format, job_format::pdf);
        EXPECT_EQ(job.orientation, orientation_landscape);
        EXPECT_TRUE(job.ended);
        const std::string pdf = job.bytes();
        EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
        EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
    }
    EXPECT_GT(jobs.jobs[0].writes.size(), 1u) << "streamed as drawn, not handed over whole";
}

TEST_F(spooler_target_test, DocumentLeftUnfinishedIsNotCompleted) {
    const auto target = open_spooler_target(jobs, "q", orientation_printer, defaults);
    draw(*target, 1, false);
    ASSERT_EQ(jobs.jobs.size(), 1u);
    EXPECT_FALSE(jobs.jobs[0].ended);
    EXPECT_TRUE(jobs.jobs[0].printer_closed) << "closing the printer cancels the open job";
}

TEST_F(spooler_target_test, UnknownPrinterFailsAtOnce) {
    EXPECT_THROW(open_spooler_target(jobs, "nope", orientation_printer, defaults), windows_error);
    EXPECT_TRUE(jobs.jobs.empty());
}

// The job asks for the drawing's sheet only where the printer would take another.
TEST_F(spooler_target_test, SheetIsThePrintersPaperTurnedByTheOrientation) {
    struct row {
        const char* why;
        std::optional<paper_size> printer_paper;
        const char* dolm_paper;
        orientation_type orientation;
        const char* media_box;
        bool asks_sheet;
    };
    const row rows[] = {
        {"printer's Letter", paper_size{612, 792}, "", orientation_portrait, "0 0 612 792", false},
        {"Letter turned", paper_size{612, 792}, "", orientation_landscape, "0 0 792 612", false},
        {"no paper known: A4", std::nullopt, "", orientation_printer, "0 0 595.27", true},
        {"DOLM_PAPER over the printer's", paper_size{612, 792}, "legal", orientation_printer,
         "0 0 612 1008", true},
    };
    for (const row& r : rows) {
        jobs.jobs.clear();
        jobs.paper = r.printer_paper;
        settings with_paper = defaults;
        with_paper.paper = r.dolm_paper;
        const auto target = open_spooler_target(jobs, "q", r.orientation, with_paper);
        draw(*target, 1);
        ASSERT_EQ(jobs.jobs.size(), 1u) << r.why;
        EXPECT_NE(jobs.jobs[0].bytes().find(std::string("/MediaBox [ ") + r.media_box),
                  std::string::npos)
            << r.why;
        EXPECT_EQ(jobs.jobs[0].sheet.has_value(), r.asks_sheet) << r.why;
        EXPECT_EQ(target->raw_queue(), !r.printer_paper) << r.why;
    }
}

}  // namespace
}  // namespace dolm
