// The main window on the offscreen platform: tabs, buttons, zoom, Escape, errors, and
// connection documents from a real loopback document source.
#include "lorvin/ui/TfrmViewerMain.h"

#include <gtest/gtest.h>

#include <QActionGroup>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPrinter>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <utility>

#include "lorvin/ui/ZtPgControl.h"
#include "lorvin/ui/ZtPgThread.h"
#include "lorvin/ui/ZtSingleInstance.h"
#include "tests/lorvin/DocumentSource.h"
#include "tests/lorvin/ViewerTestSupport.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// Exercises TfrmViewerMain through its own slots and through Qt events sent to its widgets.
// Documents come from files in a temporary folder, opened directly, or from a DocumentSource on a
// loopback port, whose tab appears later and is filled by a ZtPgThread worker. Tests therefore
// poll with WaitUntil before they look at anything a worker or the event loop delivers. Messages
// and quit requests land in ui, where tests count them and clear them between cases. The count of
// running workers is shared by all windows, so each test has to leave none behind, which TearDown
// checks.
class MainWindow : public ::testing::Test {
  protected:
    // Qt reports a child as visible only while its window is shown, so the visibility checks need
    // this.
    void SetUp() override { window.show(); }
    // Closes documents one at a time until none is left, then gives the workers ten seconds to
    // end. Windows that a test made for itself are already destroyed here, as they are locals of
    // the test body.
    void TearDown() override {
        while (window.DocumentCount() > 0) window.m_BtnCloseClick();
        EXPECT_TRUE(ZtPgThread::StopAll(10000));
    }

    // A file of n lines "name k"; -r takes 66 unless the text says otherwise.
    std::string File(const std::string& name, int lines) {
        // Lines are numbered from 0, and each ends with LF. At 66 lines a page, 70 lines make two
        // pages.
        std::string text;
        for (int k = 0; k < lines; ++k) text += name + " " + std::to_string(k) + "\n";
        test_support::write_file(dir.file(name), text);
        return dir.file(name);
    }
    // The quotes keep a path with spaces in one value. A path that itself holds a quote would
    // break this text, so such names go through OpenArguments instead.
    bool Open(const std::string& path) { return window.OpenDocument("-f \"" + path + "\""); }
    std::string Title(int i) { return window.m_Tabs->tabText(i).toStdString(); }
    std::string Connection(int port, const std::string& more = "") {
        return "-client_host 127.0.0.1 -client_port " + std::to_string(port) + more;
    }
    // Opens a connection document and waits for its tab; null when none came.
    ZtPgControl* OpenSource(TfrmViewerMain& w, int port) {
        // The count is taken before opening because a true result does not mean that the tab
        // exists yet. A failed connection can also bring a tab, so a non-null result does not mean
        // that the document was received.
        const int before = w.DocumentCount();
        if (!w.OpenDocument(Connection(port))) return nullptr;
        if (!WaitUntil([&] { return w.DocumentCount() > before; })) return nullptr;
        return w.Current();
    }
    ZtPgControl* OpenSource(int port) { return OpenSource(window, port); }

    // Members are destroyed in reverse order, so the window goes first, while the temporary folder
    // and the recorder still exist.
    RecordedUi ui;
    test_support::temp_dir dir;
    TfrmViewerMain window;
};

