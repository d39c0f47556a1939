// A document as a report viewer uses it, on the offscreen platform: find (counts, navigation
// across pages, case, the marks, a large document searched in the background), the mouse
// selection and the text it copies, the horizontal bar of a 143-column report, and dolm's codes
// chosen per document.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <string>

#include "lorvin/ui/TfrmViewerMain.h"
#include "lorvin/ui/ZtFinder.h"
#include "lorvin/ui/ZtPgControl.h"
#include "lorvin/ui/ZtPgThread.h"
#include "tests/lorvin/DocumentSource.h"
#include "tests/lorvin/ViewerTestSupport.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

class Report : public ::testing::Test {
  protected:
    void SetUp() override {
        window.resize(1000, 700);
        window.show();
    }
    void TearDown() override {
        while (window.DocumentCount() > 0) window.m_BtnCloseClick();
        EXPECT_TRUE(ZtPgThread::StopAll(10000));
    }
    ZtPgControl* Open(const std::string& name, const std::string& bytes) {
        test_support::write_file(dir.file(name), bytes);
        if (!window.OpenArguments({dir.file(name)}, ZtParmsOrigin::commandLine)) return nullptr;
        return window.Current();
    }
    // The viewport point in the left part of a column of a line shown (10 per inch, 100 %),
    // nearer the column's left edge than its right.
    static QPoint At(const ZtPgControl* doc, int row, int column) {
        const double px = doc->View().m_logPixelsX / 1440.0;
        const double py = doc->View().m_logPixelsY / 1440.0;
        return QPoint(static_cast<int>((column * 144 + 30) * px),
                      static_cast<int>((row * 240 + 120) * py));
    }
    std::string FindPanel() { return window.m_PanelFind->text().toStdString(); }

    RecordedUi ui;
    test_support::temp_dir dir;
    TfrmViewerMain window;
};

// Three pages longer than the window; "totale" on pages 1 and 3 (three times there), "Totale"
// once on page 2.
std::string ThreePages() {
    std::string filler;
    for (int i = 0; i < 40; ++i) filler += "riga\n";
    return "riga 1 totale\n" + filler + "\fTotale pagina\n" + filler + "\fx totale totale\n" +
           filler +
           "\x1b"
           "Etotale\n";
}

TEST_F(Report, FindCountsAndMovesAcrossPages) {
    ZtPgControl* doc = Open("tre.prn", ThreePages());
    ASSERT_NE(doc, nullptr);
    window.FindClick();
    ASSERT_TRUE(window.m_FindBar->isVisible());
    // Incremental: each letter searches again, the first match from the top shows.
    QTest::keyClicks(window.m_FindText, "totale");
    ASSERT_TRUE(WaitUntil([&] { return doc->Finder().Done(); }));
    EXPECT_EQ(doc->Finder().Count(), 5u);  // case ignored by default
    EXPECT_EQ(FindPanel(), "1 di 5");
    EXPECT_EQ(doc->CurrentMatch(), 0);

    // Next and previous, across pages and round the end; the page indicator follows.
    const struct {
        void (TfrmViewerMain::*step)();
        int match, page;
    } steps[] = {
        {&TfrmViewerMain::FindNextClick, 1, 2},     {&TfrmViewerMain::FindNextClick, 2, 3},
        {&TfrmViewerMain::FindNextClick, 3, 3},     {&TfrmViewerMain::FindNextClick, 4, 3},
        {&TfrmViewerMain::FindNextClick, 0, 1},     {&TfrmViewerMain::FindPreviousClick, 4, 3},
        {&TfrmViewerMain::FindPreviousClick, 3, 3},
    };
    for (const auto& s : steps) {
        (window.*s.step)();
        EXPECT_EQ(doc->CurrentMatch(), s.match);
        EXPECT_EQ(doc->TopPage() + 1, s.page) << s.match;
        EXPECT_EQ(FindPanel(), std::to_string(s.match + 1) + " di 5");
    }
    // The last match, "ESC E" before it left out: its column is that of what shows.
    const ZtMatch last = doc->Finder().Matches()[4];
    EXPECT_EQ(last.line, 125);
    EXPECT_EQ(last.column, 0);

    // Case: only the capital one; a text found nowhere says so.
    window.m_FindCase->setChecked(true);
    window.m_FindText->setText(QStringLiteral("Totale"));
    ASSERT_TRUE(WaitUntil([&] { return doc->Finder().Done(); }));
    EXPECT_EQ(doc->Finder().Count(), 1u);
    EXPECT_EQ(doc->Finder().Matches()[0].line, 42);
    window.m_FindText->setText(QStringLiteral("assente"));
    ASSERT_TRUE(WaitUntil([&] { return doc->Finder().Done(); }));
    EXPECT_EQ(FindPanel(), "Nessuna corrispondenza");
    EXPECT_FALSE(doc->FindNext());

    // Escape closes the bar and the marks go.
    window.m_FindText->setFocus();
    QTest::keyClick(window.m_FindText, Qt::Key_Escape);
    EXPECT_FALSE(window.m_FindBar->isVisible());
    EXPECT_EQ(doc->Finder().Text(), "");
    EXPECT_EQ(FindPanel(), "");
    EXPECT_EQ(window.DocumentCount(), 1);
}

