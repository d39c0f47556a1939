// The viewer's control-sequence recogniser and pagination on any bytes: every ESC is
// recognised alone, then the input is loaded as a document, one line per LF, read with lorvin's
// codes and with dolm's; every line's cells agree with what it shows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lorvin/model/ZtLineReader.h"
#include "lorvin/model/ZtPgCanvas.h"
#include "lorvin/model/ZtPgDocument.h"

namespace {

void Load(std::string_view text, ZtCodes codes) {
    ZtParms parms;
    parms.set("-r", std::string(text.substr(0, 2)));  // small page lengths, and odd ones
    ZtPgDocument doc;
    doc.SetCodes(codes);
    doc.Reset(std::make_unique<ZtParms>(parms));
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        doc.AddText(text.substr(0, lf));
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    }
    // Every line sits on a page that starts at or before it, and the pages count every line.
    std::size_t counted = 0;
    for (std::size_t p = 0; p < doc.Pages().size(); ++p) {
        const PageRecord& page = doc.Pages()[p];
        if (p > 0 && page.firstLine < doc.Pages()[p - 1].firstLine) __builtin_trap();
        if (page.pitchSet && page.heightSet) __builtin_trap();
        counted += static_cast<std::size_t>(page.lineCount);
    }
    if (counted != doc.Lines().size()) __builtin_trap();
    for (std::size_t i = 0; i < doc.Lines().size(); ++i) {
        const LineRecord& line = doc.Lines()[i];
        if (line.page < 0 || static_cast<std::size_t>(line.page) >= doc.Pages().size())
            __builtin_trap();
        if (static_cast<std::size_t>(doc.Pages()[line.page].firstLine) > i) __builtin_trap();
        // The line ends where its last column ends, and each column is found where it lies.
        const PageRecord state = doc.Pages()[line.page];
        PageRecord measured = state;
        const int width = ZtLineWidth(codes, line.text, measured);
        const auto columns = static_cast<int>(ZtShownText(codes, line.text).size());
        if (ZtColumnX(codes, line.text, state, columns) != width) __builtin_trap();
        for (int c = 0; c < columns; c += 1 + columns / 8) {
            const int x = ZtColumnX(codes, line.text, state, c);
            if (ZtColumnAt(codes, line.text, state, x, false) != c) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = text.find('\x1b'); at != std::string_view::npos;
         at = text.find('\x1b', at + 1)) {
        ZtControlCode cc = ZtPgDocument::ParseControlCode(text.substr(at));
        if (cc.code < ctlReset || cc.code > ctlUnknown) __builtin_trap();
        if (cc.length < 1 || cc.length > 6 || at + cc.length > size) __builtin_trap();
        if (cc.value < 0 || cc.value > 999) __builtin_trap();
    }

    Load(text, ZtCodes::lorvin);
    Load(text, ZtCodes::dolm);
    return 0;
}
