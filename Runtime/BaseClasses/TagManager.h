#pragma once
// The tag manager: the game's tags (numbers <-> names), the names of the 32
// layers and the sorting layers. Built-in tags and layers are registered by
// code; the stored form holds only user tags (numbered from 20000 up, empty
// names taking no number), the layer names (stored names of the built-in
// layers 0-7 are ignored) and the sorting layers. A sorting layer's value is
// its index minus the index of "Default" (unique ID 0), which always exists
// after a read.
//
// Duplicate registrations keep the first entry and log. Global game manager
// 78 in manager-context slot 2. Main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Containers/KorviStr.h"

struct SortingLayerEntry
{
    DECLARE_SERIALIZE(SortingLayerEntry)
    KorviStr name;
    uint32_t uniqueID = 1;
    bool locked = false;
};

template<class TransferFunction>
void SortingLayerEntry::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(uniqueID, "uniqueID");
    transfer.Align();
}

class TagManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TagManager, GlobalGameManager, 78, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kFirstUserTag = 20000, kLastUserTag = 30000, kLayerCount = 32, kFirstUserLayer = 8 };
    enum { kUntagged = 0, kRespawn = 1, kFinish = 2, kEditorOnly = 3, kMainCamera = 5, kPlayer = 6, kGameController = 7 };

    TagManager(const MemLabelId& label, ObjectCreationMode mode);
    ~TagManager() override;

    void Reset() override { RegisterDefaultTagsAndLayerMasks(); }
    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }
    virtual void Update() {}

    // --- tags and layers ---
    std::string TagToString(uint32_t tag) const;
    // -1 for an unknown name.
    int StringToTag(const std::string& name) const;
    std::string LayerToString(uint32_t layer) const;
    int StringToLayer(const std::string& name) const;
    std::map<uint32_t, std::string> GetTags() const;
    void RegisterTag(uint32_t tag, const std::string& name);
    void RegisterLayer(uint32_t layer, const std::string& name);
    void RegisterDefaultTagsAndLayerMasks();

    // --- sorting layers ---
    int GetSortingLayerCount() const { return static_cast<int>(m_SortingLayers.size()); }
    std::string GetSortingLayerName(int index) const;
    uint32_t GetSortingLayerUniqueID(int index) const { return m_SortingLayers[index].uniqueID; }
    std::string GetSortingLayerNameFromUniqueID(int id) const;
    int GetSortingLayerUniqueIDFromName(const std::string& name) const;
    int GetSortingLayerValueFromName(const std::string& name) const;
    int GetSortingLayerValueFromUniqueID(int id) const;
    int GetSortingLayerUniqueIDFromValue(int value) const;
    int GetSortingLayerIndexFromValue(int value) const;
    bool IsSortingLayerUniqueIDValid(int id) const;
    int GetDefaultSortingLayerIndex() const { return m_DefaultLayerIndex; }
    void AddDefaultLayerIfNeeded();
    void FindDefaultLayerIndex();
    std::vector<SortingLayerEntry>& GetSortingLayers() { return m_SortingLayers; }

    void ThreadedCleanup();

private:
    template<class TransferFunction> void TransferReading(TransferFunction& transfer);

    std::map<std::string, uint32_t> m_StringToTag;
    std::map<uint32_t, std::string> m_TagToString;
    std::map<std::string, uint32_t> m_StringToLayer;
    std::string m_LayerNames[kLayerCount];
    std::vector<SortingLayerEntry> m_SortingLayers;
    int m_DefaultLayerIndex;
};

// Null while no tag manager exists.
TagManager& GetTagManager();
TagManager* GetTagManagerPtr();
