// The screenshot test: whether one photo is a screen capture rather than a camera
// picture, from the record the scan stored alone. Opens no file and decodes nothing;
// a photo that names a camera (make, model or exposure data) is never a screenshot.
#pragma once

#include <span>
#include <vector>

#include "core/analysis/analysis_groups.hpp"
#include "core/analysis/assets.hpp"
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

// The assets the run lists as screenshots, in asset order: of the assets neither set
// aside (`grouped`) nor members of a copy group (duplicate to smaller_copy), those whose
// primary file passes is_screenshot; an asset that shares a group with a camera photo
// (as its keeper or a member) passes only by is_named_screenshot.
std::vector<std::size_t> screenshot_assets(std::span<const media::Media> media, const assets::Assets& assets,
                                           const GroupMap& groups, const std::vector<bool>& grouped);

}  // namespace lu::analysis
