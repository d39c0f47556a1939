// The window as a report viewer: opening the obvious ways, the menus' shortcuts, going to a page,
// what is kept between runs, and a PDF exported or printed from the print dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <filesystem>
#include <functional>

#include "lorvin/ui/TfrmViewerMain.h"
#include "lorvin/ui/ZtExportDialog.h"
#include "lorvin/ui/ZtFinder.h"
#include "lorvin/ui/ZtPgControl.h"
#include "lorvin/ui/ZtPgThread.h"
#include "tests/lorvin/ViewerTestSupport.h"
#include "tests/support/pdf_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives a TfrmViewerMain through its menu commands, key presses and dialogs, then checks what can
// be seen from outside: titles, status text, page positions and the files written. The fixture
// gives each test a temporary directory for its reports and for the state file, so one test's
// recent files and zoom do not reach another. Dialogs never wait for a user: a test sets a hook in
// ZtUi() before it triggers the command, and the messages land in ui. Windows are locals of the
// test bodies, so they are gone before TearDown stops the page threads, and the directory goes
// last of these.
class Menus : public ::testing::Test {
  protected:
    Menus() { settings.statePath = dir.file("config/lorvin.ini"); }
    void TearDown() override { EXPECT_TRUE(ZtPgThread::StopAll(10000)); }

    // A file of `pages` pages of 3 lines, "Pagina n riga k", with a form feed between pages.
    std::string Report(const std::string& name, int pages) {
        std::string text;
        for (int p = 1; p <= pages; ++p) {
            // The form feed goes in front of every page but the first, so the text has no trailing
            // one that could count as an extra, empty page.
            if (p > 1) text += "\f";
            for (int k = 1; k <= 3; ++k)
                text += "Pagina " + std::to_string(p) + " riga " + std::to_string(k) + "\n";
        }
        test_support::write_file(dir.file(name), text);
        return dir.file(name);
    }
    static std::string Status(TfrmViewerMain& w) {
        return w.statusBar()->currentMessage().toStdString();
    }
    // The control counts pages from 0, while the text in the reports counts from 1. Needs an open
    // document, because Current() is null without one.
    static int TopPage(TfrmViewerMain& w) { return w.Current()->TopPage() + 1; }

    RecordedUi ui;
    test_support::temp_dir dir;
    ZtSettings settings;
};

TEST_F(Menus, OpensTheObviousWays) {
    TfrmViewerMain window(settings);
    window.show();
    const std::string report = Report("report.prn", 2);
    EXPECT_EQ(window.windowTitle().toStdString(), "RiDovazo");

    // Nothing, or "-f" without a name (the desktop entry with no file): an empty viewer.
    EXPECT_FALSE(window.OpenArguments({}, ZtParmsOrigin::commandLine));
    EXPECT_FALSE(window.OpenArguments({"-f"}, ZtParmsOrigin::commandLine));
    EXPECT_EQ(window.DocumentCount(), 0);
    EXPECT_TRUE(ui.messages.empty());

    // One argument that is not an option is the file; the window takes its name.
    EXPECT_TRUE(window.OpenArguments({report}, ZtParmsOrigin::commandLine));
    EXPECT_EQ(window.windowTitle().toStdString(), "report.prn - RiDovazo");
    EXPECT_EQ(Status(window), "");

    // Options the viewer does not know are named in the status bar; the parse is unchanged.
    EXPECT_TRUE(window.OpenArguments({"-f", report, "-zoom", "3", "-x"}, ZtParmsOrigin::outside));
    // The 3 after -zoom is not listed, only the words that start with a dash, in the order given.
    EXPECT_EQ(Status(window), "Opzioni sconosciute, ignorate: -zoom -x");
    // Opening a file that is already open adds a second document instead of going back to the
    // first.
    EXPECT_EQ(window.DocumentCount(), 2);
    // Here the whole command line is one string, with the path in quotes. One unknown option gives
    // the singular form of the message, and -r 2 still takes effect.
    EXPECT_TRUE(window.OpenDocument("-f \"" + report + "\" -r 2 -pagina"));
    EXPECT_EQ(Status(window), "Opzione sconosciuta, ignorata: -pagina");
    EXPECT_EQ(window.Current()->Document().LinesPerPage(), 2);
    EXPECT_TRUE(ui.messages.empty());

    while (window.DocumentCount() > 0) window.m_BtnCloseClick();
    EXPECT_EQ(window.windowTitle().toStdString(), "RiDovazo");
}

