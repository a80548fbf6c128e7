// Read before a backend of `core/tuning` that must build on systems other than the GNU C
// library's (the `tuning_plain_backend` test): what it may include of the system comes first,
// then every heap call and thread placement of the GNU C library is made a compile error.
#pragma once

#include <pthread.h>

#pragma GCC poison malloc_trim mallopt malloc_info malloc_stats mallinfo mallinfo2 malloc_usable_size
#pragma GCC poison sched_getcpu sched_getaffinity sched_setaffinity
#pragma GCC poison pthread_setaffinity_np pthread_getaffinity_np pthread_attr_setaffinity_np
