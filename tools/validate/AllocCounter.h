#pragma once

// Counts heap allocations made on threads that opted in, by interposing the allocator for the
// whole process (the plug-in's module included, since the validator exports its definitions).
namespace alloccount
{
bool available() noexcept; // false where a sanitizer owns the allocator
void setCountingThisThread (bool) noexcept;
long long count() noexcept; // allocations seen on counting threads so far

// Forgets the recorded call stacks; the next allocations on counting threads record theirs.
void resetRecords() noexcept;

// How many recorded allocations had a caller inside a loaded module whose file path contains
// pathFragment (the plug-in's own code, as opposed to the hosting side).
int recordedFromModule (const char* pathFragment);

// How many recorded allocations happened inside the function whose (mangled) symbol is given,
// looked up in the symbol table of the module whose path contains pathFragment. Returns -1 when
// the symbol cannot be found (a stripped module).
int recordedInside (const char* pathFragment, const char* mangledSymbol);
} // namespace alloccount