TEST_F(MainWindow, ButtonsTabsAndClosingOrder) {
    // Gives one digit per control in the order listed, 1 for enabled. "10000000000" therefore
    // means that just the open button can be used, which is the state without documents.
    const auto enabled = [this] {
        std::string s;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 window.OpenBtn, window.m_BtnPrint, window.m_BtnMail, window.m_BtnClose,
                 window.m_BtnFirst, window.m_BtnPrev, window.m_BtnNext, window.m_BtnLast,
                 window.m_BtnZoomIn, window.m_BtnZoomOut, window.m_CmbZoom})
            s += w->isEnabled() ? '1' : '0';
        return s;
    };
    EXPECT_EQ(enabled(), "10000000000");
    EXPECT_TRUE(window.m_Tabs->isHidden());
    EXPECT_EQ(window.m_CmbZoom->currentIndex(), -1);
    window.Idle();
    EXPECT_EQ(window.m_Panel1->text(), "");

    // 70 lines fill one page of 66 and put 4 on a second, which the indicator checks further down
    // rely on.
    ASSERT_TRUE(Open(File("a.prn", 70)));
    ASSERT_TRUE(Open(File("b.prn", 5)));
    ASSERT_TRUE(Open(File("c.prn", 5)));
    EXPECT_EQ(enabled(), "11111111111");
    EXPECT_FALSE(window.m_Tabs->isHidden());
    EXPECT_EQ(window.m_Tabs->currentIndex(), 2);
    EXPECT_EQ(window.m_CmbZoom->currentText(), "100 %");
    EXPECT_EQ(window.m_BtnZoomIn->toolTip(), "Ingrandisce");  // the short part of "x|x"
    EXPECT_EQ(window.m_BtnPrint->toolTip(), "Stampa");

    // Closing the middle document selects the one that was third.
    window.m_Tabs->setCurrentIndex(1);
    // The third document moves from index 2 to index 1, so the selected index stays 1 while the
    // document behind it changes.
    window.m_BtnCloseClick();
    ASSERT_EQ(window.DocumentCount(), 2);
    EXPECT_EQ(Title(0), "a.prn");
    EXPECT_EQ(Title(1), "c.prn");
    EXPECT_EQ(window.m_Tabs->currentIndex(), 1);
    EXPECT_TRUE(window.Document(1)->isVisible());
    EXPECT_FALSE(window.Document(0)->isVisible());

    // Closing the last tab selects the one before it.
    window.m_BtnCloseClick();
    EXPECT_EQ(window.m_Tabs->currentIndex(), 0);
    EXPECT_TRUE(window.Document(0)->isVisible());
    window.Idle();
    EXPECT_EQ(window.m_Panel1->text(), "Pag. 1/2");
    window.m_BtnNextClick();
    window.Idle();
    EXPECT_EQ(window.m_Panel1->text(), "Pag. 2/2");

    window.m_BtnCloseClick();
    EXPECT_EQ(window.DocumentCount(), 0);
    EXPECT_TRUE(window.m_Tabs->isHidden());
    EXPECT_EQ(enabled(), "10000000000");
    window.Idle();
    EXPECT_EQ(window.m_Panel1->text(), "");
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(MainWindow, OpenButtonAndHints) {
    const std::string path = File("scelto.prn", 3);
    window.OpenBtn->click();  // cancelled: nothing opens
    EXPECT_EQ(window.DocumentCount(), 0);
    // Replacing the chooser lets the click run its whole path without a dialog that would wait for
    // a user.
    ZtUi().chooseFile = [&](QWidget*) { return QString::fromStdString(path); };
    window.OpenBtn->click();
    ASSERT_EQ(window.DocumentCount(), 1);
    EXPECT_EQ(Title(0), "scelto.prn");
    EXPECT_EQ(window.Current()->Document().LinesPerPage(), 66);  // only -f is given

    // Panel 0 shows the long part of the hint of the control under the mouse.
    struct Case {
        QToolButton* button;
        const char* tip;
        const char* panel;
    } cases[] = {{window.m_BtnZoomOut, "Riduce", "Riduce"},
                 {window.m_BtnPrev, "Pagina precedente", "Pagina precedente"}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.button->toolTip(), c.tip);
        // Sending the event straight to the button stands in for the mouse resting on it. The text
        // passed is the button's own status tip, so the check covers both the stored hint and its
        // way to the panel.
        QStatusTipEvent hover(c.button->statusTip());
        QCoreApplication::sendEvent(c.button, &hover);
        EXPECT_EQ(window.m_Panel0->text(), c.panel);
    }
}

TEST_F(MainWindow, ZoomButtonsListAndMenu) {
    ASSERT_TRUE(Open(File("z.prn", 3)));
    const auto zoomText = [this] { return window.m_CmbZoom->currentText().toStdString(); };
    const auto checked = [this] {
        // The group has no checked action when no menu entry matches, and the empty string then
        // makes the comparison fail instead of reading through a null pointer.
        QAction* a = window.m_ZoomGroup->checkedAction();
        return a ? a->text().toStdString() : std::string();
    };
    // The list runs from 400 % to 25 %, then the fits; the buttons step through it.
    ASSERT_EQ(window.m_CmbZoom->count(), 11);
    window.m_CmbZoomChange(0);
    EXPECT_EQ(zoomText(), "400 %");
    EXPECT_DOUBLE_EQ(window.Current()->View().m_factor, 4.0);
    window.m_BtnZoomInClick();  // the largest stays
    EXPECT_EQ(zoomText(), "400 %");
    // Eight steps lead from 400 % down to 25 %, and the ninth repeats 25 % to show that the
    // smallest step stays. The menu's check mark has to follow the list at each one.
    const char* const down[] = {"300 %", "200 %", "150 %", "125 %", "100 %",
                                "75 %",  "50 %",  "25 %",  "25 %"};
    for (const char* z : down) {
        window.m_BtnZoomOutClick();
        EXPECT_EQ(zoomText(), z);
        EXPECT_EQ(checked(), z);
    }
    window.m_BtnZoomInClick();
    EXPECT_EQ(zoomText(), "50 %");
    // From a fit, the step past its factor.
    window.ApplyZoom(zoomFitPage);
    EXPECT_EQ(checked(), "&Pagina intera");
    // The factor is read before the click, because the click replaces the fit with a fixed step.
    const double fit = window.Current()->View().m_factor;
    window.m_BtnZoomInClick();
    EXPECT_GT(window.Current()->View().m_factor, fit);
    // A fit can fall between two steps, so the expected value is worked out from the fit factor
    // itself and not from a fixed entry of the list.
    EXPECT_EQ(window.Current()->View().m_factor, ZtZoomPercent(ZtZoomIn(fit)) / 100.0);
}

