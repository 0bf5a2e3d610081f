// The device lanes of a build's copies, for the copy phase and the recovery folder: the
// copies grouped by the device their source lies on, each device with workers of its own
// (a hard disk at most two that take turns on it, the library's own hard disk one), the
// budget of workers shared out by the bytes each device holds. The copy phase makes its
// plain copies a batch at a time, each folder synced once per batch, and commits every
// result on the build thread strictly in task order (lanes::in_order), so a pause or a
// failure leaves a clean prefix of recorded files behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/thread_safety.hpp"
#include "core/build/apply_copy.hpp"
#include "core/store/lanes.hpp"

namespace lu::apply {

// The total number of copy workers of every build.
inline constexpr std::uint32_t kWorkerBudget = 4;
inline constexpr std::uint32_t kHardDiskLimit = 2;
inline constexpr std::uint32_t kLibraryDiskLimit = 1;

// The planned copies whose sources lie on one device.
struct DeviceGroup {
  std::uint64_t key = 0;                  // the device's volume key
  std::vector<std::size_t> copies;        // positions in the planned list, in order
  bool hard_disk = false;
  std::uint32_t limit = kHardDiskLimit;   // the most workers of a hard-disk group
  std::uint64_t bytes = 0;
};

// What the grouping needs of one copy.
struct CopyFacts {
  std::uint64_t volume = 0;  // the volume key of its source's folder
  std::int64_t source_id = 0;
  std::uint64_t size = 0;
};

// Groups in ascending key order, a group's copies numbered by their place in `copies`.
// `hard_disks` says which sources lie on a hard disk (a source missing counts as none).
// With `library_on_hard_disk`, the group of `library_volume` becomes a hard disk of
// limit 1.
std::vector<DeviceGroup> group_by_device(const std::vector<CopyFacts>& copies,
                                         const std::map<std::int64_t, bool>& hard_disks, bool library_on_hard_disk,
                                         std::uint64_t library_volume);

// Workers per group, in group order: one each, then the spare dealt out in rounds to the
// groups with the most bytes first, within each group's cap and its number of copies.
std::vector<std::uint32_t> split_workers(const std::vector<DeviceGroup>& groups, std::uint32_t budget);

// The groups' lanes with `counts` workers each. Two workers of one hard disk take turns
// reading it (a lock of the lane's own, kept in `own_locks`); the library's own disk,
// when `library_disk`, shares the commit lock, so reads never interleave with another
// copy's final sync.
std::vector<lanes::Lane> make_lanes(const BuildContext& ctx, std::vector<DeviceGroup> groups,
                                    const std::vector<std::uint32_t>& counts, bool library_disk,
                                    std::vector<std::unique_ptr<Mutex>>& own_locks);

// The lanes of one run of copies and the turn locks they point to.
struct CopyLanes {
  std::vector<lanes::Lane> lanes;
  std::vector<std::unique_ptr<Mutex>> own_locks;
};

// Groups the copies by device, shares out kWorkerBudget and makes the lanes. Error: the
// database's, reading which sources lie on a hard disk.
Result<CopyLanes> device_lanes(BuildContext& ctx, const std::vector<CopyFacts>& copies);

// The options of a run of copies: ended by the build's stop flag, every unit through the
// memory gate.
lanes::Options copy_options(const BuildContext& ctx, std::string name);

// Counts one copy that reached the build thread in the phase's progress, as it arrives.
void count_arrival(BuildContext& ctx, std::uint64_t size);

// Copies and commits the planned list; failures go to `failures`. Answers how many
// results reached the build thread, or the first commit error, or the error of a worker
// that failed.
Result<std::size_t> copy_parallel(BuildContext& ctx, const CopySetup& setup, const std::vector<PlannedCopy>& planned,
                                  CopyFailures& failures);

}  // namespace lu::apply
