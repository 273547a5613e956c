/*
 * Replaces the C allocation functions with versions that call note() and then pass the request on
 * to glibc. On a thread that has switched counting on, note() raises a running total and stores a
 * call stack; on other threads it returns at once. The recorded... functions later match those
 * stacks against loaded modules and symbol ranges to tell whose code allocated. The total and the
 * stacks are shared by the whole process, while the two flags belong to each thread. Reset and
 * read the stacks while no thread is counting.
 */
#include "tools/validate/AllocCounter.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <execinfo.h>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Without the hooks nothing calls note(), so the total stays at 0 and no stack is stored.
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
// Limits the stored stacks, not the total: 100 allocations after a reset add 100 to count() but
// leave 64 stacks to search.
constexpr int kMaxRecords = 64;
constexpr int kMaxFrames = 32;

struct Record
{
    void* frames[kMaxFrames];
    int depth;
};

thread_local bool countingHere = false;
// Set while backtrace runs, because an allocation inside it would enter note() again and recurse.
thread_local bool inHook = false;
std::atomic<long long> seen { 0 };
Record records[kMaxRecords];
std::atomic<int> numRecords { 0 };
} // namespace

void note() noexcept
{
    if (! countingHere || inHook)
        return;

    inHook = true;
    seen.fetch_add (1, std::memory_order_relaxed);

    // The atomic increment gives each thread its own slot. The counter may run past the array, so
    // readers clamp it with kMaxRecords.
    const auto slot = numRecords.fetch_add (1);
    if (slot < kMaxRecords)
        records[slot].depth = backtrace (records[slot].frames, kMaxFrames);

    inHook = false;
}

void setCountingThisThread (bool on) noexcept
{
    if (on)
    {
        // the unwinder loads and allocates on first use: do that before counting starts
        void* warm[4];
        // Keeps the warm-up out of the total when this thread is already counting.
        inHook = true;
        backtrace (warm, 4);
        inHook = false;
    }

    countingHere = on;
}

long long count() noexcept
{
    return seen.load();
}

void resetRecords() noexcept
{
    // The running total is left alone, so callers take the difference of two count() readings.
    numRecords = 0;
}

int recordedFromModule (const char* pathFragment)
{
    int n = 0;
    const auto recorded = std::min (numRecords.load(), kMaxRecords);

    for (int r = 0; r < recorded; ++r)
    {
        for (int f = 0; f < records[r].depth; ++f)
        {
            Dl_info info {};
            if (dladdr (records[r].frames[f], &info) != 0 && info.dli_fname != nullptr
                && std::strstr (info.dli_fname, pathFragment) != nullptr)
            {
                if (n == 0 && std::getenv ("PELM_VALIDATE_TRACE") != nullptr)
                    backtrace_symbols_fd (records[r].frames, records[r].depth, 2);
                ++n;
                // One matching frame is enough: a stack counts once however many of its frames lie
                // in the module.
                break;
            }
        }
    }

    return n;
}

#if PELM_NO_ALLOC_HOOKS
bool available() noexcept
{
    return false;
}
#else
bool available() noexcept
{
    return true;
}
#endif
namespace
{
struct Range
{
    uintptr_t start = 0, end = 0;
};

// Address ranges of a (possibly hidden) function in a loaded module, from the file's own
// symbol table, including compiler-split parts such as ".cold".
std::vector<Range> findFunction (const char* path, uintptr_t loadBase, const char* symbol)
{
    std::vector<Range> ranges;
    const int fd = open (path, O_RDONLY);
    if (fd < 0)
        return ranges;

    struct stat st
    {};
    fstat (fd, &st);
    auto* map = static_cast<const unsigned char*> (mmap (nullptr, (size_t) st.st_size, PROT_READ, MAP_PRIVATE, fd, 0));
    // The mapping stays valid after the descriptor is closed.
    close (fd);
    if (map == MAP_FAILED)
        return ranges;

    const auto* eh = reinterpret_cast<const Elf64_Ehdr*> (map);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*> (map + eh->e_shoff);
    const auto nameLength = std::strlen (symbol);

    for (int i = 0; i < eh->e_shnum; ++i)
    {
        // Hidden functions appear in this table and not in the dynamic one; stripping removes it,
        // which leaves the result empty.
        if (sections[i].sh_type != SHT_SYMTAB)
            continue;

        const auto* syms = reinterpret_cast<const Elf64_Sym*> (map + sections[i].sh_offset);
        const auto count = sections[i].sh_size / sizeof (Elf64_Sym);
        // For a symbol table, sh_link is the index of the section holding its names.
        const auto* names = reinterpret_cast<const char*> (map + sections[sections[i].sh_link].sh_offset);

        for (size_t k = 0; k < count; ++k)
        {
            const auto* name = names + syms[k].st_name;
            // For "run" this takes "run" and "run.cold" but not "runner". A value of 0x1200 and
            // size of 0x40 become loadBase + 0x1200 up to, not including, loadBase + 0x1240.
            if (std::strncmp (name, symbol, nameLength) == 0 && (name[nameLength] == 0 || name[nameLength] == '.')
                && syms[k].st_size > 0)
                ranges.push_back ({ loadBase + syms[k].st_value, loadBase + syms[k].st_value + syms[k].st_size });
        }
    }

    munmap (const_cast<unsigned char*> (map), (size_t) st.st_size);
    return ranges;
}
} // namespace

int recordedInside (const char* pathFragment, const char* mangledSymbol)
{
    const auto recorded = std::min (numRecords.load(), kMaxRecords);
    std::vector<Range> ranges;
    bool looked = false;
    int n = 0;

    for (int r = 0; r < recorded; ++r)
    {
        for (int f = 0; f < records[r].depth; ++f)
        {
            Dl_info info {};
            if (dladdr (records[r].frames[f], &info) == 0 || info.dli_fname == nullptr
                || std::strstr (info.dli_fname, pathFragment) == nullptr)
                continue;

            // The file is read once, at the first frame in a matching module. With no such frame
            // the result is 0, even if the symbol does not exist.
            if (! looked)
            {
                ranges = findFunction (info.dli_fname, reinterpret_cast<uintptr_t> (info.dli_fbase), mangledSymbol);
                looked = true;
                if (ranges.empty())
                    return -1;
            }

            const auto address = reinterpret_cast<uintptr_t> (records[r].frames[f]);
            if (std::any_of (ranges.begin(), ranges.end(),
                             [address] (const Range& g) { return address >= g.start && address < g.end; }))
            {
                ++n;
                break;
            }
        }
    }

    return n;
}
} // namespace alloccount

#if ! PELM_NO_ALLOC_HOOKS
extern "C"
{
    // glibc's own entry points; calling malloc from the hook would only reach the hook again.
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
        // Counts every call, including one that shrinks a block or leaves it in place.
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
