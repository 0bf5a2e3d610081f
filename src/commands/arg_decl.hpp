// A command's arguments as data (declared in src/contract/): each with its JSON key, type
// and whether it is optional. The dispatcher checks a request against the declaration
// before the body runs (in declared order; the first failure is the answer, with
// ArgReader's texts), and the body reads the already-converted values from CheckedArgs.
// A record argument (the "decision" of save_decision) declares its fields the same way.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/diag_panic.hpp"
#include "src/commands/args.hpp"
#include "src/contract/decl.hpp"

namespace lu::app {

// The declaration types live with the declarations (src/contract/decl.hpp).
using contract::arg;
using contract::ArgDecl;
using contract::ArgType;
using contract::optional_arg;
using contract::record_arg;
using contract::RecordDecl;
using contract::word_arg;

class CheckedArgs;

// One converted value; monostate for an optional argument that is absent or null.
using ArgValue = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t, std::int32_t,
                              std::uint32_t, std::vector<std::int64_t>, std::vector<std::string>,
                              std::shared_ptr<const CheckedArgs>>;

// The values of a request's declared arguments, read once by the dispatcher. Asking for
// an argument that was not declared, or as another type, is a fault of the body: it
// panics (the command then answers that it failed inside).
class CheckedArgs {
 public:
  template <class T>
  const T& get(std::string_view key) const {
    const ArgValue& v = find(key);
    if (const T* out = std::get_if<T>(&v)) return *out;
    ::lu::diag::panic("argument " + std::string(key) + " was not declared as read");
  }

  template <class T>
  std::optional<T> get_optional(std::string_view key) const {
    const ArgValue& v = find(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return get<T>(key);
  }

  // The fields of a record argument.
  const CheckedArgs& record(std::string_view key) const { return *get<std::shared_ptr<const CheckedArgs>>(key); }

  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

 private:
  const ArgValue& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Reads every declared argument of `command` from the payload, in order. Error: the
// first failure's text, "invalid args `key` for command `name`: <cause>"; for a field of
// a record argument the cause is "missing field `f`", "invalid type: <kind>, expected
// struct <Name>" or the field's own type mismatch.
std::expected<CheckedArgs, std::string> check_args(std::string_view command, std::span<const ArgDecl> decls,
                                                   const shell::Args& payload);

}  // namespace lu::app
