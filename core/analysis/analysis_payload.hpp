// The kinds of embedded data a file carries, read from its stored payload text
// ("motion_photo:1234,mpf" gives motion_photo and mpf). Pure text work.
#pragma once

#include <string>
#include <vector>

#include "core/scan/media_record.hpp"

namespace lu::analysis {

// The payload text split on ",", empty parts skipped, each part cut at its first ":",
// sorted and without repeats; an absent payload gives an empty list.
std::vector<std::string> payload_kinds(const media::Media& file);

}  // namespace lu::analysis
