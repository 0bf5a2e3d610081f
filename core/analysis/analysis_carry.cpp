/*
 * Moves review decisions from the groups of one analysis to the equal groups of the next.
 * read_decisions must run while the old groups and members are still stored: it swaps file row ids
 * for identities and files each decision under its group's sorted identities. carry_decision then
 * takes one new group at a time, looks up its list, turns the identities into the new row ids and
 * inserts the decision. The DecisionCarry handed from one to the other is their shared state, and
 * each carried decision leaves it.
 */
#include "core/analysis/analysis_carry.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace lu::analysis {

namespace {

struct StoredDecision {
  std::int64_t group_id = 0;
  std::string cls;
  std::optional<std::int64_t> keeper;
  std::string saved_text;
  std::string source;
  std::int64_t decided_at = 0;
};

// The saved ids as stored (a JSON list of row ids); none when the text is not one.
std::optional<std::vector<std::int64_t>> parse_saved_ids(const std::string& text) {
  // With exceptions off, unreadable text gives a discarded value, which is not an array. "[4,9]"
  // gives 4 and 9, "[]" a valid empty list, and "[4,null]" none at all.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& v : j) {
    if (!v.is_number_integer()) return std::nullopt;
    ids.push_back(v.get<std::int64_t>());
  }
  return ids;
}

Result<std::vector<StoredDecision>> stored_decisions(sqlite::Connection& conn, std::int64_t job_id) {
  // The inner join drops a decision whose group row is gone; read_decisions has still counted it.
  auto st = conn.prepare(
      "SELECT d.group_id, g.class, d.keeper_file_id, d.saved_file_ids, d.source, d.decided_at "
      "FROM review_decisions d JOIN analysis_groups g ON g.id=d.group_id AND g.job_id=d.job_id WHERE d.job_id=?1");
  if (!st) return fail(st.error());
  st->bind_all(job_id);
  std::vector<StoredDecision> out;
  auto read = st->each_row([&](sqlite::Statement& row) {
    out.push_back({row.int64(0).value_or(0), row.text(1).value_or(""), row.int64(2), row.text(3).value_or(""),
                   row.text(4).value_or(""), row.int64(5).value_or(0)});
  });
  if (!read) return fail(read.error());
  return out;
}

// group -> (file id -> identity, empty when unknown) of every decided group.
using DecidedMembers = std::map<std::int64_t, std::map<std::int64_t, std::string>>;

Result<DecidedMembers> decided_members(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(
      "SELECT m.group_id, m.file_id, m.identity FROM analysis_members m WHERE m.job_id=?1 "
      "AND m.group_id IN (SELECT group_id FROM review_decisions WHERE job_id=?1)");
  if (!st) return fail(st.error());
  st->bind_all(job_id);
  DecidedMembers out;
  auto read = st->each_row([&](sqlite::Statement& row) {
    // A null identity becomes an empty text, which by_identity takes as unknown.
    out[row.int64(0).value_or(0)][row.int64(1).value_or(0)] = row.text(2).value_or("");
  });
  if (!read) return fail(read.error());
  return out;
}