TEST_F(MainWindow, FitsFollowTheWindowSize) {
    ASSERT_TRUE(Open(File("w1.prn", 3)));
    ASSERT_TRUE(Open(File("w2.prn", 3)));
    window.ApplyZoom(zoomFitWidth);
    // Turns the viewport's width into twips, 1440 to the inch, and divides by the page width of
    // 16838. At 96 dots an inch, 960 pixels are 14400 twips, a factor of about 0.855. It reads the
    // current document on each call, so it also serves after the resize.
    const auto expected = [this] {
        const ZtPgControl* doc = window.Current();
        return dolm::mul_div(doc->viewport()->width(), 1440, doc->View().m_logPixelsX) / 16838.0;
    };
    const double before = window.Current()->View().m_factor;
    EXPECT_DOUBLE_EQ(before, expected());
    // The bars show or hide once the event loop turns.
    const auto barHidden = [this] {
        return WaitUntil([&] { return !window.Current()->horizontalScrollBar()->isVisible(); },
                         3000);
    };
    EXPECT_TRUE(barHidden());

    window.resize(window.width() + 300, window.height());
    // The resize reaches the view through the event loop, so the larger factor has to be waited
    // for before the exact value is compared.
    ASSERT_TRUE(WaitUntil([&] { return window.Current()->View().m_factor > before; }, 3000));
    EXPECT_DOUBLE_EQ(window.Current()->View().m_factor, expected());
    EXPECT_TRUE(barHidden());

    window.ApplyZoom(zoomFitPage);
    const double page = window.Current()->View().m_factor;
    // Only the height grows here, so a larger factor shows that the height is what limits the page
    // fit at this window size.
    window.resize(window.width(), window.height() + 200);
    ASSERT_TRUE(WaitUntil([&] { return window.Current()->View().m_factor > page; }, 3000));
}

TEST_F(MainWindow, OptionTextsThatOpenNothing) {
    const std::string file = File("ok.prn", 2);
    // The last field is the expected result of OpenDocument. It is kept apart from the message
    // because some texts open nothing and still are no error.
    struct Case {
        std::string text;
        std::string message;  // empty: none
        bool opened;
    } cases[] = {
        {"-f \"" + dir.file("missing.prn") + "\"", "Impossibile aprire " + dir.file("missing.prn"),
         false},
        {"-f", "", false},  // the desktop entry's "-f %f" without a file: nothing, no error
        {"parola -f x", "Parametro <parola> errato", false},
        {"-f \"senza fine", "Valore tra doppi apici <\"senza fine> non terminato", false},
        {"-r 5", "", false},                                       // neither -f nor a connection
        {"-client_host 127.0.0.1 -f \"" + file + "\"", "", true},  // no port: the file opens
    };
    for (const Case& c : cases) {
        // Messages add up over the cases, so without this the count and index 0 would refer to an
        // earlier one.
        ui.messages.clear();
        EXPECT_EQ(window.OpenDocument(c.text), c.opened) << c.text;
        if (c.message.empty()) {
            EXPECT_TRUE(ui.messages.empty()) << c.text;
        } else {
            ASSERT_EQ(ui.messages.size(), 1u) << c.text;
            EXPECT_EQ(ui.messages[0].first, c.message);
            EXPECT_EQ(ui.messages[0].second, "Errore");
        }
    }
    // Of all the cases just the last opens a document, so a single tab proves that the others left
    // nothing behind.
    EXPECT_EQ(window.DocumentCount(), 1);
}

TEST_F(MainWindow, AFileCutShortOpensWithWhatWasReadAndSaysSo) {
    // The line bound is shortened so the file stays small.
    ZtSettings settings;
    // Settings are handed over when a window is built, so this test makes a window of its own with
    // the lower bound.
    settings.fileDocument.maxLineBytes = 2000;
    TfrmViewerMain shortLines(settings);
    const std::string path = dir.file("long.prn");
    // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
    // before the file is opened. The line of 1100 bytes is within the bound of 2000, and the one
    // of 2001 is a single byte over it.
    std::ofstream(path, std::ios::binary)
        << "prima\n" + std::string(1100, 'x') + "\n" + std::string(2001, 'y') + "\nultima\n";
    ui.messages.clear();
    ASSERT_TRUE(shortLines.OpenDocument("-f \"" + path + "\""));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].first,
              "Riga troppo lunga in " + path + ": il documento si ferma alla riga 2");
    EXPECT_EQ(ui.messages[0].second, "Errore");
    // Reading stops before the long line, so "prima" and the x line remain, and "ultima" is
    // missing although it is short.
    EXPECT_EQ(shortLines.Current()->Document().Lines().size(), 2u);
}

TEST_F(MainWindow, ALargeFileShowsAtOnceAndTheEndWaitsForTheReading) {
    // 40,000 lines over 4 MB: more than the lines read before the tab shows.
    std::string text;
    for (int k = 0; k < 40000; ++k)
        text += "riga " + std::to_string(k) + std::string(90, '.') + "\n";
    test_support::write_file(dir.file("grande.prn"), text);
    ASSERT_TRUE(Open(dir.file("grande.prn")));
    ZtPgControl* doc = window.Current();
    // A lower limit and not an exact count, since the rest of the file may be read at any moment
    // after the tab shows.
    EXPECT_GE(doc->Document().LineCount(), 1000u);
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QCoreApplication::sendEvent(doc, &end);
    // Lines count from 0, so the last of 40000 is 39999. Reaching it at once means that the key
    // handling waited for the whole file.
    EXPECT_EQ(doc->View().m_top, 39999);
    // End left the view inside the last page, so it goes back to the first page to make the next
    // click move it.
    window.m_BtnFirstClick();
    window.m_BtnLastClick();
    EXPECT_EQ(doc->View().m_top, 606 * 66);
    window.Idle();
    EXPECT_EQ(window.m_Panel1->text(), "Pag. 607/607");
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(MainWindow, AFileThatChangesWhileOpenIsTold) {
    const std::string path = File("cambia.prn", 3);
    ASSERT_TRUE(Open(path));
    // Appending happens after the document was opened, and the temporary stream flushes and closes
    // here, so the change is on disk before the wait starts.
    std::ofstream(path, std::ios::app) << "una riga in piu\n";
    ASSERT_TRUE(WaitUntil([&] { return !ui.messages.empty(); }, 5000));
    EXPECT_EQ(ui.messages[0].first,
              "Il file " + path + " è cambiato dopo l'apertura: riaprirlo per vederlo com'è ora");
    // The added line is not taken in: the view keeps the three lines it opened with until the user
    // opens the file again.
    EXPECT_EQ(window.Current()->Document().LineCount(), 3u);
}

TEST_F(MainWindow, EscapeClosesTheViewOrEndsTheProgram) {
    ASSERT_TRUE(Open(File("e1.prn", 3)));
    ASSERT_TRUE(Open(File("e2.prn", 3)));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window.Current(), &escape);
    // The tab goes away after the key event has returned, so the count is waited for and not read
    // at once.
    ASSERT_TRUE(WaitUntil([&] { return window.DocumentCount() == 1; }, 3000));
    EXPECT_EQ(Title(0), "e1.prn");
    EXPECT_EQ(ui.quits, 0);

    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key goes to the window itself and not to a view. It then asks to end the program, which
    // ui counts as a quit, and the open document stays.
    QCoreApplication::sendEvent(&window, &again);
    EXPECT_EQ(ui.quits, 1);
    EXPECT_EQ(window.DocumentCount(), 1);
}