TEST_F(Menus, ShortcutsReachTheirCommands) {
    TfrmViewerMain window(settings);
    window.show();
    window.activateWindow();
    // Shortcuts are delivered only to an active window, so without this every case below would
    // fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(window.OpenArguments({Report("a.prn", 5)}, ZtParmsOrigin::commandLine));
    const auto zoom = [&] { return window.m_CmbZoom->currentText().toStdString(); };
    int asked = 0, chosen = 0;
    std::vector<std::string> dialogs;
    ZtUi().askPage = [&](QWidget*, int current, int count) {
        // Packs both arguments into one number: page 1 of 5 gives 1 * 100 + 5 = 105. The answer,
        // 4, is a page number counted from 1.
        asked = current * 100 + count;
        return 4;
    };
    // A null name stands for a cancelled choice, so Ctrl+O is counted but opens nothing and a
    // single Ctrl+W later still empties the window.
    ZtUi().chooseFile = [&](QWidget*) {
        ++chosen;
        return QString();
    };
    ZtUi().runDialog = [&](QDialog& d) {
        dialogs.push_back(qobject_cast<QPrintDialog*>(&d)     ? "print"
                          : qobject_cast<ZtExportDialog*>(&d) ? "export"
                                                              : "other");
        // Rejecting keeps the print and export commands from producing anything; only the kind of
        // dialog is recorded.
        return int(QDialog::Rejected);
    };

    // The cases are one sequence, not independent checks: each starts from the state the previous
    // one left. The top page goes 4, 1, 2, 5, 4 and the zoom 125, 150, 125, 100, so a case added
    // or moved changes what the later ones must expect.
    const struct {
        QKeyCombination key;
        std::function<bool()> done;
    } cases[] = {
        {Qt::CTRL | Qt::Key_F,
         [&] {
             const bool shown = window.m_FindBar->isVisible() && window.m_FindText->hasFocus();
             window.m_FindText->setText(QStringLiteral("riga 2"));  // once on every page
             // The search finishes later, not within setText. F3 and Shift+F3 need the complete
             // matches, so this case waits for them; match 0 is then current and F3 moves to 1.
             return shown && WaitUntil([&] { return window.Current()->Finder().Done(); });
         }},
        {Qt::Key_F3, [&] { return window.Current()->CurrentMatch() == 1; }},
        {Qt::SHIFT | Qt::Key_F3, [&] { return window.Current()->CurrentMatch() == 0; }},
        {Qt::CTRL | Qt::Key_C,
         [&] { return QGuiApplication::clipboard()->text() == QStringLiteral("Pagina 1"); }},
        {Qt::CTRL | Qt::Key_G, [&] { return asked == 105 && TopPage(window) == 4; }},
        {Qt::CTRL | Qt::Key_Home, [&] { return TopPage(window) == 1; }},
        {Qt::CTRL | Qt::Key_PageDown, [&] { return TopPage(window) == 2; }},
        {Qt::CTRL | Qt::Key_End, [&] { return TopPage(window) == 5; }},
        {Qt::CTRL | Qt::Key_PageUp, [&] { return TopPage(window) == 4; }},
        {Qt::CTRL | Qt::Key_Plus, [&] { return zoom() == "125 %"; }},
        {Qt::CTRL | Qt::Key_Equal, [&] { return zoom() == "150 %"; }},
        {Qt::CTRL | Qt::Key_Minus, [&] { return zoom() == "125 %"; }},
        {Qt::CTRL | Qt::Key_0, [&] { return zoom() == "100 %"; }},
        {Qt::CTRL | Qt::Key_O, [&] { return chosen == 1; }},
        {Qt::CTRL | Qt::Key_P, [&] { return dialogs == std::vector<std::string>{"print"}; }},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_E,
         [&] {
             // The list keeps the entry from Ctrl+P, so both names are expected.
             return dialogs == std::vector<std::string>{"print", "export"};
         }},
        {Qt::CTRL | Qt::Key_W, [&] { return window.DocumentCount() == 0; }},
        {Qt::CTRL | Qt::Key_Q, [&] { return ui.quits == 1; }},
    };
    window.Current()->Select({0, 0}, {0, 8}, false);  // for Ctrl+C
    // Cleared so that text found there later can only come from the Ctrl+C case.
    QGuiApplication::clipboard()->clear();
    for (const auto& c : cases) {
        // After Ctrl+W there is no current document, so Ctrl+Q is sent to the window itself.
        QWidget* target = window.Current() ? static_cast<QWidget*>(window.Current()) : &window;
        QTest::keyClick(target, c.key.key(), c.key.keyboardModifiers());
        // done() must run once per case, since the first one also types the search text.
        EXPECT_TRUE(c.done()) << QKeySequence(c.key).toString().toStdString();
    }
}

