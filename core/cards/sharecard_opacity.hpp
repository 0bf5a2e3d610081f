// The renderer draws an element with `opacity` on a picture of its own the size of the
// card and then blends that in: for the hundreds of halo dots of a life map that is most
// of a card's time. A shape that paints only its fill (or only its stroke) looks the
// same with that paint's own opacity, which is drawn directly; this rewrite moves the
// opacity there before rendering. The template's text, and so its stored form, stays as
// it is.
#pragma once

#include <string>
#include <string_view>

namespace lu::sharecard {

// The SVG text with `opacity` renamed to `fill-opacity` on every self-closing basic
// shape (circle, ellipse, rect, path, polygon, polyline) that paints a fill and no
// stroke, and to `stroke-opacity` on those (and on lines) that paint a stroke and no
// fill. An element that paints both, names either paint's opacity already, or carries
// a style, class, filter, mask or marker is left as it is, and so is anything the
// rewrite does not read as a plain tag of double-quoted attributes.
std::string fold_opacity(std::string_view svg);

}  // namespace lu::sharecard
