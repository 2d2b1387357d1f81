#pragma once

namespace shell {

// Hands the memory that the allocator holds free back to the system, which glibc's allocator
// otherwise keeps after a burst of large or many blocks; does nothing with another C library.
// May be called from any thread.
void give_back_memory();

}  // namespace shell
