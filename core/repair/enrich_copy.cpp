/*
 * Makes the library copy of a file whose planned facts may belong inside it, and records in the
 * database what was done. copy_with_metadata reads the source into memory with its digest, looks
 * at the JPEG head, and ends in one of three methods: "exif" with a rewritten head, "xmp_sidecar",
 * or "none", the last two with the bytes untouched. The resulting EnrichedCopy is placed through
 * place_enriched and its Enrichment is stored by record_enriched_copy. record_sidecar stores the
 * outcome of the sidecar step and replaces the file's metadata_enriched row.
 */
#include "core/repair/enrich_copy.hpp"

#include <algorithm>

#include "core/copy/staging_place.hpp"
#include "core/repair/jpeg.hpp"
#include "core/repair/jpeg_rewrite.hpp"
#include "core/source/read_source.hpp"
#include "core/store/db.hpp"
#include "core/store/hashio.hpp"

namespace lu::enrich {

namespace {

// This statement and the next fill the same columns but differ in ?8: here it is head_path and
// sidecar_path is NULL, there it is the reverse. The bind order in the two record functions must
// follow.
constexpr const char* kCopyRowSql =
    "INSERT OR REPLACE INTO metadata_enriched(file_id, job_id, method, fields, identity, source_blake3, library_blake3, "
    "head_path, sidecar_path, at)\n"
    "         VALUES (?1,?2,?3,?4,?5,?6,?7,?8,NULL,?9)";
constexpr const char* kSidecarRowSql =
    "INSERT OR REPLACE INTO metadata_enriched(file_id, job_id, method, fields, identity, source_blake3, library_blake3, "
    "head_path, sidecar_path, at)\n"
    "             VALUES (?1,?2,?3,?4,?5,?6,?7,NULL,?8,?9)";
// Files with the same source digest share one head path, so a second row for it is expected and
// ignored rather than treated as a failure.
constexpr const char* kHeadExtraSql =
    "INSERT OR IGNORE INTO library_extras(job_id, dest_path, file_id, kind, blake3, size) "
    "VALUES (?1,?2,?3,'jpeg_head',?4,?5)";
constexpr const char* kSidecarExtraSql =
    "INSERT OR IGNORE INTO library_extras(job_id, dest_path, file_id, kind, blake3, size) "
    "VALUES (?1,?2,?3,'xmp_sidecar',?4,?5)";
// A plain INSERT, unlike the others: a conflicting row is an error here and makes
// record_enriched_copy give up before it commits.
constexpr const char* kLibraryFileSql =
    "INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (?1,?2,?3,?4,?5)";

// Compares whole path components, so a folder whose name merely contains the staging name does not
// count.
bool in_staging(const std::filesystem::path& p) {
  return std::any_of(p.begin(), p.end(), [](const std::filesystem::path& c) { return c == kStagingComponent; });
}

// The whole source in memory, proven against the scan's key on the way.
struct SourceRead {
  std::vector<std::uint8_t> bytes;
  std::string blake3;
};

// Gives back the bytes together with the digest computed over that same read, so the two cannot
// describe different states of the file.
Result<SourceRead> read_source(const library::CopyRequest& request, library::OpenZip& slot) {
  SourceRead out;
  // request.size is at most kMaxInMemory here, because copy_with_metadata turns larger files away
  // before it calls this.
  out.bytes.reserve(request.size);
  const hashio::SinkFn keep = [&](std::span<const std::uint8_t> piece) -> Status {
    // Never hold more than the limit, whatever the source grew to since the scan; the
    // proof then fails on the digest or the size.
    if (out.bytes.size() + piece.size() > kMaxInMemory + 1)
      return fail(Error::invalid_data(
          "the source changed since the scan (its size, start or end differ); scan again"));
    // Reached while the total stays within the limit plus one byte. With 268,435,450 bytes held, a
    // piece of 7 is still taken and a piece of 8 is refused.
    out.bytes.insert(out.bytes.end(), piece.begin(), piece.end());
    return {};
  };
  // A staged copy (inside the library) is not a zip member, so the plain-file route of
  // hash_source_file reads it: read-only, no link followed.
  library::CopyRequest req = request;
  // The request may still carry the zip entry the file first came from. It has to go, or the
  // staged file would be taken for a member of an archive; only the local copy of the request is
  // changed.
  if (in_staging(request.source)) req.zip_entry.reset();
  auto hashed = library::hash_source_file(req, slot, &keep);
  if (!hashed) return fail(hashed.error());
  out.blake3 = hashed->blake3;
  return out;
}

// Builds the result for the methods that leave the file alone: source and library digest are the
// same, and no head is saved. The fields name what a sidecar should carry, and are empty for
// "none".
EnrichedCopy unchanged(SourceRead source, std::string method, std::vector<std::string> fields) {
  EnrichedCopy c;
  c.info.source_blake3 = source.blake3;
  c.info.library_blake3 = source.blake3;
  c.info.fields = std::move(fields);
  c.info.method = std::move(method);
  c.info.identity = "media_bytes_unchanged";
  c.bytes = std::move(source.bytes);
  return c;
}

// The facts cannot reach the head: a sidecar when the scan's facts give something to
// write, else nothing.
EnrichedCopy sidecar_or_none(SourceRead source, const EnrichPlan& plan, std::int64_t file_id) {
  // The fields come from the plan alone, since the file's own head could not be read or rewritten.
  auto v = fields_for_file(plan, file_id);
  if (v && !v->fields.empty()) return unchanged(std::move(source), "xmp_sidecar", std::move(v->fields));
  return unchanged(std::move(source), "none", {});
}

// The fields the rewritten copy really carries. A title lives only in an XMP packet; when
// the file has a packet of its own, none of ours is embedded and the title is written
// nowhere, so it is not recorded as written.
std::vector<std::string> carried_fields(const EnrichWrite& w, bool file_has_xmp) {
  std::vector<std::string> out;
  for (const auto& f : w.fields)
    if (f != "title" || (w.exif.xmp_packet && !file_has_xmp)) out.push_back(f);
  return out;
}

}  // namespace

// The first two characters pick the subfolder: "3fc9" gives "_Recovery/_Metadata/3f/3fc9.jpghead",
// and "7" gives "_Recovery/_Metadata/00/7.jpghead".
std::string head_path_for(std::string_view digest) {
  const std::string ab = digest.size() < 2 ? std::string("00") : std::string(digest.substr(0, 2));
  return "_Recovery/_Metadata/" + ab + "/" + std::string(digest) + ".jpghead";
}

// An empty optional is answered only before the source is opened, so the ordinary copy that
// follows does not repeat a read. Once the file has been read, the result is an EnrichedCopy or an
// error.
Result<std::optional<EnrichedCopy>> copy_with_metadata(std::int64_t file_id, const library::CopyRequest& request,
                                                       const EnrichPlan& plan, library::OpenZip& slot) {
  auto effective = plan.dates.find(file_id);
  if (effective == plan.dates.end()) return std::optional<EnrichedCopy>{};
  if (request.size > kMaxInMemory) return std::optional<EnrichedCopy>{};
  auto source = read_source(request, slot);
  if (!source) return fail(source.error());

  auto head = jpeg::read_head_facts(source->bytes);
  if (!head) return std::optional<EnrichedCopy>(sidecar_or_none(std::move(*source), plan, file_id));
  // choose_fields weighs the planned facts against what the head already holds, so these must come
  // from the bytes just read and not from the plan.
  FileFacts facts;
  facts.date_time_original = head->date_time_original;
  facts.date_time_digitized = head->date_time_digitized;
  facts.offset_time_original = head->offset_time_original;
  facts.image_description = head->image_description;
  facts.has_gps = head->has_gps;
  facts.has_xmp = head->has_xmp;
  EnrichWrite w = choose_fields(effective->second, facts);
  // The head was readable and there is nothing to write into it, so no sidecar is asked for
  // either. This differs from the two sidecar_or_none exits, where the facts could not get into
  // the head.
  if (w.fields.empty()) return std::optional<EnrichedCopy>(unchanged(std::move(*source), "none", {}));

  auto rewritten = jpeg::rewrite_head(source->bytes, w.exif);
  // A rewrite that changes no byte is handled like a refused one; recording it as "exif" would
  // claim fields the copy did not gain.
  if (!rewritten || rewritten->bytes == source->bytes)
    return std::optional<EnrichedCopy>(sidecar_or_none(std::move(*source), plan, file_id));

  EnrichedCopy c;
  // The digests and the head size must be taken before the two moves at the end empty the
  // rewritten buffers.
  c.info.source_blake3 = source->blake3;
  c.info.library_blake3 = hashio::blake3_hex(rewritten->bytes);
  c.info.fields = carried_fields(w, facts.has_xmp);
  c.info.method = "exif";
  c.info.identity = "scan_data_identical";
  // Named by the source's digest, not the copy's, so that the original head can be found from
  // source_blake3 and identical sources lead to the same path.
  c.info.head_path = head_path_for(source->blake3);
  c.info.head_blake3 = hashio::blake3_hex(rewritten->head);
  c.info.head_size = rewritten->head.size();
  c.bytes = std::move(rewritten->bytes);
  c.head_bytes = std::move(rewritten->head);
  return std::optional<EnrichedCopy>(std::move(c));
}

Result<staging::Placed> place_enriched(const guard::WritableRoots& roots, const std::filesystem::path& library,
                                       const std::filesystem::path& target, const EnrichedCopy& copy) {
  // A batch of one, so both ways of placing a copy follow the same steps. The job only borrows the
  // copy, which lives until the call returns, and front() is there because the batch answers one
  // result per job.
  const EnrichedPlaceJob job{target, &copy};
  return std::move(place_enriched_batch(roots, library, std::span(&job, 1)).front());
}

// Each early return leaves the transaction uncommitted, so the rows stand together or not at all;
// commit has to stay the last step. The size is the caller's to give, as Enrichment holds only the
// head's.
Status record_enriched_copy(sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id,
                            std::string_view dest_path, const Enrichment& info, std::uint64_t size) {
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  auto lib = conn.prepare(kLibraryFileSql);
  if (!lib) return fail(lib.error());
  if (auto st = lib->bind_all(file_id, job_id, dest_path, info.library_blake3, size).run(); !st) return st;
  // Only the "exif" method sets head_path, so the unchanged copies get no extras row.
  if (info.head_path) {
    auto extra = conn.prepare(kHeadExtraSql);
    if (!extra) return fail(extra.error());
    auto st = extra->bind_all(job_id, *info.head_path, file_id, info.head_blake3.value_or(""), info.head_size).run();
    if (!st) return st;
  }
  auto row = conn.prepare(kCopyRowSql);
  if (!row) return fail(row.error());
  auto st = row->bind_all(file_id, job_id, info.method, fields_json(info.fields), info.identity, info.source_blake3,
                          info.library_blake3, info.head_path, db::now_secs())
                .run();
  if (!st) return st;
  return tx->commit();
}

// Writes no library_files row, as that belongs to the copy itself. The digests are passed in
// because the metadata_enriched row is written anew as a whole, not updated in place.
Status record_sidecar(sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id,
                      std::string_view source_blake3, std::string_view library_blake3,
                      const std::optional<SidecarWritten>& sidecar) {
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  if (sidecar) {
    auto extra = conn.prepare(kSidecarExtraSql);
    if (!extra) return fail(extra.error());
    if (auto st = extra->bind_all(job_id, sidecar->path, file_id, sidecar->blake3, sidecar->size).run(); !st)
      return st;
  }
  auto row = conn.prepare(kSidecarRowSql);
  if (!row) return fail(row.error());
  const std::optional<std::string> path = sidecar ? std::optional(sidecar->path) : std::nullopt;
  // Both this row and that of an unchanged copy can have the method "none"; the identity
  // "sidecar_name_taken" is what tells a sidecar that found its name occupied from a file that
  // needed nothing.
  auto st = row->bind_all(file_id, job_id, sidecar ? "xmp_sidecar" : "none",
                          fields_json(sidecar ? sidecar->fields : std::vector<std::string>{}),
                          sidecar ? "media_bytes_unchanged" : "sidecar_name_taken", source_blake3, library_blake3,
                          path, db::now_secs())
                .run();
  if (!st) return st;
  return tx->commit();
}

}  // namespace lu::enrich
