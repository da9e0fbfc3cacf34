/*
 * Turns the records of the global managers file into live manager objects in the manager context.
 * Both player entry points read the whole file and go through one loop, LoadManagers(), with a
 * selector that splits the records by class ID. A manager is produced, filled, checked and awoken
 * before its slot is set. The first error ends the loop, but managers installed by then stay in
 * their slots.
 */
#include "Runtime/BaseClasses/GameManagerLoading.h"
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/File/File.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Utilities/dynamic_array.h"

const char kGlobalManagersMagic[4] = {'K', 'G', 'G', 'M'};

namespace
{
    // AwakeFromLoad mode of objects loaded from a file at start-up.
    const AwakeFromLoadMode kLoadedAtStartup = static_cast<AwakeFromLoadMode>(1);

    // Both selectors rest on this one test, so a class ID belongs to exactly one of the two
    // loading calls.
    bool IsSettingsOrInput(int classID) { return classID == 129 || classID == 13; }

    uint32_t ReadU32(const uint8_t* p)
    {
        // Copied because a record may start at an unaligned offset, for example after an object of
        // 5 bytes.
        uint32_t v;
        memcpy(&v, p, sizeof(v));
        return v;
    }

    bool SelectSettingsAndInput(int classID) { return IsSettingsOrInput(classID); }
    bool SelectOtherManagers(int classID) { return !IsSettingsOrInput(classID); }

    // Produces, reads and installs the managers of the bytes that select() picks.
    core::string LoadManagers(const uint8_t* data, uint64_t size, const core::string& path, bool (*select)(int classID))
    {
        if (size < 12 || memcmp(data, kGlobalManagersMagic, 4) != 0 || ReadU32(data + 4) != kGlobalManagersFormVersion)
            return FormatString("The global managers file %s is not in a known form", path.c_str());
        const uint32_t count = ReadU32(data + 8);
        uint64_t at = 12;
        for (uint32_t i = 0; i < count; i++)
        {
            // Since at never passes size, the subtraction cannot wrap. With one object of 20
            // bytes, at goes from 12 to 20 to 40, so a file of 39 bytes fails at the second test.
            if (size - at < 8)
                return FormatString("The global managers file %s is cut short", path.c_str());
            const int classID = static_cast<int>(ReadU32(data + at));
            const uint64_t objectSize = ReadU32(data + at + 4);
            at += 8;
            if (size - at < objectSize)
                return FormatString("The global managers file %s is cut short", path.c_str());
            const uint64_t objectStart = at;
            at += objectSize;

            const int slot = FindManagerContextSlotForClassID(classID);
            // A skipped record is still stepped over, as at has moved on already. A filled slot is
            // kept, so a later record for it is ignored.
            if (slot < 0 || !select(classID) || GetManagerPtrFromContext(slot) != nullptr)
                continue;
            Object* manager = Object::Produce(classID, 0, kMemManager, kCreateObjectDefault);
            if (manager == nullptr)
                continue;  // a manager of an area this player does not build yet
            // The object reads from an array of just its own bytes, so the data ends where its
            // record ends.
            dynamic_array<uint8_t> bytes(kMemTempAlloc);
            bytes.assign(data + objectStart, data + objectStart + objectSize);
            MemoryCacheReader cacher(bytes);
            StreamedBinaryRead<false> reader;
            CachedReader& cache = reader.Init(0);
            cache.InitRead(cacher, 0, bytes.size());
            manager->VirtualRedirectTransfer(reader);
            const bool failed = cache.HasFailed();
            cache.End();
            if (failed)
            {
                DestroySingleObject(manager);
                return FormatString("The stored form of %s in %s is damaged", Object::ClassIDToString(classID), path.c_str());
            }
            manager->CheckConsistency();
            manager->AwakeFromLoad(kLoadedAtStartup);
            SetManagerPtrInContext(slot, manager);
        }
        return core::string();
    }
}

core::string LoadGlobalManagersFromMemory(const void* data, size_t size, const core::string& name, bool settingsAndInput)
{
    return LoadManagers(static_cast<const uint8_t*>(data), size, name, settingsAndInput ? SelectSettingsAndInput : SelectOtherManagers);
}

namespace
{
    core::string LoadManagersFromFile(const core::string& path, bool settingsAndInput)
    {
        // The string serves as a byte buffer; its size is passed on, so zero bytes inside do not
        // end the data.
        core::string text(kMemTempAlloc);
        if (!ReadStringFromFile(&text, path))
            return FormatString("Could not read the global managers file %s", path.c_str());
        return LoadGlobalManagersFromMemory(text.data(), text.size(), path, settingsAndInput);
    }
}

core::string PlayerLoadSettingsAndInput(const core::string& path)
{
    core::string error = LoadManagersFromFile(path, true);
    // The loader does not report a skipped record as an error, so only the slot shows whether the
    // settings arrived.
    if (error.empty() && GetManagerPtrFromContext(kPlayerSettingsSlot) == nullptr)
        error = FormatString("No PlayerSettings in %s", path.c_str());
    return error;
}

core::string PlayerLoadGlobalManagers(const core::string& path, const core::string& assetsPath, int mask)
{
    (void)assetsPath;
    (void)mask;
    return LoadManagersFromFile(path, false);
}
