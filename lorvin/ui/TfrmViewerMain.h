// TfrmViewerMain: the viewer's main window. A menu bar (File, Modifica, Visualizza, Vai), a row
// of speed buttons and the zoom list, a tab strip (one tab per open document, hidden without
// documents), the documents' area, the find bar (hidden until Ctrl+F), and a status bar with
// two panels (0 the hint of the control under the mouse, 1 the page indicator) and, on its
// right, the find's "n di m".
//
// Documents are ZtPgControl children of the documents' area, owned by the window; m_Docs lists
// them in tab order without owning them. Only the selected document is visible; the window's
// title is its name.
//
// What the window keeps between runs (ZtSettings::statePath, an INI file): its size, the zoom
// new documents start with (the last one chosen), and the recent files.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPrinter>
#include <memory>
#include <string>
#include <vector>

#include "lorvin/model/CheckedArray.h"
#include "lorvin/model/ZtParms.h"
#include "lorvin/model/ZtPgView.h"
#include "lorvin/model/ZtSettings.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QActionGroup;
class QComboBox;
class QMenu;
class QSettings;
class QTabBar;
class QTimer;
class QToolButton;
class ZtPgControl;

class TfrmViewerMain : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr const char* kTitle = "RiDovazo";
    // The most files File > File recenti lists.
    static constexpr int kRecentFiles = 10;

    // settings: the bounds of the documents the window opens, and where its state is kept.
    explicit TfrmViewerMain(const ZtSettings& settings = {}, QWidget* parent = nullptr);
    ~TfrmViewerMain() override;

    // Opens one document from an option text: "-client_host" and "-client_port" open a
    // connection document, else "-f" a file ("-f" without a name opens nothing and says
    // nothing). Errors are shown in a message box captioned "Errore"; options the viewer does
    // not know are named in the status bar. True when a file's tab was added, or a connection
    // is being opened: its tab comes once the source's option lines are in (the status bar
    // says "connecting" meanwhile), or its error in a message box. The text is from outside:
    // "-dump" writes nothing.
    bool OpenDocument(const std::string& text);
    // The same for a command line that is a list of arguments (ZtParms::parseArguments): the
    // process's own (origin commandLine: "-dump" writes its listing) or a second start's. One
    // argument that does not start with "-" is a file to open, as after "-f".
    bool OpenArguments(const std::vector<std::string>& arguments, ZtParmsOrigin origin);

    // The handlers of the window's controls (public so tests can drive them like clicks).
    void OpenBtnClick();
    void m_BtnPrintClick();
    void m_BtnCloseClick();
    void m_BtnFirstClick() { GoPage(goFirst); }
    void m_BtnPrevClick() { GoPage(goPrevious); }
    void m_BtnNextClick() { GoPage(goNext); }
    void m_BtnLastClick() { GoPage(goLast); }
    void m_BtnZoomInClick();
    void m_BtnZoomOutClick();
    // index: the position of an item of the zoom list.
    void m_CmbZoomChange(int index);
    void m_TabsChange();
    // Sets the selected document's zoom and shows it in the list and the menu.
    void ApplyZoom(ZoomValue zoom);
    // File > Esporta PDF: the export dialog, then the PDF.
    void ExportClick();
    // Vai > Pagina: asks for a page number, then shows that page.
    void GoToPageClick();
    // Modifica > Copia: the selected document's selection onto the clipboard.
    void CopyClick();
    // Modifica > Trova: shows the find bar with its text selected.
    void FindClick();
    void FindNextClick();
    void FindPreviousClick();
    // Visualizza > Codici di dolm: the selected document read with dolm's codes, or lorvin's.
    void CodesClick(bool dolm);

    // Runs the idle handler once (a timer runs it while the window lives).
    void Idle();
    // Writes the window's size and the zoom into the state file now (closing does it too).
    void SaveState();

    int DocumentCount() const { return m_Docs.count(); }
    ZtPgControl* Document(int i) const { return m_Docs[i]; }
    // The selected document, or null.
    ZtPgControl* Current() const;
    // The files of File > File recenti, most recent first.
    const QStringList& RecentFiles() const { return m_Recent; }

    QToolButton* OpenBtn;
    QToolButton* m_BtnPrint;
    QToolButton* m_BtnMail;
    QToolButton* m_BtnClose;
    QToolButton* m_BtnFirst;
    QToolButton* m_BtnPrev;
    QToolButton* m_BtnNext;
    QToolButton* m_BtnLast;
    QToolButton* m_BtnZoomIn;
    QToolButton* m_BtnZoomOut;
    QComboBox* m_CmbZoom;
    QTabBar* m_Tabs;
    QLabel* m_Panel0;     // status bar panel 0: hints
    QLabel* m_Panel1;     // status bar panel 1: page indicator
    QLabel* m_PanelFind;  // the find's "n di m"
    QPrinter m_Printer;

    // The menu bar's entries.
    QAction* m_ActOpen;
    QMenu* m_MenuRecent;
    QAction* m_ActPrint;
    QAction* m_ActExport;
    QAction* m_ActClose;
    QAction* m_ActQuit;
    QAction* m_ActCopy;
    QAction* m_ActFind;
    QAction* m_ActFindNext;
    QAction* m_ActFindPrev;
    QAction* m_ActDolmCodes;
    QAction* m_ActZoomIn;
    QAction* m_ActZoomOut;
    QAction* m_ActZoomReset;
    QActionGroup* m_ZoomGroup;  // one checkable entry per zoom mode, its data the ZoomValue
    QAction* m_ActGoPage;
    QAction* m_ActFirst;
    QAction* m_ActPrev;
    QAction* m_ActNext;
    QAction* m_ActLast;

    // The find bar.
    QWidget* m_FindBar;
    QLineEdit* m_FindText;
    QCheckBox* m_FindCase;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    template <typename Parse>
    bool Open(Parse&& parse);
    bool OpenConnection(const ZtParms& parms);
    bool OpenFile(const ZtParms& parms);
    // Adds the tab of a document that opened.
    void AddDocument(ZtPgControl* control);
    void ShowConnecting();
    // Names the options of parms the viewer does not know in the status bar.
    void WarnUnknownOptions(const ZtParms& parms);
    QToolButton* AddButton(int left, const QIcon& icon, const QString& hint);
    void BuildMenus();
    QWidget* BuildFindBar(QWidget* parent);
    // The find bar's text searched in the selected document, if it is not already.
    void FindInCurrent();
    // To the next match (forward) or the previous one.
    void FindStep(bool forward);
    void HideFindBar();
    void ShowFindStatus();
    QAction* AddAction(QMenu* menu, const QString& text, const QKeySequence& key,
                       void (TfrmViewerMain::*handler)());
    void GoPage(int kind);
    void UpdateButtons();
    void UpdateTitle();
    template <typename F>
    void Guarded(F&& action);

    // The state file.
    void RestoreState();
    void AddRecent(const QString& path);
    void FillRecentMenu();

    QWidget* m_SpeedPanel;
    QWidget* m_DocArea;
    QTimer* m_IdleTimer;
    CheckedArray<ZtPgControl*> m_Docs;
    ZtSettings m_settings;
    int m_connecting = 0;                // connection documents whose option lines are not in yet
    std::unique_ptr<QSettings> m_State;  // null: nothing is kept
    QStringList m_Recent;
    ZoomValue m_NewZoom = zoomNone;  // the zoom a new document starts with
};
