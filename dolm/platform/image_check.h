// Whether a file holds an image the drawing device can draw: a print server keeps only such
// uploads in its bitmap cache.
#pragma once

#include <string>

namespace dolm {

// Decodes the image of `path` as the drawing device would (Linux: gdk-pixbuf's loader of its
// format, within the decoding budget; Windows: LoadImage, BMP only) and lets it go. False, with a
// one-line reason in `why` when there is one, when it cannot be decoded.
bool image_decodes(const std::string& path, std::string& why);

}  // namespace dolm
