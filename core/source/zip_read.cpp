/*
 * Opens zip archives and reads single members as streams of uncompressed bytes. Archive::open
 * reads the directory and gives each member a unique key; open_member finds the start of the
 * member's data and makes a MemberReader for it. All readers share the archive's one file, so a
 * generation counter ends a reader as soon as another member is opened. MemberReader::read passes
 * stored bytes on or inflates them, and checks size and CRC when the data ends, so a caller must
 * read until it gets 0 before relying on the content.
 */
#include "core/source/zip_read.hpp"

#include <unicode/ucnv.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/base/text.hpp"
#include "core/source/zip_directory.hpp"

namespace lu::zip {

namespace {

constexpr std::uint64_t kUtf8NameFlag = 1u << 11;
// Compressed bytes asked for at a time, 256 KiB.
constexpr std::size_t kInputChunk = 256u << 10;

}  // namespace

// Valid UTF-8 is kept even though the archive did not declare it; other bytes are taken as code
// page 437, and if that conversion fails they go through lossy_utf8.
std::string cp437_or_utf8(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  // One code page 437 byte becomes at most three UTF-8 bytes, and the extra one leaves room for
  // the terminator: 10 bytes need up to 31. The resize below cuts the rest off.
  std::string out(bytes.size() * 3 + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_convert("UTF-8", "ibm-437", out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                           static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return lossy_utf8(bytes);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Puts the index before the extension: "a/b.jpg" with index 3 gives "a/b#3.jpg", and with attempt
// 1 "a/b#3#1.jpg".
std::string indexed_name(std::string_view name, std::size_t index, std::size_t attempt) {
  std::size_t start = name.find_last_of("/\\");
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t dot = name.rfind('.');
  // The dot counts only inside the last name and not as its first character: "a.b/c" gives
  // "a.b/c#3" and ".cfg" gives ".cfg#3".
  std::size_t at = dot != std::string_view::npos && dot > start ? dot : name.size();
  std::string out(name.substr(0, at));
  out += '#';
  out += std::to_string(index);
  if (attempt > 0) out += '#' + std::to_string(attempt);
  out += name.substr(at);
  return out;
}

// ---- the archive ----

struct Archive::Impl {
  std::unique_ptr<read::SeekReader> file;
  std::vector<MemberInfo> members;
  // Parallel to members: entries[i] and members[i] describe the same member, so neither may be
  // reordered alone.
  std::vector<DirectoryEntry> entries;
  std::unordered_map<std::string, std::size_t> by_name;  // member key -> index
  // Raised by each data_offset call with a valid index; a reader works only while its own number
  // equals this one.
  std::uint64_t generation = 0;  // of the member opened last
};

namespace {

// Gives every member its key (see MemberInfo::key) and maps the keys to the indexes.
// Keys made up for repeated names avoid every text name, so a member whose text name is
// unique is always found under that name. Each attempt is built afresh from the name
// (never grown from the last one) and fails only on another member's name or key, so
// hostile names cannot make this quadratic.
void assign_keys(std::vector<MemberInfo>& members, std::unordered_map<std::string, std::size_t>& by_key) {
  // Views into members, so the vector must not grow and no name may change while this set is in
  // use.
  std::unordered_set<std::string_view> names;
  for (const auto& m : members) names.insert(m.name);
  by_key.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    MemberInfo& m = members[i];
    m.key = m.name;
    // The first member with a name keeps it as its key. With "a.jpg" at indexes 0 and 4, the
    // second becomes "a#4.jpg", or "a#4#1.jpg" if that is taken. An empty name is never a key: at
    // index 2 it becomes "#2".
    bool taken = m.key.empty() || by_key.contains(m.key);
    for (std::size_t attempt = 0; taken; ++attempt) {
      m.key = indexed_name(m.name, i, attempt);
      taken = names.contains(m.key) || by_key.contains(m.key);
    }
    by_key.emplace(m.key, i);
  }
}

MemberInfo info_of(const DirectoryEntry& e) {
  MemberInfo m;
  m.name_bytes = e.name_bytes;
  // Without the flag the encoding is not declared, so it is worked out from the bytes. The raw
  // name stays in name_bytes.
  m.name = (e.flags & kUtf8NameFlag) ? lossy_utf8(m.name_bytes) : cp437_or_utf8(m.name_bytes);
  m.size = e.size;
  m.compressed_size = e.compressed_size;
  m.method = e.method;
  m.encrypted = (e.flags & 1) != 0;
  m.crc = e.crc;
  return m;
}

}  // namespace

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from Archive has no impl_, which the other methods dereference untested, so it may only
// be assigned to or destroyed.
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(std::unique_ptr<read::SeekReader> file) {
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(file);
  auto entries = read_directory(*impl->file);
  if (!entries) return fail(entries.error());
  impl->entries = std::move(*entries);
  impl->members.reserve(impl->entries.size());
  for (const DirectoryEntry& e : impl->entries) impl->members.push_back(info_of(e));
  // Must follow the filling of members, as the indexes stored in the map are final.
  assign_keys(impl->members, impl->by_name);
  return Archive(std::move(impl));
}

Result<Archive> Archive::open_file(const std::filesystem::path& path) {
  auto f = read::MeteredFile::open(path);
  if (!f) return fail(f.error());
  return open(std::make_unique<read::MeteredFile>(std::move(*f)));
}

std::size_t Archive::count() const { return impl_->members.size(); }
// Throws std::out_of_range for a bad index, unlike data_offset and open_member, which answer an
// error.
const MemberInfo& Archive::member(std::size_t i) const { return impl_->members.at(i); }
read::SeekReader& Archive::file() { return *impl_->file; }

// Looks up keys, not names: of several members with the same name, the plain name finds the first.
std::optional<std::size_t> Archive::find(std::string_view key) const {
  auto it = impl_->by_name.find(std::string(key));
  if (it == impl_->by_name.end()) return std::nullopt;
  return it->second;
}

Result<std::uint64_t> Archive::data_offset(std::size_t index) {
  if (index >= impl_->members.size()) return fail(Error::invalid_input("no zip member at index " + std::to_string(index)));
  // Raised before the header is read, so even a call that then fails ends the open reader.
  ++impl_->generation;  // any open member reader ends here
  return zip::data_offset(*impl_->file, impl_->entries[index]);
}

Result<std::unique_ptr<MemberReader>> Archive::open_member(std::size_t index) {
  if (index >= impl_->members.size()) return fail(Error::invalid_input("no zip member at index " + std::to_string(index)));
  const MemberInfo& info = impl_->members[index];
  // This check and the next come before data_offset, so refusing a member leaves a reader opened
  // earlier usable.
  if (info.encrypted) return fail(Error::other("zip member is encrypted"));
  if (info.method != 0 && info.method != Z_DEFLATED)
    return fail(Error::other("unsupported zip compression method " + std::to_string(info.method)));
  // Must run before the reader is made: it raises the generation that the new reader has to carry.
  auto at = data_offset(index);
  if (!at) return fail(at.error());
  return std::unique_ptr<MemberReader>(new MemberReader(this, impl_->generation, info, *at));
}

Result<std::unique_ptr<MemberReader>> Archive::open_member(std::string_view key) {
  auto index = find(key);
  if (!index) return fail(Error::other("no zip member named " + lossy_utf8(key)));
  return open_member(*index);
}

// ---- member reader ----

struct MemberReader::State {
  // Zeroed because inflateInit2 reads the allocator and input fields; null allocators select
  // zlib's own.
  z_stream z{};
  // Tells the destructor whether there is an inflate state to free; stored members never start
  // one.
  bool z_ready = false;
  Bytes input;
  std::uint64_t raw_at = 0;    // file offset of the next stored (compressed) byte
  std::uint64_t raw_left = 0;  // stored bytes not read yet
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  bool raw_end = false;     // the compressed bytes are all read
  bool stream_end = false;  // inflate saw the end of the deflate stream
  bool finished = false;
  ~State() {
    if (z_ready) inflateEnd(&z);
  }
};

// Keeps a plain pointer to the archive, which must therefore outlive the reader.
MemberReader::MemberReader(Archive* archive, std::uint64_t generation, MemberInfo info, std::uint64_t data_at)
    : archive_(archive), generation_(generation), info_(std::move(info)), state_(std::make_unique<State>()) {
  state_->crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  state_->raw_at = data_at;
  state_->raw_left = info_.compressed_size;
}

MemberReader::~MemberReader() = default;

Result<std::size_t> MemberReader::read(std::span<std::uint8_t> buf) {
  // A missing impl_ means the archive was moved away; that ends the reader too.
  if (!archive_->impl_ || archive_->impl_->generation != generation_)
    return fail(Error::other("zip member reader ended: another member was opened"));
  // An empty buffer must return here, because a count of 0 further down is taken as the end of the
  // data and would start the final checks.
  if (state_->finished || buf.empty()) return std::size_t{0};
  // Never produce more than one byte past the declared size.
  std::uint64_t room = info_.size + 1 - state_->produced;
  // With size 10 and 10 bytes produced, room is 1: a further byte proves the member too large, and
  // no byte leads to finish(). A wrong size is thus noticed without inflating everything that
  // follows.
  buf = buf.first(static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), room)));
  auto n = info_.method == 0 ? read_stored(buf) : read_deflated(buf);
  if (!n) return n;
  if (*n == 0) return finish();
  state_->produced += *n;
  state_->crc = static_cast<std::uint32_t>(crc32(state_->crc, buf.data(), static_cast<uInt>(*n)));
  if (state_->produced > info_.size)
    return fail(Error::invalid_data("zip member is larger than its declared size"));
  return *n;
}

