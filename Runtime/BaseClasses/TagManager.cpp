/*
 * Keeps the project's tags, layers and sorting layers, and translates between their names and
 * numbers. Reading starts by restoring the built-in entries and then registers the stored user
 * entries on top, while writing takes its lists from the same tables. Tags and layers are held in
 * pairs of tables, one for each direction, which the register functions fill together. A sorting
 * layer has a fixed unique ID and a value, which is its list position relative to the default
 * layer (unique ID 0). The default layer's index must therefore be found again whenever the list
 * changes.
 */
#include "Runtime/BaseClasses/TagManager.h"
#include <algorithm>
#include <cstdio>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The tag and layer lists are shown as plain lists, not foldouts.
    enum { kTagManagerListMetaFlags = 0x800 };

    struct BuiltinTag { uint32_t tag; const char* name; };
    // The numbers are written out because they have gaps and aren't in order: 4 is not given to a
    // built-in tag, and 7 comes before 6.
    const BuiltinTag kBuiltinTags[] = {{0, "Untagged"}, {1, "Respawn"}, {2, "Finish"}, {3, "EditorOnly"},
                                       {5, "MainCamera"}, {7, "GameController"}, {6, "Player"}};
    struct BuiltinLayer { uint32_t layer; const char* name; };
    const BuiltinLayer kBuiltinLayers[] = {{0, "Default"}, {1, "TransparentFX"}, {2, "Ignore Raycast"}, {4, "Water"}, {5, "UI"}};

    // The duplicate messages are plain log lines with the manager as context.
    void LogDuplicate(const std::string& text, int instanceID)
    {
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kLog, instanceID);
    }
}

TagManager::TagManager(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode), m_DefaultLayerIndex(0)
{
}

TagManager::~TagManager()
{
    ThreadedCleanup();
}

// Empties the tag and layer tables only. The sorting layers are left alone, so a full reset has to
// clear them separately.
void TagManager::ThreadedCleanup()
{
    m_StringToTag.clear();
    m_TagToString.clear();
    m_StringToLayer.clear();
    for (std::string& name : m_LayerNames)
        name.clear();
}

std::string TagManager::TagToString(uint32_t tag) const
{
    std::map<uint32_t, std::string>::const_iterator found = m_TagToString.find(tag);
    return found != m_TagToString.end() ? found->second : std::string();
}

// An unknown name gives -1, as 0 is a real tag ("Untagged"). Names must match exactly, including
// case.
int TagManager::StringToTag(const std::string& name) const
{
    std::map<std::string, uint32_t>::const_iterator found = m_StringToTag.find(name);
    return found != m_StringToTag.end() ? static_cast<int>(found->second) : -1;
}

std::string TagManager::LayerToString(uint32_t layer) const
{
    // The check guards the array access below. A layer in range that has no name gives an empty
    // string without an error.
    if (layer >= kLayerCount)
    {
        ErrorString("Layer index out of bounds");
        return std::string();
    }
    return m_LayerNames[layer];
}

int TagManager::StringToLayer(const std::string& name) const
{
    std::map<std::string, uint32_t>::const_iterator found = m_StringToLayer.find(name);
    return found != m_StringToLayer.end() ? static_cast<int>(found->second) : -1;
}

// Numbers registered with an empty name are left out of the copy.
std::map<uint32_t, std::string> TagManager::GetTags() const
{
    std::map<uint32_t, std::string> tags;
    for (const auto& entry : m_TagToString)
        if (!entry.second.empty())
            tags.insert(entry);
    return tags;
}

// The first registration wins in each table, and the tables are filled independently. If a user
// tag is called "Player", that name still leads to 6, but the new number also gives "Player" when
// looked up.
void TagManager::RegisterTag(uint32_t tag, const std::string& name)
{
    if (!m_StringToTag.insert(std::make_pair(name, tag)).second && !name.empty())
        LogDuplicate("Default GameObject Tag: " + name + " already registered", GetInstanceID());
    if (!m_TagToString.insert(std::make_pair(tag, name)).second)
        LogDuplicate("Default GameObject Tag for name: " + name + " already registered", GetInstanceID());
}

void TagManager::RegisterLayer(uint32_t layer, const std::string& name)
{
    if (layer >= kLayerCount)
        return;
    // Many layers can be unnamed, so a repeated empty name is expected and isn't logged.
    if (!m_StringToLayer.insert(std::make_pair(name, layer)).second && !name.empty())
        LogDuplicate("Default GameObject BitMask: " + name + " already registered", GetInstanceID());
    // A layer that already has a name keeps it.
    if (!m_LayerNames[layer].empty())
        LogDuplicate("Default GameObject BitMask for name: " + name + " already registered", GetInstanceID());
    else
        m_LayerNames[layer] = name;
}

