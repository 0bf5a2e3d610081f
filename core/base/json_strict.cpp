/*
 * Parses JSON through nlohmann's SAX interface, so that a broken rule stops the parse at once.
 * Each callback answers true to go on or false to abort, and values enter the tree through
 * place(), which puts them into the innermost open container. stack_ and keys_ grow and shrink
 * together in open() and close(), and parse() hands out root only when the whole text was
 * accepted.
 */
#include "core/base/json_strict.hpp"

#include <set>
#include <string>
#include <vector>

namespace lu::json_strict {

namespace {

using Json = nlohmann::json;

// Builds the tree like nlohmann's own DOM reader, but stops at a key seen before in the
// same object and at nesting deeper than the limit.
class StrictReader : public nlohmann::json_sax<Json> {
 public:
  explicit StrictReader(std::size_t max_depth) : max_depth_(max_depth) {}

  Json root;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) return false;
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    // The pointers in stack_ stay valid because only the innermost container changes: a parent
    // array gets no new element, and so cannot reallocate, until its child is closed.
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    return &(top[key_] = std::move(v));
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json v) {
    // With a limit of 1, [1] passes and [[1]] fails at the second bracket; a bare scalar opens
    // nothing and passes even at 0.
    if (stack_.size() >= max_depth_) return false;
    stack_.push_back(place(std::move(v)));
    // Arrays get a key set too, which stays empty, so that close() can pop both vectors alike.
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
};

}  // namespace

std::optional<Json> parse(std::string_view text, std::size_t max_depth) {
  StrictReader reader(max_depth);
  if (!Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, true, false)) return std::nullopt;
  return std::move(reader.root);
}

}  // namespace lu::json_strict
