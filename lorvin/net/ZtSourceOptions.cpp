#include "lorvin/net/ZtSourceOptions.h"

#include <string>

void ZtReadSourceOptions(ZtClientSocket& socket, ZtParms& parms, const ZtSourceLimits& limits) {
    const auto deadline =
        ZtClientSocket::Clock::now() + std::chrono::milliseconds(limits.optionDeadlineMs);
    std::string line;
    if (!socket.recvline(line, limits.maxOptionLine, deadline)) return;
    parms.parse(line, ZtParmsOrigin::outside);
    if (parms.has("-@") && socket.recvline(line, limits.maxOptionLine, deadline))
        parms.parse(line, ZtParmsOrigin::outside);
}
