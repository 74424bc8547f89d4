// Replaces the program's operator new and delete with ones that count the bytes live. Single
// threaded, as the benchmarks that link it are.
#include "counted_heap.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

std::size_t g_live_bytes = 0;
std::size_t g_peak_bytes = 0;

// Room in front of each block for its size, kept at the strictest fundamental alignment.
constexpr std::size_t size_slot = alignof(std::max_align_t);

void* counted_allocate(std::size_t size)
{
    void* block = std::malloc(size + size_slot);
    if (!block)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    g_live_bytes += size;
    g_peak_bytes = std::max(g_peak_bytes, g_live_bytes);
    return static_cast<char*>(block) + size_slot;
}

void counted_free(void* p) noexcept
{
    if (!p)
        return;
    void* block = static_cast<char*>(p) - size_slot;
    g_live_bytes -= *static_cast<std::size_t*>(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    return counted_allocate(size);
}
void* operator new[](std::size_t size)
{
    return counted_allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted_allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted_allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    counted_free(p);
}
void operator delete[](void* p) noexcept
{
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    counted_free(p);
}

std::size_t counted_heap::start_peak() noexcept
{
    g_peak_bytes = g_live_bytes;
    return g_live_bytes;
}

std::size_t counted_heap::peak_bytes() noexcept
{
    return g_peak_bytes;
}