void TagManager::RegisterDefaultTagsAndLayerMasks()
{
    // The tables have to be empty first, or every built-in entry would be logged as a duplicate
    // when it is registered again.
    ThreadedCleanup();
    m_SortingLayers.clear();
    SortingLayerEntry defaultLayer;
    defaultLayer.name = "Default";
    defaultLayer.uniqueID = 0;
    m_SortingLayers.push_back(defaultLayer);
    m_DefaultLayerIndex = 0;
    for (const BuiltinTag& tag : kBuiltinTags)
        RegisterTag(tag.tag, tag.name);
    for (const BuiltinLayer& layer : kBuiltinLayers)
        RegisterLayer(layer.layer, layer.name);
}

template<class TransferFunction>
void TagManager::TransferReading(TransferFunction& transfer)
{
    // Comes before the stored data, so entries from an earlier read are gone and the built-in
    // names are taken before user names arrive.
    RegisterDefaultTagsAndLayerMasks();

    std::vector<std::string> tags;
    transfer.Transfer(tags, "tags", kTagManagerListMetaFlags);
    // Numbers follow the order of the names that aren't empty. The list "A", "", "B" gives A the
    // first user number and B the next one.
    uint32_t next = kFirstUserTag;
    for (const std::string& name : tags)
        if (!name.empty())
            RegisterTag(next++, name);

    if (transfer.IsVersionSmallerOrEqual(1))
    {
        // Version 1 kept one field per layer; the built-in ones are not taken.
        char fieldName[32];
        for (int i = 0; i < kFirstUserLayer; i++)
        {
            std::string ignored;
            snprintf(fieldName, sizeof(fieldName), "Builtin Layer %d", i);
            // The value is dropped, but the field is still transferred so that a reader taking
            // fields in sequence reaches the user layers.
            transfer.Transfer(ignored, fieldName);
        }
        for (int i = kFirstUserLayer; i < kLayerCount; i++)
        {
            std::string name;
            snprintf(fieldName, sizeof(fieldName), "User Layer %d", i);
            transfer.Transfer(name, fieldName);
            RegisterLayer(static_cast<uint32_t>(i), name);
        }
    }
    else
    {
        std::vector<std::string> layers;
        transfer.Transfer(layers, "layers", kTagManagerListMetaFlags);
        // A longer list is cut off at the layer count; a shorter one leaves the remaining layers
        // unnamed. Starting at the first user layer keeps the built-in names from the code,
        // whatever the list holds there.
        const size_t count = std::min<size_t>(layers.size(), kLayerCount);
        for (size_t i = kFirstUserLayer; i < count; i++)
            RegisterLayer(static_cast<uint32_t>(i), layers[i]);
    }

    std::vector<SortingLayerEntry> sortingLayers;
    transfer.Transfer(sortingLayers, "m_SortingLayers");
    // Replaces the list that held just the default layer since the reset above.
    m_SortingLayers.swap(sortingLayers);
    m_SortingLayers.shrink_to_fit();
    // The order matters: this call makes sure that an entry with unique ID 0 exists, and the next
    // one finds its position. Stored IDs 5, 0, 9 give index 1, and so the values -1, 0 and 1.
    AddDefaultLayerIfNeeded();
    FindDefaultLayerIndex();
}

template<class TransferFunction>
void TagManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Set before the reading branch, which uses the stored version to choose between the layer
    // list and the older separate fields.
    transfer.SetVersion(2);
    if (transfer.IsReading())
    {
        TransferReading(transfer);
        return;
    }
    std::vector<std::string> tags;
    // Built-in tags aren't written, since reading registers them from code. The map runs in rising
    // order of number, so the order survives, but gaps close: user tags at the first and third
    // number come back at the first and second.
    for (const auto& entry : m_TagToString)
        if (entry.first >= kFirstUserTag && entry.first <= kLastUserTag)
            tags.push_back(entry.second);
    transfer.Transfer(tags, "tags", kTagManagerListMetaFlags);
    // All layers are written, unnamed ones too, so that the position in the list is the layer
    // number.
    std::vector<std::string> layers(m_LayerNames, m_LayerNames + kLayerCount);
    transfer.Transfer(layers, "layers", kTagManagerListMetaFlags);
    transfer.Transfer(m_SortingLayers, "m_SortingLayers");
}
IMPLEMENT_OBJECT_SERIALIZE(TagManager)

