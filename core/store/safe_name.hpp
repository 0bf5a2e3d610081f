// Safe folder and file names: any text made into one path component that macOS, exFAT,
// FAT and Windows all accept, plus the key under which two names count as the same.
// Pure functions of their input; they never fail and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lu::safe_name {

// One safe path component for `text` (UTF-8; invalid bytes read as U+FFFD): NFC form;
// control characters and < > : " / \ | ? * become "_"; leading spaces and trailing dots
// and spaces removed; an empty result becomes "_"; a Windows device stem (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0-9/LPT0-9 and their superscript forms) gets a leading "_";
// at most 240 bytes (see truncate). The answer is never empty and holds no "/".
std::string sanitize(std::string_view text);

// `name` cut to at most `limit` bytes on a UTF-8 character boundary, keeping an extension
// of up to 16 bytes (dot included); trailing dots and spaces of the cut stem are removed.
// An empty answer, or one starting with ".", gets a leading "_"; so when the extension
// alone fills the limit the answer is "_" + extension, the one case above the limit.
std::string truncate(std::string_view name, std::size_t limit);

// The comparison key of a name: NFC, then full Unicode lower case (root locale).
// Two folder names clash exactly when their keys are equal.
std::string nfc(std::string_view text);

}  // namespace lu::safe_name
