/*
 * Forces written data to disk, flushing either one file with fsync or its whole file system with
 * syncfs.
 */
#include "platform/disk_flush.hpp"

#include <unistd.h>

namespace corvane {

Status flush_to_disk(int descriptor, FlushScope scope) {
  const int result = scope == FlushScope::file ? ::fsync(descriptor) : ::syncfs(descriptor);
  if (result != 0) return fail_errno();
  return {};
}

}  // namespace corvane
