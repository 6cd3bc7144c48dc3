#include "rt/memory.hpp"

#ifdef ZV_MIMALLOC
#include <mimalloc.h>
#else
#include <malloc.h>
#endif

namespace zv::rt {

void give_back_free_memory() {
#ifdef ZV_MIMALLOC
  // Never glibc's malloc_trim beside it: with its arenas out of use it crashed now and then.
  mi_collect(true);
#else
  ::malloc_trim(0);
#endif
}

}  // namespace zv::rt