// The member's stored bytes as they lie in the archive, from where the last read ended;
// the file may have been moved by another user of the archive in between.
Result<std::size_t> MemberReader::read_raw(std::span<std::uint8_t> buf) {
  State& s = *state_;
  // Stops at the member's compressed size, so reading never runs on into the next record.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({buf.size(), s.raw_left, 1u << 30}));
  if (want == 0) return std::size_t{0};
  if (s.raw_at > static_cast<std::uint64_t>(INT64_MAX)) return std::size_t{0};
  read::SeekReader& file = *archive_->impl_->file;
  auto pos = file.seek(static_cast<std::int64_t>(s.raw_at), read::Whence::start);
  if (!pos) return fail(pos.error());
  auto n = file.read(buf.first(want));
  if (!n) return fail(n.error());
  // Advances by what was really read, as the file may give fewer bytes than asked for.
  s.raw_at += *n;
  s.raw_left -= *n;
  return *n;
}

Result<std::size_t> MemberReader::read_stored(std::span<std::uint8_t> buf) { return read_raw(buf); }

Result<std::size_t> MemberReader::read_deflated(std::span<std::uint8_t> buf) {
  State& s = *state_;
  if (!s.z_ready) {
    // Negative window bits select raw deflate: zip members carry no zlib header or checksum.
    if (inflateInit2(&s.z, -MAX_WBITS) != Z_OK) return fail(Error::other("zlib could not start inflating"));
    s.z_ready = true;
    s.input.resize(kInputChunk);
  }
  // The last output may have come together with the end of the stream; this answers the 0 that
  // makes read() call finish().
  if (s.stream_end) return std::size_t{0};
  s.z.next_out = buf.data();
  s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size(), 1u << 30));
  std::size_t out = 0;
  // Inflate can take in input without giving output yet. Returning 0 then would look like the end
  // of the member, so the loop goes on until there are bytes, the stream ends or an error occurs.
  while (out == 0) {
    if (s.z.avail_in == 0 && !s.raw_end) {
      auto n = read_raw(s.input);
      if (!n) return fail(n.error());
      // Inflate is still called after the last input, since it may hold output that did not fit
      // before.
      if (*n == 0) s.raw_end = true;
      s.z.next_in = s.input.data();
      s.z.avail_in = static_cast<uInt>(*n);
    }
    int rc = inflate(&s.z, Z_NO_FLUSH);
    out = static_cast<std::size_t>(s.z.next_out - buf.data());
    if (rc == Z_STREAM_END) {
      s.stream_end = true;
      break;
    }
    // No input is left and the stream has not ended, so the data is cut short. Z_BUF_ERROR in
    // other cases just means that no progress was possible and is not fatal.
    if (rc == Z_BUF_ERROR && s.z.avail_in == 0 && s.raw_end) {
      if (out > 0) break;
      return fail(Error::invalid_data("zip member data is truncated"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return fail(Error::invalid_data(std::string("zip member data is corrupt: ") + (s.z.msg ? s.z.msg : "inflate failed")));
  }
  return out;
}

// Runs when a read gives no more bytes. Too much data was already refused in read(), so a
// differing count here means too little.
Result<std::size_t> MemberReader::finish() {
  state_->finished = true;
  if (state_->produced != info_.size)
    return fail(Error::invalid_data("zip member is shorter than its declared size"));
  // Both values cover the uncompressed bytes, so this also catches inflated data that is wrong but
  // of the right length.
  if (state_->crc != info_.crc) return fail(Error::invalid_data("CRC mismatch in zip member"));
  return std::size_t{0};
}

}  // namespace lu::zip