TEST_F(Menus, SizeZoomAndRecentFilesAreKeptBetweenRuns) {
    const std::string first = Report("primo.prn", 1), second = Report("secondo.prn", 1);
    QSize size;
    {
        // The inner block ends the first run: destroying the window has to leave the state file
        // that is checked right after it.
        TfrmViewerMain window(settings);
        window.show();
        // Without a saved state the window takes a good part of the screen.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The lower bound gives way on a small screen: at 1920 wide the window needs at least 800,
        // at 640 wide at least 640.
        EXPECT_GE(window.width(), std::min(screen.width(), 800));
        EXPECT_GE(window.height(), std::min(screen.height(), 600));
        window.resize(700, 500);
        // Read back rather than assumed, because the layout's minimum size may not allow exactly
        // 700 by 500.
        size = window.size();
        ASSERT_TRUE(window.OpenArguments({first}, ZtParmsOrigin::commandLine));
        ASSERT_TRUE(window.OpenArguments({second}, ZtParmsOrigin::commandLine));
        // The list goes from "secondo, primo" to "primo, secondo" without a duplicate, which is
        // the order expected after the restart.
        ASSERT_TRUE(window.OpenArguments({first}, ZtParmsOrigin::commandLine));  // moves up
        window.ApplyZoom(zoom150);
    }
    ASSERT_TRUE(std::filesystem::exists(settings.statePath));

    TfrmViewerMain again(settings);
    again.show();
    EXPECT_EQ(again.size(), size);
    EXPECT_EQ(again.RecentFiles(),
              (QStringList{QString::fromStdString(first), QString::fromStdString(second)}));
    const QList<QAction*> recent = again.m_MenuRecent->actions();
    ASSERT_EQ(recent.size(), 2);
    // The ampersand makes the digit the entry's keyboard mnemonic; numbering starts at 1, so index
    // 1 shows 2.
    EXPECT_EQ(recent[1]->text().toStdString(), "&2 secondo.prn");
    recent[1]->trigger();
    ASSERT_EQ(again.DocumentCount(), 1);
    EXPECT_EQ(again.m_Tabs->tabText(0).toStdString(), "secondo.prn");
    EXPECT_EQ(again.m_CmbZoom->currentText().toStdString(), "150 %");
    EXPECT_DOUBLE_EQ(again.Current()->View().m_factor, 1.5);

    // At most ten, the most recent first.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(again.OpenArguments({Report("f" + std::to_string(i) + ".prn", 1)},
                                        ZtParmsOrigin::commandLine));
    // Two files were already listed and twelve more are opened, 14 different names in all, so the
    // oldest must have dropped out.
    EXPECT_EQ(again.RecentFiles().size(), TfrmViewerMain::kRecentFiles);
    EXPECT_EQ(again.RecentFiles().front().toStdString(), dir.file("f11.prn"));
}

