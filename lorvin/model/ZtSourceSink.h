// ZtSourceSink: where a connection's worker (ZtPgThread) delivers what a document source sends.
// The page control implements it; the worker knows only this interface, never the widget.
//
// Every call arrives on the user-interface thread, in this order: SourceOpened or SourceFailed
// once, then, after SourceOpened, SourceLines any number of times.
//
// Plain C++, no Qt.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lorvin/model/ZtParms.h"

class ZtSourceSink {
  public:
    virtual ~ZtSourceSink() = default;
    // The option lines arrived and were parsed into `parms` (an empty set when no connection
    // was made: `connected` false, and no lines follow).
    virtual void SourceOpened(std::unique_ptr<ZtParms> parms, bool connected) = 0;
    // The option lines could not be read or parsed; `message` tells why.
    virtual void SourceFailed(const std::string& message) = 0;
    // The next lines of the document, in order. False: take no more (the worker stops reading
    // and closes the connection).
    virtual bool SourceLines(const std::vector<std::string>& lines) = 0;
};