TEST_F(MainWindow, KeysScrollTheView) {
    ASSERT_TRUE(Open(File("k.prn", 1000)));
    ZtPgControl* doc = window.Current();
    // The rows build on each other, since the view keeps its position between keys: 0, down to 1,
    // a page of ten to 11, up to 10, then a page up stops at 0.
    struct Case {
        Qt::Key key;
        int top;
        int hpos;
    } cases[] = {
        {Qt::Key_Down, 1, 0},   {Qt::Key_PageDown, 11, 0}, {Qt::Key_Up, 10, 0},
        {Qt::Key_PageUp, 0, 0}, {Qt::Key_Right, 0, 240},   {Qt::Key_Left, 0, 0},
        {Qt::Key_End, 999, 0},  {Qt::Key_Home, 0, 0},      {Qt::Key_A, 0, 0},
        {Qt::Key_Tab, 0, 0},  // kept by the view: the focus stays
    };
    for (const Case& c : cases) {
        QKeyEvent key(QEvent::KeyPress, c.key, Qt::NoModifier);
        QCoreApplication::sendEvent(doc, &key);
        EXPECT_EQ(doc->View().m_top, c.top) << c.key;
        EXPECT_EQ(doc->View().m_hpos, c.hpos) << c.key;
        // The bar ends at 991 while the top line can go on to 999, so after End the bar shows 991
        // and the view is eight lines further.
        EXPECT_EQ(doc->verticalScrollBar()->value(), std::min(991, c.top));
        EXPECT_EQ(window.focusWidget(), doc) << c.key;
    }
    // After End, a resize moves the top line to the line of thumb position 991.
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QCoreApplication::sendEvent(doc, &end);
    window.resize(window.width(), window.height() + 40);
    EXPECT_TRUE(WaitUntil([&] { return doc->View().m_top == 991; }, 3000));
}