TEST_F(Menus, ExportsAllPagesOrARangeAsPdf) {
    TfrmViewerMain window(settings);
    window.show();
    ASSERT_TRUE(window.OpenArguments({Report("tre.prn", 3)}, ZtParmsOrigin::commandLine));
    struct Case {
        // When false, from and to play no part in the result; an empty absent skips that check.
        bool range;
        int from, to;
        int pages;
        std::string first, absent;
    } cases[] = {
        {false, 0, 0, 3, "Pagina 1 riga 1", ""},
        {true, 2, 3, 2, "Pagina 2 riga 1", "Pagina 1"},
    };
    for (const Case& c : cases) {
        // The page count makes the names differ, tre-3.pdf and tre-2.pdf, so the second case
        // cannot pass on the first one's output.
        const std::string pdf = dir.file("tre-" + std::to_string(c.pages) + ".pdf");
        ZtUi().runDialog = [&](QDialog& d) {
            // The cast is to a reference, so any other dialog throws and fails the test.
            auto& dialog = dynamic_cast<ZtExportDialog&>(d);
            // Proposed: the document's name beside it.
            EXPECT_EQ(dialog.File().toStdString(), dir.file("tre.pdf"));
            dialog.m_File->setText(QString::fromStdString(pdf));
            dialog.m_Range->setChecked(c.range);
            dialog.m_From->setValue(c.from);
            dialog.m_To->setValue(c.to);
            // The dialog is never executed; accept() sets the result that is handed back as if a
            // user had confirmed.
            dialog.accept();
            return dialog.result();
        };
        window.ExportClick();
        ASSERT_TRUE(std::filesystem::exists(pdf));
        EXPECT_EQ(test_support::pdf_pages(pdf), c.pages);
        // The final "-" makes pdftotext write to standard output instead of a file beside the PDF.
        const std::string text = test_support::pdf_tool("pdftotext", {"-layout", pdf, "-"});
        EXPECT_NE(text.find(c.first), std::string::npos) << text;
        if (!c.absent.empty()) EXPECT_EQ(text.find(c.absent), std::string::npos);
    }
    // A file that cannot be written is named; nothing is left behind.
    const std::string nowhere = dir.file("manca/x.pdf");
    ZtUi().runDialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<ZtExportDialog&>(d);
        // The directory "manca" is never created, so the file cannot be opened for writing.
        dialog.m_File->setText(QString::fromStdString(nowhere));
        dialog.accept();
        return dialog.result();
    };
    window.ExportClick();
    // Exactly one message also shows that the two successful exports reported nothing.
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].first, "Impossibile scrivere " + nowhere);
}

TEST_F(Menus, ThePrintDialogPrintsIntoAPdfFile) {
    TfrmViewerMain window(settings);
    window.show();
    ASSERT_TRUE(window.OpenArguments({Report("stampa.prn", 2)}, ZtParmsOrigin::commandLine));
    const std::string pdf = dir.file("stampato.pdf");
    QString entry;
    ZtUi().runDialog = [&](QDialog& d) {
        // The dialog's own list of printers ends with its entry for a PDF file, filled in when
        // the dialog shows.
        d.show();
        // These are object names inside Qt's own print dialog, not the viewer's. If they are not
        // found the dialog is rejected, entry stays empty and the check for "PDF" fails.
        auto* printers = d.findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = d.findChild<QLineEdit*>(QStringLiteral("filename"));
        if (!printers || !file || printers->count() == 0) return int(QDialog::Rejected);
        entry = printers->itemText(printers->count() - 1);
        printers->setCurrentIndex(printers->count() - 1);
        // Set after the printer is selected, so the path is the last thing written to the field
        // before accepting.
        file->setText(QString::fromStdString(pdf));
        d.accept();
        return d.result();
    };
    window.m_BtnPrintClick();
    EXPECT_NE(entry.indexOf(QStringLiteral("PDF")), -1) << entry.toStdString();
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_EQ(test_support::pdf_pages(pdf), 2);
    const std::string text = test_support::pdf_tool("pdftotext", {pdf, "-"});
    // The last line of the last page, so its presence shows the report was not cut short.
    EXPECT_NE(text.find("Pagina 2 riga 3"), std::string::npos) << text;
}

}  // namespace
