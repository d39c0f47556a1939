// Pictures of the viewer's pieces for a person to look at (the README shows them): not a test
// of its own, so disabled; scripts/screenshot-lorvin.sh --pieces DIR runs it on a virtual X
// display with LORVIN_SHOTS=DIR, where the pictures go.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <cstdlib>
#include <string>

#include "lorvin/ui/TfrmViewerMain.h"
#include "lorvin/ui/ZtExportDialog.h"
#include "lorvin/ui/ZtFinder.h"
#include "lorvin/ui/ZtPgControl.h"
#include "lorvin/ui/ZtPgThread.h"
#include "tests/lorvin/DocumentSource.h"
#include "tests/lorvin/ViewerTestSupport.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// A picture in 256 colours: the text's shades and the marks need no more, and the files stay
// small in the repository.
void Write(const QPixmap& picture, const char* name) {
    const QString dir = QString::fromLocal8Bit(std::getenv("LORVIN_SHOTS"));
    const QImage image = picture.toImage().convertToFormat(QImage::Format_Indexed8,
                                                           Qt::ThresholdDither | Qt::AvoidDither);
    ASSERT_TRUE(image.save(dir + QStringLiteral("/") + QString::fromLatin1(name), "PNG", 9))
        << name;
}

void Save(QWidget& widget, const char* name) {
    QApplication::processEvents();
    Write(widget.grab(), name);
}

// The window with a menu of its bar open, drawn into one picture.
void SaveWithMenu(TfrmViewerMain& window, QMenu* menu, const char* name) {
    QPixmap picture = window.grab();
    const QAction* title = menu->menuAction();
    const QPoint at = window.menuBar()->actionGeometry(const_cast<QAction*>(title)).bottomLeft();
    menu->popup(window.mapToGlobal(at));
    WaitUntil([&] { return menu->isVisible(); }, 2000);
    QApplication::processEvents();
    QPainter painter(&picture);
    painter.drawPixmap(window.menuBar()->mapTo(&window, at), menu->grab());
    painter.end();
    menu->hide();
    Write(picture, name);
}

TEST(Screenshots, DISABLED_NewPieces) {
    ASSERT_NE(std::getenv("LORVIN_SHOTS"), nullptr);
    RecordedUi ui;
    test_support::temp_dir dir;
    const std::string report = test_support::source_dir() + "/examples/report.prn";
    ZtSettings settings;
    settings.statePath = dir.file("lorvin.ini");
    TfrmViewerMain window(settings);
    window.resize(900, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The example report in lorvin's codes, then in dolm's: what dolm prints.
    ASSERT_TRUE(window.OpenArguments({report}, ZtParmsOrigin::commandLine));
    ASSERT_TRUE(window.OpenArguments({report}, ZtParmsOrigin::commandLine));
    window.CodesClick(true);
    Save(window, "lorvin-dolm-codes.png");
    SaveWithMenu(window, window.menuBar()->actions()[2]->menu(), "lorvin-menu-view.png");
    SaveWithMenu(window, window.menuBar()->actions()[0]->menu(), "lorvin-menu-file.png");

    // Find: every match marked, the current one more strongly, "n di m" in the status bar.
    window.FindClick();
    window.m_FindText->setText(QStringLiteral("dadi"));
    WaitUntil([&] { return window.Current()->Finder().Done(); });
    window.FindNextClick();
    Save(window, "lorvin-find.png");
    window.m_FindText->clear();
    QTest::keyClick(window.m_FindText, Qt::Key_Escape);

    // A rectangle of columns selected with Alt.
    ZtPgControl* doc = window.Current();
    doc->GoPage(goFirst);
    doc->Select({4, 46}, {12, 72}, true);
    Save(window, "lorvin-selection.png");
    doc->Select({}, {}, false);

    // A 143-column report: the horizontal bar reaches its last column.
    std::string wide;
    for (int i = 1; i <= 40; ++i) {
        std::string line = "riga " + std::to_string(i) + " ";
        while (line.size() < 142) line += std::to_string(line.size() % 10);
        wide += line + "|\n";
    }
    test_support::write_file(dir.file("largo.prn"), wide);
    ASSERT_TRUE(window.OpenArguments({dir.file("largo.prn")}, ZtParmsOrigin::commandLine));
    WaitUntil([&] { return window.Current()->View().m_contentWidth == 143 * 144; }, 2000);
    QApplication::processEvents();
    window.Current()->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    window.Idle();
    Save(window, "lorvin-wide.png");

    // A source that is not there: its tab and the status bar say so.
    ZtUi().messageBox = [](QWidget*, const QString&, const QString&) {};
    ASSERT_TRUE(window.OpenDocument("-client_host 127.0.0.1 -client_port " +
                                    std::to_string(DocumentSource::ClosedPort())));
    WaitUntil([&] { return window.DocumentCount() == 4; });
    window.Idle();
    Save(window, "lorvin-source-error.png");

    // The export dialog.
    window.m_Tabs->setCurrentIndex(1);
    ZtExportDialog dialog(&window, 4, QStringLiteral("/home/anna/report.pdf"));
    dialog.m_Range->setChecked(true);
    dialog.m_To->setValue(2);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    Save(dialog, "lorvin-export.png");
    EXPECT_TRUE(ZtPgThread::StopAll(10000));
}

}  // namespace
