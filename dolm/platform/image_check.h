// Whether a file holds an image the drawing device can draw: a print server keeps only such
// uploads in its bitmap cache.
#pragma once

#include <string>

namespace dolm {

// Decodes the image of `path` as the drawing device would (Linux: gdk-pixbuf's loader of its
// format, within the decoding budget; Windows: LoadImage, BMP only) and lets it go. False, with a
// one-line reason in `why` when there is one, when it cannot be decoded.
bool image_decodes(const std::string& path, std::string& why);

// While `abandon` holds, a decode that must wait for room in the process's decoding budget gives
// up at once ("decodifica annullata: il server si ferma"): a stopping server does not wait for
// the decodes queued behind a large one. (Windows: nothing waits.)
void abandon_decode_waits(bool abandon);

}  // namespace dolm
