#pragma once
// What the build contains: the scenes in build order, the native plug-ins to
// load first, the VR devices, rendering switches, the debug flag, whether
// scripts get mouse events, the engine version that made the data and the
// layout hashes of classes and scripts. Class 141, manager-context slot 10.
// Main thread only.
#include <map>
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/SerializeTraitsHash128.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/Hash128.h"

// Hash128 in its stored form, as a key of the stored maps.
struct SerializedHash128
{
    DECLARE_SERIALIZE(Hash128)
    Hash128 value;
    bool operator<(const SerializedHash128& other) const { return value < other.value; }
};

// In the header: every object that stores a hash instantiates it for its
// own transfers.
template<class TransferFunction>
void SerializedHash128::Transfer(TransferFunction& transfer)
{
    SerializeTraits<Hash128>::Transfer(value, transfer);
}

class BuildSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(BuildSettings, GlobalGameManager, 141, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };

    BuildSettings(const MemLabelId& label, ObjectCreationMode mode);
    ~BuildSettings() override {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // -1 when no scene matches (letter case ignored; the file name without
    // extension is tried first, then the path without extension and first folder).
    int GetSceneIndex(const core::string& name) const;
    // As GetSceneIndex, logging the build-settings error on -1.
    int GetSceneIndexChecked(const core::string& name) const;
    // Empty when out of range.
    core::string GetSceneName(int index) const;
    core::string GetScenePathName(int index) const;
    core::string GetScenePathName(const core::string& name) const;
    int GetSceneCount() const { return static_cast<int>(scenes.size()); }
    const core::string& GetScenePath(int index) const { return scenes[index]; }

    // All-zero when the class or script is not listed.
    Hash128 GetHashOfClass(int classID) const;
    Hash128 GetHashOfScript(const Hash128& script) const;

    std::vector<core::string> scenes;
    std::vector<core::string> preloadedPlugins;
    std::vector<core::string> enabledVRDevices;
    bool hasShadows;
    bool hasSoftShadows;
    bool hasLocalLightShadows;
    bool enableDynamicBatching;
    bool isDebugBuild;
    bool usesOnMouseEvents;
    bool hasClusterRendering;
    core::string m_Version;
    // Both sorted by key, looked up by binary search.
    std::map<int, SerializedHash128> runtimeClassHashes;
    std::map<SerializedHash128, SerializedHash128> scriptHashes;
    std::vector<int> m_GraphicsAPIs;

private:
    // "level<i>" for scene i, rebuilt after every load.
    std::vector<core::string> m_LevelFileNames;
};

BuildSettings& GetBuildSettings();
BuildSettings* GetBuildSettingsPtr();

