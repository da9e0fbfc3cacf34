#pragma once
// What every transferer offers a Transfer function, with the answers of a
// transferer that does nothing; each transferer overrides what it does.
#include <cstdint>
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/TransferMetaFlags.h"

// The build target of a write; the player writes for itself (-2, 0).
struct BuildTargetSelection
{
    int32_t platform = -2;
    int32_t subTarget = 0;
    static BuildTargetSelection RunningPlayer() { return BuildTargetSelection(); }
};
// Accepted by StreamedBinaryWrite::Init and ignored in the player.
struct BuildUsageTag {};
struct GlobalBuildData {};
namespace anivora { namespace memory { class Allocator; } }

class TransferBase
{
public:
    TransferBase() : m_Flags(0), m_UserData(nullptr) {}

    int GetFlags() const { return m_Flags; }
    void SetFlags(int flags) { m_Flags = flags; }
    void* GetUserData() const { return m_UserData; }
    void SetUserData(void* userData) { m_UserData = userData; }

    // Where blob arrays read through offset pointers allocate (null: none).
    anivora::memory::Allocator* GetAllocator() const { return m_Allocator; }
    void SetAllocator(anivora::memory::Allocator* allocator) { m_Allocator = allocator; }

    bool IsReading() const { return false; }
    bool IsWriting() const { return false; }
    bool IsReadingPPtr() const { return false; }
    bool IsWritingPPtr() const { return false; }
    bool IsRemapPPtrTransfer() const { return false; }
    bool IsWritingBack() const { return false; }
    // Streamed readers read every field they are asked for.
    bool DidReadLastProperty() const { return true; }
    bool NeedsInstanceIDRemapping() const { return (m_Flags & kTransferFileReferences) != 0; }
    bool ConvertEndianess() const { return false; }
    // Only the reference-remapping transferer answers differently.
    int RemapInstanceID(int instanceID) { return instanceID; }

    // Streamed transferers always read data of the current layout.
    void SetVersion(int) {}
    bool IsOldVersion(int) const { return false; }
    bool IsCurrentVersion() const { return true; }
    bool IsVersionSmallerOrEqual(int) const { return false; }

    void Align() {}
    void AddMetaFlag(int) {}

protected:
    int m_Flags;
    void* m_UserData;
    anivora::memory::Allocator* m_Allocator = nullptr;
};
