/*
 * Trims glibc's malloc heap on demand; elsewhere does nothing.
 */
#include "shell/core/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace shell {

void give_back_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace shell
