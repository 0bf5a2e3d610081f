// The zip reader: lists the members of an archive (ZIP64 included) from its central
// directory, finds members by exact name, tells where a member's data lies in the file,
// and reads a member's bytes with its CRC checked. Reads the format's records itself
// (zip_directory: ZIP64 sizes and offsets wherever they are) over any seekable reader (a
// metered source file by default) and inflates with zlib. Never trusts a declared size:
// inflating stops one byte past the declared size and fails, so a zip bomb cannot
// exhaust memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/source/read_source.hpp"

namespace lu::zip {

struct MemberInfo {
  std::string name_bytes;        // the name as stored
  std::string name;              // as text (see Archive::open)
  // The name under which the member is recorded and found again (Archive::find): its
  // text name, unless that is empty or an earlier member has the same text name (two
  // raw names that read as one text, or one name stored twice); then the first of
  // indexed_name(name, index, 0, 1, 2, ...) ("a#5.jpg", "a#5#1.jpg", ...) that equals no
  // text name and no other key. Unique within the archive and the same on every opening.
  std::string key;
  std::uint64_t size = 0;        // declared uncompressed size
  std::uint64_t compressed_size = 0;
  std::uint16_t method = 0;      // 0 stored, 8 deflated, others unsupported
  bool encrypted = false;
  std::uint32_t crc = 0;
  bool is_dir() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

class Archive;

// The uncompressed bytes of one member. Answers at most the declared size; a member
// whose data yields more, fewer bytes, or bytes whose CRC differs from the recorded one
// fails its last read (kind invalid-data). Valid while its archive lives and until the
// archive opens another member.
class MemberReader final : public read::Reader {
 public:
  ~MemberReader() override;
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  const MemberInfo& info() const { return info_; }

 private:
  friend class Archive;
  struct State;
  MemberReader(Archive* archive, std::uint64_t generation, MemberInfo info, std::uint64_t data_at);
  Result<std::size_t> read_raw(std::span<std::uint8_t> buf);
  Result<std::size_t> read_stored(std::span<std::uint8_t> buf);
  Result<std::size_t> read_deflated(std::span<std::uint8_t> buf);
  Result<std::size_t> finish();
  Archive* archive_;
  std::uint64_t generation_;
  MemberInfo info_;
  std::unique_ptr<State> state_;
};

class Archive {
 public:
  // Opens the archive over `file` (reads the central directory). Member names carry the
  // UTF-8 flag of the format: with it they are UTF-8 (invalid bytes replaced); without
  // it, valid UTF-8 is kept as it is (archivers that write UTF-8 without the flag) and
  // anything else is read as code page 437. Fails (kind other) with the zip reader's
  // error text when the file is not a readable zip.
  static Result<Archive> open(std::unique_ptr<read::SeekReader> file);
  // The same over the file at `path`, opened with read::MeteredFile.
  static Result<Archive> open_file(const std::filesystem::path& path);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  std::size_t count() const;
  const MemberInfo& member(std::size_t index) const;
  // The index of the member whose key is exactly `key` (for a text name that repeats,
  // the first member of that name); none when there is none.
  std::optional<std::size_t> find(std::string_view key) const;
  // Offset in the file of the member's (compressed) data, after its local header.
  Result<std::uint64_t> data_offset(std::size_t index);
  // Opens a member for reading; an encrypted member or an unsupported method is an
  // error. Opening another member ends the reader opened before.
  Result<std::unique_ptr<MemberReader>> open_member(std::size_t index);
  // Looks the member up by its key; "no zip member named <key>" (shown as text) when absent.
  Result<std::unique_ptr<MemberReader>> open_member(std::string_view key);

  // The file the archive is read from (for reading a stored member's bytes in place).
  read::SeekReader& file();

  struct Impl;

 private:
  friend class MemberReader;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The text of a name stored without the UTF-8 flag: valid UTF-8 as it is, else each
// byte as its code page 437 character.
std::string cp437_or_utf8(std::string_view bytes);

// `name` with "#<index>" (attempt 0) or "#<index>#<attempt>" inserted before the
// extension of its last component (split at "/" and backslash; a leading "." starts no
// extension), or appended when there is none.
std::string indexed_name(std::string_view name, std::size_t index, std::size_t attempt = 0);

}  // namespace lu::zip
