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
    // The option lines arrived and were parsed into `parms`; `failure` is empty. Or the source
    // could not be reached, or closed the connection before its option lines were all in:
    // `failure` tells the user so (naming the host and port), `parms` holds what arrived, and no
    // lines follow.
    virtual void SourceOpened(std::unique_ptr<ZtParms> parms, const std::string& failure) = 0;
    // The option lines could not be read or parsed; `message` tells why (naming the host and
    // port).
    virtual void SourceFailed(const std::string& message) = 0;
    // The next lines of the document, in order. False: take no more (the worker stops reading
    // and closes the connection).
    virtual bool SourceLines(const std::vector<std::string>& lines) = 0;
};
