// Which control codes a document is read with.
//
// lorvin: the viewer's own codes (ESC P/M/g/Q/N and ESC P SI, ESC M SI for the pitch, ESC E/F for
// bold, ESC fs and ESC il with three digits for the size and the spacing, ESC @), an unknown ESC
// shown as "?"; a form feed inside a line ends it and starts a page.
// dolm: the codes dolm prints (pitches, SI and DC2, bold, underline and italic, ESC @), an
// unknown ESC shown as "???", and dolm's pagination, so the preview matches dolm's pages.
//
// Plain C++, no Qt.
#pragma once

#include <optional>
#include <string_view>

enum class ZtCodes { lorvin, dolm };

// "lorvin" or "dolm", in any case; nothing for any other text.
std::optional<ZtCodes> ZtCodesFromText(std::string_view text);

// The name ZtCodesFromText reads back.
const char* ZtCodesName(ZtCodes codes);
