// The recording fake's log and scripted results, and the small kit calls that
// need no simulation.
#include <cstring>
#include <map>
#include <mutex>
#include "External/PhysX/PxKitInternal.h"

namespace korvipx
{
namespace
{
// Tests only; guarded because cooking may run on another thread.
std::mutex s_RecorderMutex;
PxKitBackend s_Backend = PxKitBackend::eSIMULATION;
// Entries are in call order across all threads, since each append happens under the mutex.
std::vector<std::string> s_Log;
// Maps a bare call name, without parentheses or arguments, to how many of its next calls must
// still fail.
std::map<std::string, PxU32> s_Failures;
// The starting value matches the one reset() restores; change both together.
PxU32 s_ContactsPerPair = 1;
} // namespace

void PxKitSetBackend(PxKitBackend backend) { s_Backend = backend; }
PxKitBackend PxKitGetBackend() { return s_Backend; }

// Hands out the live vector, not a copy: later Record() calls append to it, and clear() or reset()
// empties it under the caller.
const std::vector<std::string>& PxKitRecorder::log() { return s_Log; }
// Drops only the log; scripted failures and the contact count survive, so a test can script first
// and clear the setup noise afterwards.
void PxKitRecorder::clear()
{
    std::lock_guard<std::mutex> lock(s_RecorderMutex);
    s_Log.clear();
}
void PxKitRecorder::failNext(const char* call, PxU32 count)
{
    std::lock_guard<std::mutex> lock(s_RecorderMutex);
    // Overwrites any count still pending instead of adding to it, so a count of 0 cancels the
    // script for that call.
    s_Failures[call] = count;
}
void PxKitRecorder::setContactsPerPair(PxU32 count) { s_ContactsPerPair = count; }
// Restores everything the tests can script except the backend, which stays as last set by
// PxKitSetBackend().
void PxKitRecorder::reset()
{
    std::lock_guard<std::mutex> lock(s_RecorderMutex);
    s_Log.clear();
    s_Failures.clear();
    s_ContactsPerPair = 1;
}

namespace kit
{
bool Recording() { return s_Backend == PxKitBackend::eRECORDING; }
void Record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(s_RecorderMutex);
    s_Log.push_back(line);
}
// Consumes one scripted failure per call. After failNext("PxInitExtensions", 2), the first two
// queries return true and the third returns false.
bool ScriptedFailure(const char* call)
{
    std::lock_guard<std::mutex> lock(s_RecorderMutex);
    auto it = s_Failures.find(call);
    // The zero test also keeps the unsigned count from wrapping on the decrement below.
    if (it == s_Failures.end() || it->second == 0)
        return false;
    if (--it->second == 0)
        s_Failures.erase(it);
    return true;
}
PxU32 ScriptedContactsPerPair() { return s_ContactsPerPair; }

std::string Str(PxReal f)
{
    char b[32];
    // %g keeps six significant digits, so 0.1f logs as 0.1 and 1234567 as 1.23457e+06. Values that
    // differ only beyond that produce identical log lines.
    snprintf(b, sizeof b, "%g", double(f));
    return b;
}
std::string Str(const PxVec3& v) { return "(" + Str(v.x) + ", " + Str(v.y) + ", " + Str(v.z) + ")"; }
std::string Str(const PxTransform& t)
{
    return "[" + Str(t.p) + ", (" + Str(t.q.x) + ", " + Str(t.q.y) + ", " + Str(t.q.z) + ", " + Str(t.q.w) + ")]";
}
std::string Str(const PxFilterData& d)
{
    char b[64];
    // %#x writes no prefix for zero, so words 1, 0, 255, 0 log as {0x1, 0, 0xff, 0}. The longest
    // result is 48 characters, which fits the buffer.
    snprintf(b, sizeof b, "{%#x, %#x, %#x, %#x}", d.word0, d.word1, d.word2, d.word3);
    return b;
}
// Addresses change from run to run, so only whether the pointer is null goes into the log, keeping
// expected lines stable.
std::string Str(const void* p) { return p ? "ptr" : "null"; }
} // namespace kit

