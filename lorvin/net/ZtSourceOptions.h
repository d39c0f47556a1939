// The option lines a document source sends first on a connection: one option text, and a second
// one when the first holds "-@". They are read with bounds (ZtSourceLimits): a source that sends
// them slowly, or never ends a line, costs a worker at most the deadline and a few KiB, and the
// window nothing.
#pragma once

#include "lorvin/model/ZtParms.h"
#include "lorvin/model/ZtSettings.h"
#include "lorvin/net/ZtClientSocket.h"

// Reads the option lines into parms, parsed as text from outside (no "-dump" is written).
// A connection that ends before the first line leaves parms empty. Throws ZtParmsError for a
// malformed text, std::runtime_error "ZtClientSocket::recvline : stringa non terminata" when a
// receive fails, the lines are not all there within limits.optionDeadlineMs, or one is longer
// than limits.maxOptionLine.
void ZtReadSourceOptions(ZtClientSocket& socket, ZtParms& parms, const ZtSourceLimits& limits);
