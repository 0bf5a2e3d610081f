// The screenshot test: whether one photo is a screen capture rather than a camera
// picture, from the record the scan stored alone. Opens no file and decodes nothing;
// a photo that names a camera (make, model or exposure data) is never a screenshot.
#pragma once

#include "core/scan/media_record.hpp"

namespace lu::analysis {

// True for a photo without camera data whose name says it is a screenshot (in several
// languages, or a messenger's saved-image name), whose EXIF comment is the word
// "screenshot", or whose pixel size is a known screen size while it is a PNG or carries
// no EXIF. Pure; never fails.
bool is_screenshot(const media::Media& m);

// The test for a photo that the look-alike comparison grouped with a camera photo: only
// its name or its EXIF comment can make it a screenshot. A re-saved or smaller copy of a
// camera picture often loses its EXIF and lands on a screen size (2048 x 1536, 1920 x
// 1080), so there the size says nothing.
bool is_named_screenshot(const media::Media& m);

// The photo carries camera data: a make, a model or exposure data in its EXIF.
bool has_camera_data(const media::Media& m);

}  // namespace lu::analysis