// Constructs the member that matches the geometry's type tag in place. The casts rely on that tag
// naming the real class of g.
void PxGeometryHolder::storeAny(const PxGeometry& g)
{
    switch (g.getType())
    {
        case PxGeometryType::eSPHERE: new (&mSphere) PxSphereGeometry(static_cast<const PxSphereGeometry&>(g)); break;
        case PxGeometryType::eBOX: new (&mBox) PxBoxGeometry(static_cast<const PxBoxGeometry&>(g)); break;
        case PxGeometryType::eCAPSULE: new (&mCapsule) PxCapsuleGeometry(static_cast<const PxCapsuleGeometry&>(g)); break;
        // A plane carries nothing to copy, so a fresh one is enough.
        case PxGeometryType::ePLANE: new (&mPlane) PxPlaneGeometry(); break;
        case PxGeometryType::eCONVEXMESH: new (&mConvex) PxConvexMeshGeometry(static_cast<const PxConvexMeshGeometry&>(g)); break;
        case PxGeometryType::eTRIANGLEMESH: new (&mMesh) PxTriangleMeshGeometry(static_cast<const PxTriangleMeshGeometry&>(g)); break;
        case PxGeometryType::eHEIGHTFIELD: new (&mHeightField) PxHeightFieldGeometry(static_cast<const PxHeightFieldGeometry&>(g)); break;
        // An unhandled type becomes a default sphere, so the holder still ends up with a
        // constructed geometry.
        default: new (&mSphere) PxSphereGeometry(); break;
    }
}

bool PxGeometryIsValid(const PxGeometry& g)
{
    switch (g.getType())
    {
        case PxGeometryType::eSPHERE: return static_cast<const PxSphereGeometry&>(g).isValid();
        case PxGeometryType::eBOX: return static_cast<const PxBoxGeometry&>(g).isValid();
        case PxGeometryType::eCAPSULE: return static_cast<const PxCapsuleGeometry&>(g).isValid();
        case PxGeometryType::ePLANE: return true;
        case PxGeometryType::eCONVEXMESH: return static_cast<const PxConvexMeshGeometry&>(g).isValid();
        case PxGeometryType::eTRIANGLEMESH: return static_cast<const PxTriangleMeshGeometry&>(g).isValid();
        case PxGeometryType::eHEIGHTFIELD: return static_cast<const PxHeightFieldGeometry&>(g).isValid();
        // A type without a case here is rejected; a new geometry type needs a case both here and
        // in storeAny().
        default: return false;
    }
}

PxU32 PxContactPair::extractContacts(PxContactPairPoint* buffer, PxU32 bufferSize) const
{
    // Contacts that do not fit are dropped: 5 contacts into a buffer of 3 give 3. A zero size
    // touches no memory, so buffer may then be null.
    PxU32 n = contactCount < bufferSize ? contactCount : bufferSize;
    for (PxU32 i = 0; i < n; ++i)
    {
        buffer[i] = points[i];
        // Without this flag the stored impulse is not meaningful to the caller, so a default
        // vector replaces it in the copy; the pair itself stays unchanged.
        if (!(flags & PxContactPairFlag::eINTERNAL_HAS_IMPULSES))
            buffer[i].impulse = PxVec3();
    }
    return n;
}

void PxRegisterArticulations(PxPhysics&) { KIT_RECORD("PxRegisterArticulations()"); }
void PxRegisterHeightFields(PxPhysics&) { KIT_RECORD("PxRegisterHeightFields()"); }
void PxRegisterCloth(PxPhysics&) { KIT_RECORD("PxRegisterCloth()"); }
void PxRegisterParticles(PxPhysics&) { KIT_RECORD("PxRegisterParticles()"); }
bool PxInitExtensions(PxPhysics&)
{
    KIT_RECORD("PxInitExtensions()");
    // The failure script is consulted whichever backend is active, and after the record step, so a
    // call that is told to fail has already been through recording.
    return !kit::ScriptedFailure("PxInitExtensions");
}
void PxCloseExtensions() { KIT_RECORD("PxCloseExtensions()"); }
bool PxInitVehicleSDK(PxPhysics&)
{
    KIT_RECORD("PxInitVehicleSDK()");
    return !kit::ScriptedFailure("PxInitVehicleSDK");
}
void PxCloseVehicleSDK() { KIT_RECORD("PxCloseVehicleSDK()"); }

PxVisualDebuggerConnection* PxVisualDebuggerExt::createConnection(void*, const char* host, int port, unsigned int timeoutMs, PxU32 flags)
{
    // A null host is spelled out because building a std::string from a null pointer is undefined.
    // The first argument is left out of the line.
    KIT_RECORD(std::string("createConnection(") + (host ? host : "null") + ", " + std::to_string(port) + ", " +
               std::to_string(timeoutMs) + ", " + std::to_string(flags) + ")");
    // No connection is ever made, so callers must cope with null.
    return nullptr;
}
} // namespace korvipx