std::string TagManager::GetSortingLayerName(int index) const
{
    return index >= 0 && index < GetSortingLayerCount() ? std::string(m_SortingLayers[index].name.c_str()) : std::string();
}

std::string TagManager::GetSortingLayerNameFromUniqueID(int id) const
{
    // Answered without the list, so ID 0 is "Default" whatever name its entry has.
    if (id == 0)
        return "Default";
    for (const SortingLayerEntry& entry : m_SortingLayers)
        if (entry.uniqueID == static_cast<uint32_t>(id))
            return entry.name.c_str();
    return "<unknown layer>";
}

// Empty and unknown names both give 0, the default layer's ID, so a caller can't tell them from
// the default layer itself. With duplicate names the first entry wins.
int TagManager::GetSortingLayerUniqueIDFromName(const std::string& name) const
{
    if (name.empty())
        return 0;
    for (const SortingLayerEntry& entry : m_SortingLayers)
        if (name == entry.name.c_str())
            return static_cast<int>(entry.uniqueID);
    return 0;
}

int TagManager::GetSortingLayerValueFromName(const std::string& name) const
{
    if (name.empty())
        return 0;
    // Layers listed before the default one get negative values: with the default at index 2, the
    // first layer has value -2.
    for (int i = 0; i < GetSortingLayerCount(); i++)
        if (name == m_SortingLayers[i].name.c_str())
            return i - m_DefaultLayerIndex;
    return 0;
}

int TagManager::GetSortingLayerValueFromUniqueID(int id) const
{
    if (id == 0)
        return 0;
    for (int i = 0; i < GetSortingLayerCount(); i++)
        if (m_SortingLayers[i].uniqueID == static_cast<uint32_t>(id))
            return i - m_DefaultLayerIndex;
    return 0;
}

int TagManager::GetSortingLayerUniqueIDFromValue(int value) const
{
    // Reverses the subtraction that made the value. With three layers and the default at index 1,
    // value -1 is index 0, while value 2 is index 3, which is out of range and gives ID 0.
    const int index = value + m_DefaultLayerIndex;
    return index >= 0 && index < GetSortingLayerCount() ? static_cast<int>(m_SortingLayers[index].uniqueID) : 0;
}

// Gives the position in the list instead of the unique ID: with the default at index 1, value 1 is
// index 2.
int TagManager::GetSortingLayerIndexFromValue(int value) const
{
    const int index = value + m_DefaultLayerIndex;
    return index >= 0 && index < GetSortingLayerCount() ? index : 0;
}

bool TagManager::IsSortingLayerUniqueIDValid(int id) const
{
    // The default layer counts as valid without a search of the list.
    if (id == 0)
        return true;
    for (const SortingLayerEntry& entry : m_SortingLayers)
        if (entry.uniqueID == static_cast<uint32_t>(id))
            return true;
    return false;
}

void TagManager::AddDefaultLayerIfNeeded()
{
    for (const SortingLayerEntry& entry : m_SortingLayers)
        if (entry.uniqueID == 0)
            return;
    SortingLayerEntry defaultLayer;
    defaultLayer.name = "Default";
    defaultLayer.uniqueID = 0;
    // Put at the front, so the stored layers all move up by one and get positive values.
    m_SortingLayers.insert(m_SortingLayers.begin(), defaultLayer);
    m_DefaultLayerIndex = 0;
}

void TagManager::FindDefaultLayerIndex()
{
    // Stays 0 if no entry has unique ID 0; otherwise the first such entry is used.
    m_DefaultLayerIndex = 0;
    for (int i = 0; i < GetSortingLayerCount(); i++)
        if (m_SortingLayers[i].uniqueID == 0)
        {
            m_DefaultLayerIndex = i;
            return;
        }
}

TagManager& GetTagManager()
{
    // The cast isn't checked, so this slot of the context must hold a TagManager.
    return static_cast<TagManager&>(GetManagerFromContext(ManagerContext::kTagManager));
}

TagManager* GetTagManagerPtr()
{
    return static_cast<TagManager*>(GetManagerPtrFromContext(ManagerContext::kTagManager));
}

void RegisterClass_TagManager()
{
    RegisterInitializeClassCallback(TagManager::GetClassIDStatic(), &TagManager::RegisterClass, nullptr, nullptr, nullptr);
}
