#pragma once

// Counts heap allocations made on threads that opted in, by interposing the allocator for the
// whole process (the plug-in's module included, since the validator exports its definitions).
namespace alloccount
{
bool available() noexcept;         // false where a sanitizer owns the allocator
void setCountingThisThread (bool) noexcept;
long long count() noexcept;         // allocations seen on counting threads so far
}
