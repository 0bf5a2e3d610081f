#include "core/ai_names/ai_names_records.hpp"

namespace lu::ai_names {

std::string_view code_word(ErrorCode code) {
  switch (code) {
    case ErrorCode::cli_missing: return "cli_missing";
    case ErrorCode::not_signed_in: return "not_signed_in";
    case ErrorCode::rate_limited: return "rate_limited";
    case ErrorCode::timeout: return "timeout";
    case ErrorCode::invalid_output: return "invalid_output";
    case ErrorCode::cli_failed: return "cli_failed";
    case ErrorCode::cancelled: return "cancelled";
  }
  return "cli_failed";
}

OrderedJson to_json(const AiNamesError& e) {
  OrderedJson out = OrderedJson::object();
  out["code"] = code_word(e.code);
  out["message"] = e.message;
  return out;
}

OrderedJson to_json(const AiNamesProgress& p) {
  OrderedJson out = OrderedJson::object();
  out["done"] = p.done;
  out["total"] = p.total;
  out["current"] = p.current;
  return out;
}

OrderedJson to_json(const AiNamesDone& d) {
  OrderedJson out = OrderedJson::object();
  out["total"] = d.total;
  out["suggested"] = d.suggested;
  out["cached"] = d.cached;
  out["skipped"] = d.skipped;
  out["failed"] = d.failed;
  OrderedJson errors = OrderedJson::array();
  for (const auto& [key, err] : d.errors) errors.push_back(OrderedJson::array({key, to_json(err)}));
  out["errors"] = std::move(errors);
  out["stopped"] = d.stopped ? to_json(*d.stopped) : OrderedJson(nullptr);
  return out;
}

}  // namespace lu::ai_names