TEST_F(MainWindow, TheWheelMovesTheViewAndItsBarsTogether) {
    ASSERT_TRUE(Open(File("w.prn", 1000)));
    ZtPgControl* doc = window.Current();
    QScrollBar* v = doc->verticalScrollBar();
    QScrollBar* h = doc->horizontalScrollBar();
    ASSERT_TRUE(h->isVisible());  // at 100 % the page is wider than the window
    struct Case {
        QWidget* target;
        int notches;  // positive: towards the end
        int top;
        int hpos;
    } cases[] = {
        {doc->viewport(), 2, 6, 0},  // three lines a notch
        {v, 1, 9, 0},                // over the bar: the same lines
        {v, -4, 0, 0},               // stops at the first line
        {h, 1, 0, 720},              // three 240-twip steps
        {h, -1, 0, 0},
    };
    for (const Case& c : cases) {
        const QPoint at(2, 2);
        // Qt counts 120 for one notch and uses negative values for turning towards the user, so
        // the sign is flipped to make positive notches move towards the end. The global position
        // is taken from the widget that receives the event.
        QWheelEvent wheel(at, c.target->mapToGlobal(at), QPoint(), QPoint(0, -120 * c.notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(c.target, &wheel);
        EXPECT_EQ(doc->View().m_top, c.top) << c.notches;
        EXPECT_EQ(doc->View().m_hpos, c.hpos) << c.notches;
        // The bar has a scale of its own, so it is compared with the position that the view works
        // out for 1000 lines and not with the top line.
        EXPECT_EQ(v->value(), doc->View().VPosition(1000)) << c.notches;
        EXPECT_EQ(h->value(), c.hpos) << c.notches;
    }
}

// A connection document: the parameter lines, then the document line by line.
TEST_F(MainWindow, ConnectionDocuments) {
    // "-r 2" puts three lines on two pages, and "tre" counts although no line end follows it. "-@"
    // announces a further option line, so the title comes from the second one. The form feed ends
    // both the line "a" and its page. An option line alone gives a document with no lines and no
    // pages.
    struct Case {
        std::vector<std::string> chunks;
        std::string title;
        std::vector<std::string> lines;
        std::size_t pages;
    } cases[] = {
        {{"-t \"Dal server\" -r 2\n", "uno\n", "due\n", "tre"},
         "Dal server",
         {"uno", "due", "tre"},
         2},
        {{"-@ -r 0\n", "-t Secondo\n", "a\x0c", "b\n"}, "Secondo", {"a", "b"}, 2},
        {{"\n", "-t non opzione\n"}, "127.0.0.1", {"-t non opzione"}, 1},  // empty first line
        {{"-t Vuoto\n"}, "Vuoto", {}, 0},
    };
    for (const Case& c : cases) {
        DocumentSource source({c.chunks, 5});
        ZtPgControl* doc = OpenSource(source.port());
        ASSERT_NE(doc, nullptr) << c.title;
        EXPECT_EQ(Title(window.m_Tabs->currentIndex()), c.title);
        // The tab shows while the worker is still receiving, so the lines are complete only when
        // no worker runs any more.
        ASSERT_TRUE(WaitUntil([&] { return ZtPgThread::Running() == 0; }));
        std::vector<std::string> lines;
        for (const LineRecord& l : doc->Document().Lines()) lines.push_back(l.text);
        EXPECT_EQ(lines, c.lines) << c.title;
        EXPECT_EQ(doc->Document().Pages().size(), c.pages) << c.title;
    }
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(MainWindow, ConnectionFailures) {
    // Unreachable, or closed before the option lines are in: an empty tab that says so, and a
    // box that names the host and the port.
    const int closed = DocumentSource::ClosedPort();
    DocumentSource mute(DocumentSource::Options{});  // closes without a line
    DocumentSource half({{"-@ -t Metà\n"}});         // announces a second line, then closes
    // In the last row the title comes from the option line that did arrive. The other two have
    // received no title and fall back to the host.
    const struct {
        int port;
        std::string title, message;
    } failures[] = {
        {closed, "127.0.0.1",
         "Impossibile collegarsi a 127.0.0.1:" + std::to_string(closed) +
             ": connessione rifiutata"},
        {mute.port(), "127.0.0.1",
         "La sorgente 127.0.0.1:" + std::to_string(mute.port()) +
             " ha chiuso la connessione prima di inviare le opzioni"},
        {half.port(), "Metà",
         "La sorgente 127.0.0.1:" + std::to_string(half.port()) +
             " ha chiuso la connessione prima di inviare le opzioni"},
    };
    for (const auto& f : failures) {
        ui.messages.clear();
        ZtPgControl* doc = OpenSource(f.port);
        // These failures still bring a tab, so OpenSource must find one here, unlike the option
        // errors tested further down.
        ASSERT_NE(doc, nullptr) << f.message;
        EXPECT_EQ(Title(window.m_Tabs->currentIndex()), f.title + " (errore)");
        EXPECT_EQ(window.m_Tabs->tabToolTip(window.m_Tabs->currentIndex()).toStdString(),
                  f.message);
        ASSERT_TRUE(WaitUntil([&] { return !ui.messages.empty(); }));
        EXPECT_EQ(ui.messages[0].first, f.message);
        EXPECT_EQ(doc->Document().LineCount(), 0u);
        window.Idle();
        EXPECT_EQ(window.m_Panel1->text().toStdString(), f.message);
        // With no lines there is no page to go to, so paging reports failure.
        EXPECT_FALSE(doc->GoPage(goNext));
    }
    ui.messages.clear();

    // A parameter error, option lines that do not come within their deadline, or one longer
    // than its bound: the message, no tab.
    ZtSettings settings;
    settings.source.optionDeadlineMs = 300;
    TfrmViewerMain impatient(settings);
    DocumentSource bad({{"parola\n", "testo\n"}});
    DocumentSource silent({{}, 0, false, true});
    // 64 MiB without a line end, far more than a sensible option line, and the connection is then
    // held open, so neither a newline nor a close can end the reading.
    DocumentSource huge({{"-t " + std::string(64 << 20, 'x')}, 0, false, true});
    // The sources are opened one after the other, each waiting for its own message. This fixes the
    // order of the messages, which the checks below address by index.
    for (DocumentSource* source : {&bad, &silent, &huge}) {
        const std::size_t before = ui.messages.size();
        // Opening reports success because the option lines are read later; the error arrives as a
        // message.
        EXPECT_TRUE(impatient.OpenDocument(Connection(source->port())));
        EXPECT_TRUE(WaitUntil([&] { return ui.messages.size() > before; }));
    }
    ASSERT_EQ(ui.messages.size(), 3u);
    const auto where = [](DocumentSource& s) {
        return "127.0.0.1:" + std::to_string(s.port()) + ": ";
    };
    EXPECT_EQ(ui.messages[0].first, where(bad) + "Parametro <parola> errato");
    EXPECT_EQ(ui.messages[1].first,
              where(silent) + "ZtClientSocket::recvline : stringa non terminata");
    EXPECT_EQ(ui.messages[2].first,
              where(huge) + "ZtClientSocket::recvline : stringa non terminata");
    EXPECT_EQ(impatient.DocumentCount(), 0);
    EXPECT_TRUE(WaitUntil([] { return ZtPgThread::Running() == 0; }));
    // The source sets this flag when a send fails or is cut short, so it shows that the viewer
    // hung up while the 64 MiB were still on their way.
    EXPECT_TRUE(WaitUntil([&] { return huge.peerClosed(); })) << "the long line was all read";

    // "-dump" from the network writes no file.
    const std::string dump = dir.file("dump.txt");
    DocumentSource dumping({{"-dump \"" + dump + "\" -t D\n", "x\n"}});
    ASSERT_NE(OpenSource(dumping.port()), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ZtPgThread::Running() == 0; }));
    EXPECT_EQ(window.Current()->Document().Lines().size(), 1u);
    // The document itself opens with its one line, so the option is accepted in the text and has
    // no effect on the disk.
    EXPECT_FALSE(std::filesystem::exists(dump));
}

TEST_F(MainWindow, ClosingTheTabWhileTheSourceSends) {
    DocumentSource source({{"-t Flusso\n"}, 2, true});
    ZtPgControl* doc = OpenSource(source.port());
    ASSERT_NE(doc, nullptr);
    // Waiting for 20 lines makes sure that the tab is closed in the middle of the stream and not
    // before the first line has arrived.
    ASSERT_TRUE(WaitUntil([&] { return doc->Document().Lines().size() >= 20; }));
    window.m_BtnCloseClick();
    EXPECT_EQ(window.DocumentCount(), 0);
    // The worker ends at the next line and closes the connection; the source sees it.
    EXPECT_TRUE(WaitUntil([&] { return ZtPgThread::Running() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return source.peerClosed(); }));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindow, OnlyTheSelectedDocumentWritesThePageIndicator) {
    // A connection document fills in the background, a page a line, while a file is shown.
    DocumentSource source({{"-t Sfondo -r 1\n"}, 2, true});
    const ZtPgControl* background = OpenSource(source.port());
    ASSERT_NE(background, nullptr);
    ASSERT_TRUE(Open(File("davanti.prn", 3)));
    window.Idle();
    EXPECT_EQ(window.m_Panel1->text(), "Pag. 1/1");
    // Taken after the file is in front, so the pages counted from here on are added while another
    // document is selected.
    const std::size_t pages = background->Document().Pages().size();
    QString other;
    // The condition runs again and again while it waits, so it doubles as a watch on the panel and
    // keeps any other text it sees. Asking for more than 30 new pages makes sure that the
    // background document was really growing during the watch.
    ASSERT_TRUE(WaitUntil([&] {
        if (window.m_Panel1->text() != "Pag. 1/1") other = window.m_Panel1->text();
        return background->Document().Pages().size() > pages + 30;
    }));
    EXPECT_EQ(other.toStdString(), "");
}

TEST_F(MainWindow, GarbageFromTheSourceIsShownAndPrinted) {
    // Every byte value, ESC at line ends, form feeds, NULs, a long line: no crash, no hang.
    std::string garbage = "-t Rumore\n";
    // A fixed start value and unsigned arithmetic, which wraps by definition, give the same bytes
    // on each run, so a failure can be repeated.
    unsigned state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        garbage += static_cast<char>(state >> 16);
    }
    // The text ends in ESC without a line end, so the last line is closed by the end of the
    // connection alone.
    garbage += std::string(50000, 'x') + "\x1b";
    DocumentSource source({{garbage}});
    ZtPgControl* doc = OpenSource(source.port());
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ZtPgThread::Running() == 0; }, 30000));
    EXPECT_GT(doc->Document().Lines().size(), 100u);
    for (int zoom : {zoomNone, zoom25, zoomFitPage}) {
        window.ApplyZoom(static_cast<ZoomValue>(zoom));
        for (int kind : {goLast, goFirst, goNext}) {
            doc->GoPage(kind);
            // Grabbing the window makes it paint, so the drawing code runs on the noise at each
            // combination of zoom and page.
            EXPECT_FALSE(window.grab().isNull());
        }
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.file("rumore.pdf")));
    // Pages are numbered from 1 here, so the page count is also the last page to print.
    doc->PrintPages(printer, 1, static_cast<int>(doc->Document().Pages().size()));
    EXPECT_GT(std::filesystem::file_size(dir.file("rumore.pdf")), 0u);
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(MainWindow, ProgramEndStopsWorkersOfOpenDocuments) {
    // A source that keeps the connection open without sending, and one that never stops.
    DocumentSource idle({{"-t Fermo\n", "riga\n"}, 0, false, true});
    DocumentSource endless({{"-t Flusso\n"}, 2, true});
    ASSERT_NE(OpenSource(idle.port()), nullptr);
    ASSERT_NE(OpenSource(endless.port()), nullptr);
    // The current document is the one opened last, so this waits for the endless source to be
    // streaming.
    ASSERT_TRUE(WaitUntil([&] { return window.Current()->Document().Lines().size() >= 5; }));
    EXPECT_EQ(ZtPgThread::Running(), 2);
    // One worker is waiting for bytes that do not come and the other is busy receiving, and both
    // have to end within the five seconds.
    EXPECT_TRUE(ZtPgThread::StopAll(5000));
    EXPECT_EQ(ZtPgThread::Running(), 0);
    EXPECT_TRUE(WaitUntil([&] { return endless.peerClosed(); }));
    // Stopping the worker leaves its document open with the line it had received.
    EXPECT_EQ(window.Document(0)->Document().Lines().size(), 1u);
}

