// The page records of the application around the steps. The payload of
// "update-progress" is the shell's own (shell/shell.cpp, which includes nothing of the
// application), so it is declared by hand in app.cpp.
#pragma once

#include <string_view>
#include <tuple>

#include "src/records/page_record.hpp"

namespace lu::records {

// `earlier_work`: this start found a database with no sources while the data folder held
// earlier work (kept source bytes, thumbnails), so the records start new; the Import step
// says so.
struct AppPrefs {
  bool onboarded = false;
  bool earlier_work = false;
};

}  // namespace lu::records

namespace lu::contract {

template <>
struct Record<records::AppPrefs> {
  using T = records::AppPrefs;
  static constexpr std::string_view name = "AppPrefs";
  static constexpr auto members = std::tuple{field("onboarded", &T::onboarded), field("earlier_work", &T::earlier_work)};
};

}  // namespace lu::contract
