#pragma once
// The process's resident memory, read from /proc/self/status.

#include <cstdint>
#include <string_view>

namespace quillomat::platform {

struct process_memory {
  std::uint64_t working_set = 0;       // VmRSS, bytes
  std::uint64_t peak_working_set = 0;  // VmHWM, bytes
};

// Both figures; a figure that cannot be read is 0.
process_memory read_process_memory();

// Hands the heap's free pages back to the system. A load or a rebuild frees its intermediate
// copies in the middle of the heap, where the allocator keeps them resident otherwise.
void release_free_heap_memory();

// The figures of a status text in the /proc/<pid>/status layout ("VmRSS:\t  1234 kB").
process_memory parse_process_status(std::string_view status);

}  // namespace quillomat::platform