// File names that once became options. Each is one value of "-f" whatever it holds: it opens
// that very file, or fails to, and no file appears in the working folder. Directly, and through
// the hand-over of a second start.
TEST_F(MainWindow, AFileNameIsAlwaysOneValueOfF) {
    namespace fs = std::filesystem;
    std::string deep;  // a name of about 4 KiB: folders of 200 bytes, then the file
    // 19 folders of 201 characters with their slash make 3819. Each name stays under the usual
    // Linux limit of 255 bytes, and the whole path close to its limit of 4096.
    for (int i = 0; i < 19; ++i) deep += std::string(200, 'd') + "/";
    const std::vector<std::string> names = {
        "a\" -dump .bashrc \"-x;touch PWNED;\" \"b.prn",
        "\" -dump x \"",
        "\"",
        "\"\"\"\"",
        "riga\n-dump x\n.prn",
        "-dump",
        "-client_host",
        "con spazi e 'apici'.prn",
        deep + "4k.prn",
    };
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    const fs::path run = dir.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path here = fs::current_path();
    // A file written under a relative name would land in this empty folder, where the last check
    // of the test finds it.
    fs::current_path(work);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // The runtime folder is changed before the server listens, so the hand-over meets this server
    // and not that of a viewer already running for the user.
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(run.string()));
    ZtInstanceServer server;
    ASSERT_TRUE(server.Listen("tester"));
    QObject::connect(&server, &ZtInstanceServer::argumentsReceived, &window,
                     [this](const std::vector<std::string>& arguments) {
                         window.OpenArguments(arguments, ZtParmsOrigin::outside);
                     });
    const auto handOver = [&](const std::vector<std::string>& arguments) {
        // The hand-over waits for the server, which lives on this thread and needs its event loop.
        // Calling it here directly would leave both sides waiting, so it runs on another thread
        // while WaitUntil turns the loop.
        auto sent =
            std::async(std::launch::async, [&] { return ZtHandOver(arguments, "tester", 10000); });
        EXPECT_TRUE(WaitUntil(
            [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_TRUE(sent.get());
    };
    for (const std::string& name : names) {
        const std::string path = (dir.path() / "in" / name).string();
        // The long name holds folders of its own, so the parent is made for each path and not once
        // for all.
        fs::create_directories(fs::path(path).parent_path());
        test_support::write_file(path, "riga\n");
        // Nothing is created under this folder, so the same name can be tried as a file that does
        // not exist.
        const std::string missing = (dir.path() / "mancante" / name).string();
        const std::string title = fs::path(path).filename().string();
        for (bool viaHandOver : {false, true}) {
            const std::string how = viaHandOver ? "hand-over: " : "direct: ";
            const int before = window.DocumentCount();
            ui.messages.clear();
            // Both ways open the existing file first and then the missing one, so each round must
            // add exactly one tab and one message. A direct call also returns its result, while
            // the hand-over shows it through the window alone.
            if (viaHandOver) {
                handOver({"-f", path});
                handOver({"-f", missing});
            } else {
                EXPECT_TRUE(window.OpenArguments({"-f", path}, ZtParmsOrigin::commandLine));
                EXPECT_FALSE(window.OpenArguments({"-f", missing}, ZtParmsOrigin::commandLine));
            }
            ASSERT_EQ(window.DocumentCount(), before + 1) << how << name;
            EXPECT_EQ(Title(window.m_Tabs->currentIndex()), title) << how << name;
            ASSERT_EQ(window.Current()->Document().Lines().size(), 1u) << how << name;
            EXPECT_EQ(window.Current()->Document().Lines()[0].text, "riga");
            ASSERT_EQ(ui.messages.size(), 1u) << how << name;
            EXPECT_EQ(ui.messages[0].first, "Impossibile aprire " + missing) << how << name;
        }
    }
    // A name past what the system takes fails to open, as any missing file.
    ui.messages.clear();
    // Two runs of folders come to 7638 characters, above the limit of 4096 for a path on Linux.
    const std::string tooLong = (dir.path() / (deep + deep + "x.prn")).string();
    EXPECT_FALSE(window.OpenArguments({"-f", tooLong}, ZtParmsOrigin::commandLine));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].first, "Impossibile aprire " + tooLong);

    // The old folder is restored before the temporary one is removed with the fixture, so later
    // tests do not run in a deleted folder.
    fs::current_path(here);
    qputenv("XDG_RUNTIME_DIR", runtime);
    EXPECT_TRUE(fs::is_empty(work)) << "a file appeared in the working folder";
}

