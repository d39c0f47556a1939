/*
 * Reads a source's one or two option lines against one common deadline, so a slow first line
 * leaves less time for the second.
 */
#include "lorvin/net/ZtSourceOptions.h"

#include <string>

bool ZtReadSourceOptions(ZtClientSocket& socket, ZtParms& parms, const ZtSourceLimits& limits) {
    const auto deadline =
        ZtClientSocket::Clock::now() + std::chrono::milliseconds(limits.optionDeadlineMs);
    std::string line;
    if (!socket.recvline(line, limits.maxOptionLine, deadline)) return false;
    parms.parse(line, ZtParmsOrigin::outside);
    // The second line adds to the same parms.
    if (!parms.has("-@")) return true;
    if (!socket.recvline(line, limits.maxOptionLine, deadline)) return false;
    parms.parse(line, ZtParmsOrigin::outside);
    return true;
}