TEST_F(Report, EveryMatchOnTheScreenIsMarked) {
    ZtPgControl* doc = Open("marks.prn", "abc abc\nxyz\nabc\n");
    ASSERT_NE(doc, nullptr);
    const auto colours = [&] {
        const QImage image = doc->viewport()->grab().toImage();
        int found = 0, current = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                found += p == qRgb(255, 240, 120);
                current += p == qRgb(255, 150, 50);
            }
        }
        return std::pair{found, current};
    };
    EXPECT_EQ(colours(), (std::pair{0, 0}));
    doc->Find(QStringLiteral("abc"), false);
    ASSERT_TRUE(WaitUntil([&] { return doc->Finder().Done(); }));
    const auto [found, current] = colours();
    // One current match, two others, each 3 columns by a line.
    EXPECT_GT(current, 0);
    EXPECT_GT(found, current);
    EXPECT_LT(found, current * 3);
}

TEST_F(Report, ALargeDocumentIsSearchedWithoutHoldingTheWindow) {
    std::string text;
    for (int i = 0; i < 300000; ++i) text += "riga " + std::to_string(i) + " del resoconto\n";
    text += "ultima riga con ago\n";
    ZtPgControl* doc = Open("grande.prn", text);
    ASSERT_NE(doc, nullptr);
    doc->Document().WaitRead();
    doc->Find(QStringLiteral("ago"), false);
    EXPECT_FALSE(doc->Finder().Done()) << "the search held the caller";
    // The event loop turns between the slices: a timer of 0 ms runs on every turn.
    int turns = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] { turns += doc->Finder().Done() ? 0 : 1; });
    turn.start(0);
    ASSERT_TRUE(WaitUntil([&] { return doc->Finder().Done(); }, 60000));
    EXPECT_GT(turns, 10);
    EXPECT_EQ(doc->Finder().Count(), 1u);
    EXPECT_EQ(doc->CurrentMatch(), 0);
    EXPECT_EQ(doc->Finder().Matches()[0].line, 300000);
}

TEST_F(Report, TheMouseSelectsLinesOrColumnsAndCopyTakesTheText) {
    ZtPgControl* doc = Open("sel.prn",
                            "Codice Descrizione    Prezzo\n"
                            "001    Perch\xe9 \x80      12,50\n"
                            "002\t\x1b"
                            "Evite\x1b"
                            "F         3,00\n");
    ASSERT_NE(doc, nullptr);
    QWidget* view = doc->viewport();
    // Lines: from column 7 of the first line to column 6 of the third.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, At(doc, 0, 7));
    QTest::mouseMove(view, At(doc, 2, 6));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, At(doc, 2, 6));
    EXPECT_EQ(doc->SelectedText().toStdString(),
              "Descrizione    Prezzo\n001    Perch\u00e9 \u20ac      12,50\n002   ");
    // Ctrl+C copies it, decoded in the page (1252: e acute, the euro sign).
    QApplication::clipboard()->clear();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(doc, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), doc->SelectedText());

    // With Alt: a rectangle of columns 7 to 18 on each line; TABs as spaces, codes left out.
    QTest::mousePress(view, Qt::LeftButton, Qt::AltModifier, At(doc, 0, 7));
    QTest::mouseMove(view, At(doc, 2, 18));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::AltModifier, At(doc, 2, 18));
    EXPECT_EQ(doc->SelectedText().toStdString(), "Descrizione\nPerch\u00e9 \u20ac   \n vite      ");
    EXPECT_TRUE(doc->CopySelection());
    EXPECT_EQ(QApplication::clipboard()->text(), doc->SelectedText());

    // A click without a drag selects nothing; Copy then has nothing to do.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, At(doc, 1, 3));
    EXPECT_FALSE(doc->HasSelection());
    EXPECT_FALSE(doc->CopySelection());
}

