// The option lines a document source sends first on a connection: one option text, and a second
// one when the first holds "-@". They are read with bounds (ZtSourceLimits): a source that sends
// them slowly, or never ends a line, costs a worker at most the deadline and a few KiB, and the
// window nothing.
#pragma once

#include "lorvin/model/ZtParms.h"
#include "lorvin/model/ZtSettings.h"
#include "lorvin/net/ZtClientSocket.h"

// Reads the option lines into parms, parsed as text from outside (no "-dump" is written).
// False when the connection ends before they are all in (before the first line, or before the
// second that "-@" announces): the source closed during the handshake. Throws ZtParmsError for a
// malformed text, std::runtime_error "ZtClientSocket::recvline : stringa non terminata" when a
// receive fails, the lines are not all there within limits.optionDeadlineMs, or one is longer
// than limits.maxOptionLine.
bool ZtReadSourceOptions(ZtClientSocket& socket, ZtParms& parms, const ZtSourceLimits& limits);
