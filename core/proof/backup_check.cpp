/*
 * Hashes the backup's copy of each path in the library's manifests and adds it to one count: ok,
 * missing, mismatched or unreadable. A problem with one file is recorded and the loop goes on,
 * while a bad folder or unreadable manifests end the run before a record exists. The record
 * collects the counts, the reporter takes them over after each file, and both a full and a stopped
 * run end in finish_run.
 */
#include "core/proof/backup_check.hpp"

#include <sys/stat.h>

#include "core/platform/fs_calls.hpp"
#include "core/proof/backup_copy.hpp"
#include "core/proof/backup_manifests.hpp"
#include "core/proof/backup_target.hpp"
#include "core/store/hashio.hpp"

namespace lu::backup {
namespace fs = std::filesystem;

namespace {

namespace sys = platform::sys;

// Reads one backup file and counts its outcome; answers the bytes read.
std::uint64_t check_one(const fs::path& folder, const std::string& relative, const ExpectedDigests& want,
                        BackupRecord& record) {
  auto problem = [&](std::uint64_t& count, std::string_view text) {
    ++count;
    push_problem(record, relative + ": " + std::string(text));
  };
  auto p = hashio::join_safe(folder, relative);
  if (!p) {
    problem(record.unreadable, "unsafe path in the manifest");
    return 0;
  }
  struct stat st {};
  // lstat looks at a link itself, so a symbolic link fails the regular-file test below instead of
  // being followed.
  if (sys::lstat(p->c_str(), &st) != 0) {
    if (errno == ENOENT) {
      problem(record.missing, "missing from the backup");
    } else {
      problem(record.unreadable, Error::from_errno(errno).text);
    }
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    problem(record.unreadable, "not a regular file");
    return 0;
  }
  // SHA-256 is computed only when the manifest expects one; digests_match refuses an expected
  // SHA-256 that was not computed.
  auto hashed = hashio::hash_file_uncached(*p, want.sha256.has_value());
  if (!hashed) {
    problem(record.unreadable, hashed.error().text);
    return 0;
  }
  if (digests_match(*hashed, want.blake3, want.sha256)) {
    ++record.ok_files;
    record.bytes += hashed->bytes;
  } else {
    problem(record.mismatched, "different bytes than the library's manifest");
  }
  // A mismatched file of 100 bytes answers 100 for the progress but adds nothing to record.bytes,
  // which grows on a match only.
  return hashed->bytes;
}

}  // namespace

Result<BackupRecord> verify_run(const RunContext& run) {
  struct stat st {};
  if (sys::stat(run.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(Error::invalid_input("backup_not_found"));
  std::error_code ec;
  fs::path folder = fs::canonical(run.folder, ec);
  if (ec) folder = run.folder;
  bool same = same_volume(folder, run.library) == SameVolume::yes;
  auto manifests = read_library_manifests(run.library);
  if (!manifests) return fail(std::move(manifests.error()));

  BackupProgress first{.kind = BackupKind::verify, .state = BackupState::running, .phase = BackupPhase::verify};
  first.total_files = manifests->digests.size();
  // These sizes come from the library's files, so done_bytes, counted from the backup, can end at
  // another sum when files are missing or differ.
  first.total_bytes = listed_bytes(manifests->digests, run.library);
  BackupReporter reporter(std::move(first), run.sink, run.clock);
  reporter.report();
  BackupRecord record = new_record(BackupKind::verify, folder, run.library, manifests->fingerprint, same);
  record.files = manifests->digests.size();

  for (const auto& [path, want] : manifests->digests) {
    if (run.stopped()) return finish_run(run.conn, run.job_id, std::move(record), reporter, true);
    std::uint64_t n = check_one(folder, path, want, record);
    reporter.take_counts(record);
    ++reporter.progress().done_files;
    reporter.progress().done_bytes += n;
    reporter.report();
  }
  return finish_run(run.conn, run.job_id, std::move(record), reporter, false);
}

}  // namespace lu::backup