TEST_F(Report, AWideReportHasAHorizontalBarThatReachesItsLastColumn) {
    // 143 columns at 10 per inch: 20592 twips, wider than the page (16838) and than a window of
    // 1200 px (18000 twips at 96 dpi).
    std::string text;
    for (int i = 0; i < 20; ++i) text += std::string(142, '-') + "|\n";
    window.resize(1200 + 40, 700);
    ZtPgControl* doc = Open("largo.prn", text);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return doc->View().m_contentWidth == 143 * 144; }));
    QScrollBar* bar = doc->horizontalScrollBar();
    ASSERT_TRUE(WaitUntil([&] { return bar->isVisible(); }, 3000));
    const int visible = doc->View().VisibleWidth(doc->viewport()->width());
    EXPECT_EQ(bar->maximum(), 143 * 144 - visible);
    // The End of the bar shows the last column whole.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(doc->View().m_hpos + visible, 143 * 144);
    // The width fit shows the whole line and needs no bar.
    window.ApplyZoom(zoomFitWidth);
    EXPECT_TRUE(WaitUntil([&] { return !bar->isVisible(); }, 3000));
    EXPECT_EQ(doc->View().m_hpos, 0);
}

TEST_F(Report, DolmsCodesAreChosenPerDocument) {
    const std::string report = test_support::source_dir() + "/examples/report.prn";
    ASSERT_TRUE(window.OpenArguments({report}, ZtParmsOrigin::commandLine));
    ZtPgControl* mine = window.Current();
    ASSERT_TRUE(window.OpenArguments({report}, ZtParmsOrigin::commandLine));
    ZtPgControl* dolm = window.Current();
    mine->Document().WaitRead();
    EXPECT_EQ(mine->Document().PageCount(), 5u);  // lorvin's codes by default
    EXPECT_FALSE(window.m_ActDolmCodes->isChecked());

    window.m_ActDolmCodes->trigger();
    EXPECT_EQ(dolm->Codes(), ZtCodes::dolm);
    dolm->Document().WaitRead();
    EXPECT_EQ(dolm->Document().PageCount(), 4u);  // dolm prints it on 4
    EXPECT_EQ(mine->Codes(), ZtCodes::lorvin);    // the other document keeps its own
    window.m_Tabs->setCurrentIndex(0);
    EXPECT_FALSE(window.m_ActDolmCodes->isChecked());
    window.m_Tabs->setCurrentIndex(1);
    EXPECT_TRUE(window.m_ActDolmCodes->isChecked());

    // The setting (LORVIN_CODES, [lorvin] codes) makes it the codes of new documents.
    ZtSettings settings;
    settings.codes = ZtCodes::dolm;
    TfrmViewerMain other(settings);
    ASSERT_TRUE(other.OpenArguments({report}, ZtParmsOrigin::commandLine));
    EXPECT_EQ(other.Current()->Codes(), ZtCodes::dolm);
    EXPECT_TRUE(other.m_ActDolmCodes->isChecked());

    // A document from a source is read again from the lines it received.
    DocumentSource source({{"-t Sorgente\n", "a\n", "\fb\n"}});
    ASSERT_TRUE(window.OpenDocument("-client_host 127.0.0.1 -client_port " +
                                    std::to_string(source.port())));
    ASSERT_TRUE(WaitUntil([&] { return window.DocumentCount() == 3; }));
    ZtPgControl* fed = window.Current();
    ASSERT_TRUE(WaitUntil([&] { return ZtPgThread::Running() == 0; }));
    EXPECT_EQ(fed->Document().LineCount(), 3u);  // lorvin: "a", "", "b"
    ASSERT_TRUE(fed->SetCodes(ZtCodes::dolm));
    EXPECT_EQ(fed->Document().LineCount(), 2u);  // dolm: "a", "b"
    EXPECT_EQ(fed->Document().PageCount(), 2u);
    EXPECT_EQ(fed->Title().toStdString(), "Sorgente");
}

}  // namespace
