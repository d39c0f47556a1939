// ZtFinder: finds a text in one document, line by line, as the lines show (codes left out, TABs
// as spaces, each byte decoded in the viewer's code page), with or without regard to case.
//
// The search runs in slices of a few milliseconds on the user-interface thread, between which
// the window handles its events: a large document is searched in the background without the
// window ever standing still, and the document is only used from its own thread, as it wants.
// Lines that come later (a file still being read, a document from a source) are searched as they
// come. Every match is kept, up to kMaxMatches; beyond that they are counted only.
//
// Thread-safety: user-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <vector>

#include "dolm/base/code_page.h"

class ZtPgDocument;

// A match: the line, and the columns it takes there.
struct ZtMatch {
    int line = 0;
    int column = 0;
    int length = 0;
};

class ZtFinder : public QObject {
    Q_OBJECT
  public:
    static constexpr std::size_t kMaxMatches = 1000000;
    // Each slice searches for this long at most.
    static constexpr int kSliceMs = 12;

    ZtFinder(const ZtPgDocument& doc, const dolm::code_page& page, QObject* parent = nullptr);

    // Starts a new search (an empty text finds nothing and stops the search).
    void Start(const QString& text, bool caseSensitive);
    // Stops the search and forgets its matches.
    void Clear();
    // Searches the whole document again (its reading changed).
    void Restart();
    // The document has more lines: they are searched too.
    void Grown();

    const QString& Text() const { return m_text; }
    bool CaseSensitive() const { return m_case == Qt::CaseSensitive; }
    // The matches kept so far, in document order.
    const std::vector<ZtMatch>& Matches() const { return m_matches; }
    // Every match found so far, the ones not kept included.
    std::size_t Count() const { return m_count; }
    // True once every line of a complete document is searched.
    bool Done() const { return m_done; }
    // The matches kept on the lines first..last: [begin, end) indexes into Matches().
    std::pair<std::size_t, std::size_t> OnLines(int first, int last) const;

  signals:
    // More of the document was searched (new matches, or the end).
    void progressed();

  private:
    void Slice();

    const ZtPgDocument& m_doc;
    const dolm::code_page& m_page;
    QString m_text;
    Qt::CaseSensitivity m_case = Qt::CaseInsensitive;
    std::vector<ZtMatch> m_matches;
    std::size_t m_count = 0;
    std::size_t m_next = 0;  // the next line to search
    bool m_done = true;
    QTimer m_timer;
};
