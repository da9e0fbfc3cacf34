/*
 * Holds the settings stored with a build and answers questions about its scenes and layout hashes.
 * The constructor sets defaults, Transfer replaces them with the stored values, and AwakeFromLoad
 * then derives the level file names from the scene list. Scene lookups turn a name into an index
 * first and the index into a name or file after that, so a failed search ends in an empty string.
 * The hash lookups answer with a default Hash128 when nothing is listed.
 */
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/Word.h"

BuildSettings::BuildSettings(const MemLabelId& label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Version("1.6.0", label)
{
    // These values hold until Transfer reads stored ones: every switch starts on except cluster
    // rendering.
    hasShadows = true;
    hasSoftShadows = true;
    hasLocalLightShadows = true;
    enableDynamicBatching = true;
    isDebugBuild = true;
    usesOnMouseEvents = true;
    hasClusterRendering = false;
}

template<class TransferFunction>
void BuildSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(scenes, "scenes");
    transfer.Transfer(preloadedPlugins, "preloadedPlugins");
    transfer.Transfer(enabledVRDevices, "enabledVRDevices");
    transfer.Transfer(hasShadows, "hasShadows");
    transfer.Transfer(hasSoftShadows, "hasSoftShadows");
    transfer.Transfer(hasLocalLightShadows, "hasLocalLightShadows");
    transfer.Transfer(enableDynamicBatching, "enableDynamicBatching");
    transfer.Transfer(isDebugBuild, "isDebugBuild");
    transfer.Transfer(usesOnMouseEvents, "usesOnMouseEvents");
    transfer.Transfer(hasClusterRendering, "hasClusterRendering");
    // Pads after the run of seven flags so that the string behind them starts aligned. A new flag
    // belongs above this call.
    transfer.Align();
    transfer.Transfer(m_Version, "m_Version");
    transfer.Transfer(runtimeClassHashes, "runtimeClassHashes");
    transfer.Transfer(scriptHashes, "scriptHashes");
    transfer.Transfer(m_GraphicsAPIs, "m_GraphicsAPIs");
}

IMPLEMENT_OBJECT_SERIALIZE(BuildSettings)

void BuildSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Resized first, so a reload with fewer scenes drops the surplus names. Three scenes give
    // level0, level1 and level2.
    m_LevelFileNames.resize(scenes.size());
    for (size_t i = 0; i < scenes.size(); i++)
        m_LevelFileNames[i] = FormatString("level%d", static_cast<int>(i));
}

int BuildSettings::GetSceneIndex(const core::string& name) const
{
    for (size_t i = 0; i < scenes.size(); i++)
    {
        const core::string withoutExtension = DeletePathNameExtension(scenes[i]);
        // Both tests run on one scene before the next is looked at, so the lowest index that
        // matches in either way wins. "Assets/Levels/Intro.scene" is found as "intro" here and as
        // "levels/intro" below.
        if (StrICmp(GetLastPathNameComponent(withoutExtension).c_str(), name.c_str()) == 0)
            return static_cast<int>(i);
        // The path without its first folder ("Assets/" in a project).
        const size_t slash = withoutExtension.find('/');
        if (slash != core::string::npos && StrICmp(withoutExtension.c_str() + slash + 1, name.c_str()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

int BuildSettings::GetSceneIndexChecked(const core::string& name) const
{
    const int index = GetSceneIndex(name);
    if (index == -1)
        ErrorStringMsg("Level %s couldn't be found because it has not been added to the build settings.\n"
                       "To add a level to the build settings use the menu File->Build Settings...", name.c_str());
    return index;
}

core::string BuildSettings::GetSceneName(int index) const
{
    if (index < 0 || index >= static_cast<int>(scenes.size()))
        return core::string();
    return GetLastPathNameComponent(DeletePathNameExtension(scenes[index]));
}

core::string BuildSettings::GetScenePathName(int index) const
{
    // Checked against the derived list, not against scenes: before the first AwakeFromLoad it is
    // empty and any index gives an empty string.
    if (index < 0 || index >= static_cast<int>(m_LevelFileNames.size()))
        return core::string();
    return m_LevelFileNames[index];
}

core::string BuildSettings::GetScenePathName(const core::string& name) const
{
    // An unknown name arrives as -1, which the range check turns into an empty string without
    // logging.
    return GetScenePathName(GetSceneIndex(name));
}

Hash128 BuildSettings::GetHashOfClass(int classID) const
{
    // lower_bound stops at the first key not below classID, which may be a different one: with
    // keys 4 and 7, asking for 5 lands on 7. Hence the equality test.
    std::map<int, SerializedHash128>::const_iterator found = runtimeClassHashes.lower_bound(classID);
    if (found != runtimeClassHashes.end() && found->first == classID)
        return found->second.value;
    return Hash128();
}

Hash128 BuildSettings::GetHashOfScript(const Hash128& script) const
{
    SerializedHash128 key;
    key.value = script;
    std::map<SerializedHash128, SerializedHash128>::const_iterator found = scriptHashes.lower_bound(key);
    if (found != scriptHashes.end() && found->first.value == script)
        return found->second.value;
    return Hash128();
}

BuildSettings& GetBuildSettings()
{
    return static_cast<BuildSettings&>(GetManagerFromContext(ManagerContext::kBuildSettings));
}

BuildSettings* GetBuildSettingsPtr()
{
    return static_cast<BuildSettings*>(GetManagerPtrFromContext(ManagerContext::kBuildSettings));
}

void RegisterClass_BuildSettings()
{
    RegisterInitializeClassCallback(BuildSettings::GetClassIDStatic(), &BuildSettings::RegisterClass, nullptr, nullptr, nullptr);
}
