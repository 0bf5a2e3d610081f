// Event names for folders: the title of a dated folder, an album or a user rename made
// into a safe folder name. Pure; never fails.
#pragma once

#include <string>
#include <string_view>

namespace lu::organize {

// dates::tidy_title of `title`, its first 80 characters, trimmed of Unicode white space,
// then safe_name::sanitize. Never holds "/", "\", a control character or a ".." name.
std::string event_name(std::string_view title);

}  // namespace lu::organize
