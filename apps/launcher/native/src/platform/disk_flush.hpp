#pragma once

// Forcing written data to the disk, so that a rename made afterwards cannot
// outlive a power cut that the data itself does not.

#include <functional>

#include "core/error.hpp"

namespace corvane {

enum class FlushScope {
  file,         // the file or folder behind the descriptor
  file_system,  // everything written to the file system the descriptor lies on
};

Status flush_to_disk(int descriptor, FlushScope scope);

// Lets tests watch which flushes happen, and in what order.
using DiskFlush = std::function<Status(int descriptor, FlushScope scope)>;

}  // namespace corvane
