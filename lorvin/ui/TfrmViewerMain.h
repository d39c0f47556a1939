// TfrmViewerMain: the viewer's main window. A row of speed buttons and the zoom list, a tab strip
// (one tab per open document, hidden without documents), the documents' area, and a status bar
// with two panels: 0 the hint of the control under the mouse, 1 the page indicator.
//
// Documents are ZtPgControl children of the documents' area, owned by the window; m_Docs lists
// them in tab order without owning them. Only the selected document is visible.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPrinter>
#include <string>

#include <vector>

#include "lorvin/model/CheckedArray.h"
#include "lorvin/model/ZtParms.h"
#include "lorvin/model/ZtPgView.h"
#include "lorvin/model/ZtSettings.h"

class QComboBox;
class QTabBar;
class QTimer;
class QToolButton;
class ZtPgControl;

class TfrmViewerMain : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr const char* kTitle = "RiDovazo";

    // settings: the bounds of the documents the window opens.
    explicit TfrmViewerMain(const ZtSettings& settings = {}, QWidget* parent = nullptr);
    ~TfrmViewerMain() override;

    // Opens one document from an option text: "-client_host" and "-client_port" open a
    // connection document, else "-f" a file. Errors are shown in a message box captioned
    // "Errore". True when a file's tab was added, or a connection is being opened: its tab
    // comes once the source's option lines are in (the status bar says "connecting" meanwhile),
    // or its error in a message box. The text is from outside: "-dump" writes nothing.
    bool OpenDocument(const std::string& text);
    // The same for a command line that is a list of arguments (ZtParms::parseArguments): the
    // process's own (origin commandLine: "-dump" writes its listing) or a second start's.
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
    void m_CmbZoomChange(int index);
    void m_TabsChange();

    // Runs the idle handler once (a timer runs it while the window lives).
    void Idle();

    int DocumentCount() const { return m_Docs.count(); }
    ZtPgControl* Document(int i) const { return m_Docs[i]; }
    // The selected document, or null.
    ZtPgControl* Current() const;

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
    QLabel* m_Panel0;  // status bar panel 0: hints
    QLabel* m_Panel1;  // status bar panel 1: page indicator
    QPrinter m_Printer;

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    template <typename Parse>
    bool Open(Parse&& parse);
    // Adds the tab of a document that opened.
    void AddDocument(ZtPgControl* control);
    void ShowConnecting();
    QToolButton* AddButton(int left, const QIcon& icon, const QString& hint);
    void ApplyZoom(ZoomValue zoom);
    void GoPage(int kind);
    void UpdateButtons();
    template <typename F>
    void Guarded(F&& action);

    QWidget* m_SpeedPanel;
    QWidget* m_DocArea;
    QTimer* m_IdleTimer;
    CheckedArray<ZtPgControl*> m_Docs;
    ZtSettings m_settings;
    int m_connecting = 0;  // connection documents whose option lines are not in yet
};
