#pragma once
// The page, its script and its style, compiled into the program (the source files
// are in page/; echoweb_embed writes them into a generated source at build time,
// with the colour tables and the marker's pixels worked out by OpenCV itself).
#include <cstddef>
#include <string_view>

namespace echoweb {

extern const std::string_view kPageHtml;
extern const std::string_view kPageScript;
extern const std::string_view kPageStyle;

}  // namespace echoweb
