// The foundation: the engine's allocator and error callbacks for the whole
// layer, and the simulation library's allocations routed to the same allocator.
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <LinearMath/btAlignedAllocator.h>
#include "External/PhysX/PxKitInternal.h"

namespace korvipx
{
namespace
{
// Owns the one foundation object of the process and sends memory requests and error reports to the
// callbacks it was made with. PxCreateFoundation builds the object in memory from the caller's
// allocator, publishes it in s_Foundation and hooks the simulation library's allocations to
// BulletAlloc and BulletFree; release() undoes these steps. The kit functions go through
// s_Foundation, so without a foundation Allocate gives null, and Deallocate and ReportError do
// nothing.
class KitFoundation;
KitFoundation* s_Foundation = nullptr;
// Guards the allocator and error routing against cooking on a loading thread.
std::mutex s_FoundationMutex;

class KitFoundation final : public PxFoundation
{
public:
    KitFoundation(PxAllocatorCallback& a, PxErrorCallback& e) : m_Allocator(a), m_Error(e) {}
    void setErrorLevel(PxU32 mask) override { m_Mask = mask; KIT_RECORD("setErrorLevel(" + std::to_string(mask) + ")"); }
    PxU32 getErrorLevel() const override { return m_Mask; }
    PxAllocatorCallback& getAllocatorCallback() override { return m_Allocator; }
    PxErrorCallback& getErrorCallback() override { return m_Error; }
    void release() override;

    PxAllocatorCallback& m_Allocator;
    PxErrorCallback& m_Error;
    // A report passes when its code shares a bit with this mask. It starts with all bits set.
    PxU32 m_Mask = 0xFFFFFFFFu;
};

void* BulletAlloc(size_t size)
{
    return kit::Allocate(size, "simulation");
}
void BulletFree(void* p)
{
    kit::Deallocate(p);
}

void KitFoundation::release()
{
    KIT_RECORD("PxFoundation::release()");
    // Null brings back the simulation library's default functions. Memory it took through
    // BulletAlloc must be given back before this, or the default free gets a pointer it never
    // handed out.
    btAlignedAllocSetCustom(nullptr, nullptr);
    // Copied out first: the destructor ends the member's life, and the allocator is still needed
    // to free the object's memory.
    PxAllocatorCallback& allocator = m_Allocator;
    this->~KitFoundation();
    {
        std::lock_guard<std::mutex> lock(s_FoundationMutex);
        s_Foundation = nullptr;
    }
    allocator.deallocate(this);
}
} // namespace

namespace kit
{
void ReportError(PxErrorCode::Enum code, const char* file, int line, const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Held during the callback, so a callback must not cause another report: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(s_FoundationMutex);
    if (s_Foundation && (s_Foundation->m_Mask & PxU32(code)))
        s_Foundation->m_Error.reportError(code, message, file, line);
}

void* Allocate(size_t size, const char* typeName)
{
    KitFoundation* f = s_Foundation;
    if (!f)
        return nullptr;
    return f->m_Allocator.allocate(size, typeName, __FILE__, __LINE__);
}

void Deallocate(void* ptr)
{
    if (ptr && s_Foundation)
        s_Foundation->m_Allocator.deallocate(ptr);
}
} // namespace kit

PxFoundation* PxCreateFoundation(PxU32 version, PxAllocatorCallback& allocator, PxErrorCallback& errorCallback)
{
    if (kit::Recording())
        kit::Record("PxCreateFoundation(" + std::to_string(version) + ")");
    if (version != PX_PHYSICS_VERSION)
    {
        errorCallback.reportError(PxErrorCode::eINVALID_PARAMETER, "Wrong version: physics kit version does not match headers.", __FILE__, __LINE__);
        return nullptr;
    }
    if (kit::ScriptedFailure("PxCreateFoundation"))
        return nullptr;
    std::lock_guard<std::mutex> lock(s_FoundationMutex);
    if (s_Foundation)
    {
        // Goes straight to the caller's callback, because ReportError would lock the mutex already
        // held here.
        errorCallback.reportError(PxErrorCode::eINVALID_OPERATION, "Foundation object exists already. Only one instance per process can be created.", __FILE__, __LINE__);
        return nullptr;
    }
    void* mem = allocator.allocate(sizeof(KitFoundation), "PxFoundation", __FILE__, __LINE__);
    if (!mem)
    {
        errorCallback.reportError(PxErrorCode::eOUT_OF_MEMORY, "Foundation allocation failed.", __FILE__, __LINE__);
        return nullptr;
    }
    s_Foundation = new (mem) KitFoundation(allocator, errorCallback);
    btAlignedAllocSetCustom(BulletAlloc, BulletFree);
    return s_Foundation;
}
} // namespace korvipx