// A source that never sends its option lines, or sends them a byte at a time: the window keeps
// turning its event loop, says "connecting", and shows the error once the deadline passes.
TEST_F(MainWindow, ASlowOrSilentSourceLeavesTheWindowResponsive) {
    ZtSettings settings;
    settings.source.optionDeadlineMs = 1500;
    TfrmViewerMain slow(settings);
    slow.show();
    std::vector<std::string> bytes;
    // The 21 characters go out one by one, 100 ms apart, and take 2.1 seconds without a line end.
    // That is longer than the deadline of 1.5 seconds, so a time limit that started again at each
    // byte would not end the wait in time.
    for (char c : std::string("-t Lento e senza fine")) bytes.emplace_back(1, c);
    DocumentSource silent({{}, 0, false, true});
    DocumentSource dribbling({bytes, 100, false, true});
    for (DocumentSource* source : {&silent, &dribbling}) {
        ui.messages.clear();
        LoopTicks ticks;
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(slow.OpenDocument(Connection(source->port())));
        // The limit is far below the deadline of 1500 ms, so an opening that waited for the option
        // lines would go past it.
        EXPECT_LT(clock.elapsed(), 500) << "opening waited for the source";
        EXPECT_EQ(slow.statusBar()->currentMessage().toStdString(), "connecting");
        ASSERT_TRUE(WaitUntil([&] { return !ui.messages.empty(); }));
        // The lower limit sits a little under the deadline to allow for timers that are not exact,
        // yet it still catches an error raised too early.
        EXPECT_GE(clock.elapsed(), 1400);
        EXPECT_GT(ticks.count, 20) << "the event loop stood still";
        EXPECT_EQ(ui.messages[0].first, "127.0.0.1:" + std::to_string(source->port()) +
                                            ": ZtClientSocket::recvline : stringa non terminata");
        EXPECT_EQ(slow.DocumentCount(), 0);
        EXPECT_EQ(slow.statusBar()->currentMessage().toStdString(), "");
    }
}