// The decision with its files named by identity; none when one of them has no identity.
std::optional<std::pair<std::vector<std::string>, KeptDecision>> by_identity(
    const StoredDecision& d, const std::map<std::int64_t, std::string>& members) {
  auto saved_ids = parse_saved_ids(d.saved_text);
  // Without members the key would be an empty list, which says nothing about which files were
  // meant.
  if (!saved_ids || members.empty()) return std::nullopt;
  auto identity_of = [&](std::int64_t file) -> std::optional<std::string> {
    auto it = members.find(file);
    if (it == members.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  std::vector<std::string> key;
  for (const auto& [file, identity] : members) {
    if (identity.empty()) return std::nullopt;
    key.push_back(identity);
  }
  // The map runs by old file id, an order that a rescan can change. Sorting by identity gives the
  // same key for the same files, and carry_decision sorts likewise.
  std::ranges::sort(key);
  KeptDecision kept{d.cls, std::nullopt, {}, d.source, d.decided_at};
  if (d.keeper) {
    kept.keeper = identity_of(*d.keeper);
    // A keeper that cannot be named drops the whole decision; carrying it without one would change
    // what was decided. A decision that never had a keeper goes on.
    if (!kept.keeper) return std::nullopt;
  }
  for (std::int64_t id : *saved_ids) {
    auto identity = identity_of(id);
    if (!identity) return std::nullopt;
    kept.saved.push_back(std::move(*identity));
  }
  return std::pair{std::move(key), std::move(kept)};
}

}  // namespace

// The same content at two locations gives two identities, so a moved file counts as another file.
std::string member_identity(std::string_view blake3, std::string_view display) {
  if (blake3.empty()) return {};
  std::string out(blake3);
  out += '\n';
  out += display;
  return out;
}

Result<DecisionCarry> read_decisions(sqlite::Connection& conn, std::int64_t job_id) {
  DecisionCarry carry;
  auto count = conn.prepare("SELECT count(*) FROM review_decisions WHERE job_id=?1");
  if (!count) return fail(count.error());
  auto n = count->bind_all(job_id).query_int();
  if (!n) return fail(n.error());
  // Counted apart from the reading below, so that decisions that cannot be carried are included.
  carry.before = static_cast<std::uint64_t>(n->value_or(0));
  if (carry.before == 0) return carry;
  auto decisions = stored_decisions(conn, job_id);
  if (!decisions) return fail(decisions.error());
  auto members = decided_members(conn, job_id);
  if (!members) return fail(members.error());
  for (const StoredDecision& d : *decisions) {
    // A group without stored members gets an empty map here, which by_identity turns down.
    auto kept = by_identity(d, (*members)[d.group_id]);
    // When two decided groups have the same members, insert keeps the first one read.
    if (kept) carry.by_members.insert(std::move(*kept));
  }
  return carry;
}

// Finding no match is a success that writes nothing; an error comes only from the database.
Status carry_decision(sqlite::Connection& conn, std::int64_t job_id, DecisionCarry& carry, std::int64_t group_id,
                      std::string_view cls, std::vector<std::pair<std::string, std::int64_t>> members) {
  if (carry.by_members.empty()) return {};
  // Both the key and the binary search in new_id depend on this order.
  std::ranges::sort(members);
  std::vector<std::string> key;
  for (const auto& [identity, file] : members) {
    if (identity.empty()) return {};
    key.push_back(identity);
  }
  auto found = carry.by_members.find(key);
  // On a different class the entry stays in the map, so a later group with these members can still
  // take it.
  if (found == carry.by_members.end() || found->second.cls != cls) return {};
  const KeptDecision& d = found->second;
  auto new_id = [&](const std::string& identity) {
    // If the decision's keeper was file 12 and the same identity now belongs to file 40, this
    // gives 40. Of equal identities the lowest id is taken, as pairs sort by id second.
    auto it = std::ranges::lower_bound(members, identity, {}, &std::pair<std::string, std::int64_t>::first);
    return it->second;  // present: the member lists are equal
  };
  std::optional<std::int64_t> keeper;
  if (d.keeper) keeper = new_id(*d.keeper);
  std::vector<std::int64_t> saved;
  for (const std::string& identity : d.saved) saved.push_back(new_id(identity));
  // The ids follow the order of the old list until here; they are stored ascending.
  std::ranges::sort(saved);
  auto st = conn.cached(
      "INSERT INTO review_decisions(job_id, group_id, keeper_file_id, saved_file_ids, source, decided_at) "
      "VALUES (?1,?2,?3,?4,?5,?6)");
  if (!st) return fail(st.error());
  auto done = (*st)->bind_all(job_id, group_id, keeper, nlohmann::json(saved).dump(), d.source, d.decided_at).run();
  if (!done) return done;
  // Done only after the insert succeeded, so that no second group takes the same decision. `d`
  // refers into this entry and must not be used afterwards.
  carry.by_members.erase(found);
  ++carry.carried;
  return {};
}

}  // namespace lu::analysis
