/*
 * Fills one record in fixed steps from the head, tail and optional moov bytes already held in
 * memory. read_file runs read_metadata and then, for photos, the decode. Each step after the
 * hand-over tests for itself whether the bytes suit it. The steps share results only through the
 * record, so their order matters where one reads a field that another has set.
 */
#include "core/source/read.hpp"

#include "core/source/read_exif.hpp"
#include "core/image/read_jpeg_markers.hpp"
#include "core/source/read_quicktime.hpp"
#include "core/source/read_light.hpp"
#include "core/source/signature.hpp"
#include "core/source/read_xmp.hpp"

namespace lu::read {

namespace {

void hand_over(const SourceBytes& bytes, scan::FileRecord& record) {
  record.size = bytes.size;
  record.blake3 = bytes.blake3;
  record.light_key = bytes.light_key;
}

void exif_step(const SourceBytes& bytes, scan::FileRecord& record) {
  auto exif = parse_exif(bytes.head);
  // A photo without readable EXIF gets both flags set to false, so values from an earlier read do
  // not survive.
  if (!exif) {
    record.has_exif = false;
    record.camera_exposure = false;
    return;
  }
  record.has_exif = true;
  apply_exif(*exif, record);
  record.capture_id = signature::capture_id(*exif, record);  // uses the fields read just before
}

void jpeg_step(const SourceBytes& bytes, scan::FileRecord& record) {
  const Bytes& head = bytes.head;
  if (head.size() < 2 || head[0] != 0xFF || head[1] != 0xD8) return;
  JpegEnd end = jpeg_end(head);
  // The end marker counts only when the head is the entire file; with a tail, or a head shorter
  // than the size, the field becomes false.
  record.ends_with_eoi = end.found && bytes.tail.empty() && head.size() == bytes.size;
  record.embedded_payload = embedded_payload(record.embedded_payload, end, head);
}

void quicktime_step(const SourceBytes& bytes, std::string_view kind, scan::FileRecord& record) {
  if (kind != "video" && !is_movie_container(bytes.head)) return;
  // A light read uses only the moov bytes handed over with it and does not search the head and
  // tail.
  if (bytes.light_key) {
    if (bytes.moov) quicktime_keys(*bytes.moov, record);
    return;
  }
  if (auto moov = moov_in_memory(bytes.head, bytes.tail, bytes.tail_offset, bytes.size))
    quicktime_keys(*moov, record);
}

bool decodable_ext(std::string_view ext) {
  for (std::string_view e : {"jpeg", "tiff", "webp", "jpg", "jpe", "png", "tif", "gif", "bmp"})
    if (ext == e) return true;
  return false;
}

// Decode results for photos whose whole file is in memory (a large file keeps only its
// head and tail, and a light read never holds it whole).
void decode_step(const SourceBytes& bytes, std::string_view ext, const budget::Budget& budget,
                 scan::FileRecord& record) {
  // An empty tail is not proof enough, so the head's length must also equal the file size.
  if (!decodable_ext(ext) || !bytes.tail.empty() || bytes.head.size() != bytes.size) return;
  signature::decode_photo(bytes.head, record, budget);
}

}  // namespace

void read_metadata(const SourceBytes& bytes, std::string_view kind, scan::FileRecord& record, JpegWalk jpeg) {
  hand_over(bytes, record);
  if (kind == "photo") {
    exif_step(bytes, record);
    if (bytes.head.size() >= 10) apply_xmp(bytes.head, record);
  }
  if (jpeg == JpegWalk::walk) jpeg_step(bytes, record);
  quicktime_step(bytes, kind, record);
}

void read_file(const SourceBytes& bytes, std::string_view ext, std::string_view kind,
               const budget::Budget& budget, scan::FileRecord& record) {
  read_metadata(bytes, kind, record);
  if (kind == "photo") decode_step(bytes, ext, budget, record);
}

}  // namespace lu::read