// Resident memory of this process, in kB.
long ResidentKb() {
    std::ifstream in("/proc/self/status");
    // The text after "VmRSS:" starts with blanks, which stol skips, and it stops reading at the
    // unit. Without such a line the result is -1.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Past a bound the tab says so, the reading stops, and the viewer stays usable. A run of form
// feeds costs memory in proportion to the pages it makes.
TEST_F(MainWindow, ASourceDocumentStopsAtItsBounds) {
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += std::string(60, 'x') + "\n";
    // Each row sets the other bound out of reach: the form feeds have 1 GiB to spend, and the
    // lines may fill a million pages. For the second, 150 full pages cost 993600 bytes, and the
    // 6400 left start one more, which makes 151.
    struct Case {
        const char* title;
        std::size_t maxPages;
        std::uint64_t maxBytes;
        std::string document;
        std::size_t pages;
        std::string tip;
    } cases[] = {
        // Eight million form feeds on one line, forty times what the bound lets in.
        {"Fogli", 200000, std::uint64_t{1} << 30, std::string(8 << 20, '\f') + "\n", 200000,
         "Documento troncato: oltre 200000 pagine"},
        // Lines of 60 bytes cost 100; pages of 66 lines 6624.
        {"Righe", 1000000, 1000000, lines, 1000000 / 6624 + 1,
         "Documento troncato: oltre 1000000 byte"},
    };
    for (const Case& c : cases) {
        ZtSettings settings;
        settings.sourceDocument.maxPages = c.maxPages;
        settings.sourceDocument.maxBytes = c.maxBytes;
        TfrmViewerMain bounded(settings);
        bounded.show();
        DocumentSource source({{std::string("-t ") + c.title + "\n", c.document}, 0, false, true});
        // Read after the source has its own copy of the document, so that copy is not counted as
        // growth of the viewer.
        const long before = ResidentKb();
        ZtPgControl* doc = OpenSource(bounded, source.port());
        ASSERT_NE(doc, nullptr) << c.title;
        const int tab = bounded.m_Tabs->currentIndex();
        // The tool tip is empty while the document is within its bounds, so its first text marks
        // the moment when the reading was cut off.
        ASSERT_TRUE(WaitUntil([&] { return !bounded.m_Tabs->tabToolTip(tab).isEmpty(); }))
            << c.title;
        EXPECT_EQ(bounded.m_Tabs->tabText(tab).toStdString(), std::string(c.title) + " (troncato)");
        EXPECT_EQ(bounded.m_Tabs->tabToolTip(tab).toStdString(), c.tip);
        EXPECT_EQ(doc->Document().Pages().size(), c.pages) << c.title;
        EXPECT_TRUE(WaitUntil([&] { return source.peerClosed() || ZtPgThread::Running() == 0; }))
            << "the reading went on";
        // The limit below is in kB: a quarter for each page, plus 24576 for three copies of the 8
        // MiB line. For 200000 pages that is 50000 + 24576 = 74576 kB.
        const long grown = ResidentKb() - before;
        std::cout << c.title << ": " << doc->Document().Pages().size() << " pages, " << grown
                  << " kB more\n";
        // Under 256 bytes a page (the records take 64), the line's own copies aside.
        EXPECT_LT(grown, static_cast<long>(c.pages) / 4 + (3 * 8 << 10)) << c.title;
        // Still usable: it pages, paints and closes.
        EXPECT_TRUE(doc->GoPage(goLast));
        EXPECT_FALSE(bounded.grab().isNull());
        bounded.m_BtnCloseClick();
    }
    EXPECT_TRUE(ui.messages.empty());
}

// A message box shows what a source sent as text, never as markup.
TEST_F(MainWindow, MessageBoxesShowOutsideTextAsItIs) {
    ZtResetUi();  // the real message box
    // The text holds no blanks, so the option parser takes it as one word and the message repeats
    // it whole.
    const std::string token = "<b>Sessione_scaduta</b><br><a_href='tel:0'>chiamare</a>";
    DocumentSource source({{token + "\n"}});
    QString shown;
    // Starts with a value other than the expected one, so the check fails if the inspector never
    // saw a box.
    Qt::TextFormat format = Qt::AutoText;
    QTimer inspector;
    // The real box runs an event loop of its own until it is closed. The timer keeps firing inside
    // that loop, copies what the box shows and then accepts it; without this the test would wait
    // for a user.
    QObject::connect(&inspector, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            format = box->textFormat();
            box->accept();
        }
    });
    inspector.start(5);
    EXPECT_TRUE(window.OpenDocument(Connection(source.port())));
    ASSERT_TRUE(WaitUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown.toStdString(),
              "127.0.0.1:" + std::to_string(source.port()) + ": Parametro <" + token + "> errato");
}

}  // namespace
