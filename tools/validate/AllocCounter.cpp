#include "tools/validate/AllocCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define PELM_NO_ALLOC_HOOKS 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define PELM_NO_ALLOC_HOOKS 1
 #endif
#endif

namespace alloccount
{
namespace
{
thread_local bool countingHere = false;
std::atomic<long long> seen { 0 };
} // namespace

void note() noexcept
{
    if (countingHere)
        seen.fetch_add (1, std::memory_order_relaxed);
}

void setCountingThisThread (bool on) noexcept { countingHere = on; }
long long count() noexcept { return seen.load(); }

#if PELM_NO_ALLOC_HOOKS
bool available() noexcept { return false; }
#else
bool available() noexcept { return true; }
#endif
} // namespace alloccount

#if ! PELM_NO_ALLOC_HOOKS
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)
{
    alloccount::note();
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    alloccount::note();
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size)
{
    alloccount::note();
    return __libc_realloc (p, size);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    alloccount::note();
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : 12;
}

void* aligned_alloc (size_t alignment, size_t size)
{
    alloccount::note();
    return __libc_memalign (alignment, size);
}
}
#endif
