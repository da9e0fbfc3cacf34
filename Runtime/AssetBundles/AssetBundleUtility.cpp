/*
 * Turns bundle file names into mount prefixes, lists the keys of a loaded bundle, tests whether a
 * bundle fits this runtime, and loads its assets synchronously. The tests share one pattern: the
 * error text is cleared on entry and filled only when the result is false. The loaders by name or
 * range end in LoadMatchingAssetsFromRange, which loads scripts, checks the managed class, then
 * loads the remaining preload objects. The main asset takes its own path, with no type check.
 */
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleLoadAssetOperation.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/Word.h"

#include <cstring>

// Text shorter than the prefix fails, because strncmp meets its terminator first: "CA" does not
// begin with "CAB".
static bool BeginsWith(const core::string& text, const char* prefix) { return strncmp(text.c_str(), prefix, strlen(prefix)) == 0; }

core::string GetFileNameWithoutExtension(const core::string& path)
{
    const char* slash = strrchr(path.c_str(), '/');
    core::string name(slash != nullptr ? slash + 1 : path.c_str());
    // The dot is searched for in the name alone, so dots in folder names don't count: "v1.2/level"
    // gives "level", and "a/b.c.unity" gives "b.c".
    const char* dot = strrchr(name.c_str(), '.');
    if (dot != nullptr)
        name.resize(static_cast<size_t>(dot - name.c_str()));
    return name;
}

core::string GetAssetBundlePrefix(const core::string& fileName)
{
    core::string prefix;
    // Only the BuildPlayer form loses its extension: "BuildPlayer-Main.x" gives
    // "BuildPlayer-Main/", while "CAB-1.x" gives "CAB-1.x/".
    if (BeginsWith(fileName, "CustomAssetBundle") || BeginsWith(fileName, "CAB"))
        prefix = fileName;
    else if (BeginsWith(fileName, "BuildPlayer"))
        prefix = GetFileNameWithoutExtension(fileName);
    else
        return prefix;
    prefix += "/";
    return prefix;
}

core::string GetAbsoluteAssetBundlePrefix(const core::string& fileName)
{
    // An unrecognized name adds nothing, so the result is then the bare root path.
    core::string prefix(AssetBundle::kAssetBundleRootPath);
    prefix += GetAssetBundlePrefix(fileName);
    return prefix;
}

bool IsAssetBundleFilename(const core::string& fileName)
{
    // The dash counts here: "BuildPlayerMain" gets a prefix from GetAssetBundlePrefix but fails
    // this test.
    return BeginsWith(fileName, "BuildPlayer-") || BeginsWith(fileName, "CustomAssetBundle") || BeginsWith(fileName, "CAB");
}

void GetAllSceneNamesFromAssetBundle(const AssetBundle& bundle, std::vector<core::string>& names)
{
    // The bundle's kind decides: an asset bundle adds nothing, and names the caller already holds
    // stay in place.
    if (!bundle.m_IsStreamedSceneAssetBundle)
        return;
    for (AssetBundle::AssetMap::const_iterator it = bundle.m_Container.begin(); it != bundle.m_Container.end(); ++it)
        names.push_back(GetFileNameWithoutExtension(it->first));
}

void GetAllScenePathsFromAssetBundle(const AssetBundle& bundle, std::vector<core::string>& paths)
{
    if (!bundle.m_IsStreamedSceneAssetBundle)
        return;
    for (AssetBundle::AssetMap::const_iterator it = bundle.m_Container.begin(); it != bundle.m_Container.end(); ++it)
        paths.push_back(it->first);
}

void GetAllAssetNamesFromAssetBundle(const AssetBundle& bundle, std::vector<core::string>& names)
{
    if (bundle.m_IsStreamedSceneAssetBundle)
        return;
    // Remembers where this call's output starts. The first key is then added without a look at
    // back(), which would be invalid on an empty vector and could otherwise match a name left by
    // the caller. Comparing with the last name is enough because equal keys are adjacent in the
    // container: with "a" already held, keys a, a, b append a, b.
    const size_t first = names.size();
    for (AssetBundle::AssetMap::const_iterator it = bundle.m_Container.begin(); it != bundle.m_Container.end(); ++it)
        if (names.size() == first || names.back() != it->first)
            names.push_back(it->first);
}

bool TestAssetBundleCompatibility(const AssetBundle& bundle, const core::string& bundleName, core::string& error)
{
    error.clear();
    if (bundle.m_RuntimeCompatibility != 0)
        return true;
    error = Format("The AssetBundle '%s' could not be loaded because it is not compatible with this newer version of the Korvi runtime. "
                   "Rebuild the AssetBundle to fix this error.", bundleName.c_str()).c_str();
    return false;
}

bool TestAssetBundleRuntimeClassCompatibility(const AssetBundle& bundle, const dynamic_bitset& classIDs, const core::string& bundleName,
                                              core::string& error)
{
    error.clear();
    for (const auto& entry : GetAllAssetBundleCompatibilities())
    {
        const int classID = entry.first;
        // Classes the file doesn't store can't make it incompatible. The range check must come
        // before test_, since a registered ID may lie beyond the bitset: with size 200, class 250
        // is skipped.
        if (classID < 0 || static_cast<size_t>(classID) >= classIDs.size() || !classIDs.test_(static_cast<size_t>(classID)))
            continue;
        std::map<int, int>::const_iterator found = bundle.m_ClassVersionMap.find(classID);
        // A stored class with no recorded version counts as version 0, so it passes only if the
        // minimum is 0 or less. Version 1 against a minimum of 2 fails.
        const int version = found != bundle.m_ClassVersionMap.end() ? found->second : 0;
        if (version >= entry.second.minimumVersion)
            continue;
        // The class may have no RTTI, in which case the message ends with an empty class name.
        const RTTI* rtti = Object::ClassIDToRTTI(classID);
        error = Format("The AssetBundle '%s' could not be loaded because it contains run-time classes of incompatible version. "
                       "Rebuild the AssetBundle to fix this error. Incompatible class: %s",
                       bundleName.c_str(), rtti != nullptr ? rtti->className : "").c_str();
        return false;
    }
    return true;
}

bool TestAssetBundleCompatibility(const core::string& filePath, const core::string& bundleName, core::string& error)
{
    error.clear();
    PersistentManager* manager = GetPersistentManagerPtr();
    if (manager == nullptr)
        return true;
    // The lock is held while the file pointer and its type entries are in use, so every way out
    // below has to unlock.
    manager->Lock();
    SerializedFile* file = manager->GetLoadedSerializedFile(filePath);
    // Objects of a file with type trees are read through their trees.
    if (file == nullptr || file->HasTypeTrees())
    {
        manager->Unlock();
        return true;
    }
    const BuildSettings* settings = GetBuildSettingsPtr();
    const char* message = nullptr;
    for (const auto& entry : file->GetTypes())
    {
        const bool isScript = entry.second.m_IsScript;
        // Without build settings this keeps its default value, and only entries whose stored hash
        // equals that value pass.
        Hash128 expected;
        if (settings != nullptr)
            expected = isScript ? settings->GetHashOfScript(entry.second.m_ScriptID) : settings->GetHashOfClass(entry.second.m_ClassID);
        if (expected == entry.second.m_OldTypeHash)
            continue;
        // Only the format is chosen here; the text is built after the unlock. Both variants must
        // take exactly one string, the bundle name. The first mismatch ends the search.
        message = isScript ? "The AssetBundle '%s' could not be loaded because it references scripts that are not compatible with the "
                             "currently loaded ones. Rebuild the AssetBundle to fix this error."
                           : "The AssetBundle '%s' could not be loaded because it contains run-time classes of incompatible version. "
                             "Rebuild the AssetBundle to fix this error.";
        break;
    }
    manager->Unlock();
    if (message == nullptr)
        return true;
    error = Format(message, bundleName.c_str()).c_str();
    return false;
}

void UnloadAssetBundleFileStreams(const std::vector<core::string>& filePaths)
{
    PersistentManager* manager = GetPersistentManagerPtr();
    if (manager == nullptr)
        return;
    for (const core::string& path : filePaths)
        manager->UnloadStream(path, true);
}

bool ScriptingClassOfClassIDIsSubclassOf(int classID, ScriptingClassPtr type)
{
    if (type == nullptr)
        return false;
    ScriptingClassPtr klass = Scripting::ScriptingWrapperClassForClassID(classID);
    // A class ID that yields no managed class matches no type.
    return klass != nullptr && scripting_class_is_subclass_of(klass, type);
}

bool ObjectWrapperIsSubclassOf(Object* object, ScriptingClassPtr type)
{
    if (object == nullptr || type == nullptr)
        return false;
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(object);
    return wrapper != nullptr && scripting_class_is_subclass_of(scripting_object_get_class(wrapper), type);
}

namespace
{
    // Loads the asset's preload objects (with what the bundles it depends
    // on hold), scripts only or all, in preload order.
    void LoadPreloadDataForAsset(AssetBundle& bundle, const AssetBundle::AssetInfo& info, bool scriptsOnly)
    {
        dynamic_array<int> ids(kMemTempAlloc);
        // The asset's own slice goes in first, then the bundle manager works on the same list with
        // the bundle's dependencies. The objects are loaded for their effect, so the pointers are
        // dropped.
        bundle.AppendPreloadSlice(info, ids);
        GetAssetBundleManager().CollectPreloadDataDependencies(&bundle, bundle.m_Dependencies, scriptsOnly, ids);
        for (size_t i = 0; i < ids.size(); i++)
            ForceLoadPtr(PPtr<Object>(ids[i]));
    }

    void LoadMatchingAssetsFromRange(AssetBundle& bundle, AssetBundle::range range, ScriptingClassPtr type, dynamic_array<Object*>& objects,
                                     bool stopAtFirst)
    {
        // The range is half open, so an empty one appends nothing. An asset of the wrong type has
        // had its scripts loaded by the time it is skipped, but not the full preload list.
        for (AssetBundle::AssetMap::const_iterator it = range.first; it != range.second; ++it)
        {
            // Scripts first: a script component's class is known only once its script is.
            LoadPreloadDataForAsset(bundle, it->second, true);
            Object* object = it->second.asset;
            // This also drops a null asset, so objects never receives null.
            if (!ObjectWrapperIsSubclassOf(object, type))
                continue;
            LoadPreloadDataForAsset(bundle, it->second, false);
            objects.push_back(object);
            if (stopAtFirst)
                return;
        }
    }
}

Object* LoadMainObjectFromAssetBundle(AssetBundle& bundle)
{
    // A main asset already in memory is returned at once, with no preload work.
    if (Object* resident = Object::IDToPointer(bundle.m_MainAsset.asset.GetInstanceID()))
        return resident;
    LoadPreloadDataForAsset(bundle, bundle.m_MainAsset, true);
    dynamic_array<int> ids(kMemTempAlloc);
    // Fills the preload list and returns the main asset's instance ID, with 0 meaning there is
    // none. The list is loaded before the main object itself, so what it needs is already there.
    const int mainID = AssetBundleLoadAssetOperation::PrepareMainAssetPreloadList(bundle, ids);
    if (mainID == 0)
        return nullptr;
    for (size_t i = 0; i < ids.size(); i++)
        ForceLoadPtr(PPtr<Object>(ids[i]));
    return ForceLoadPtr(PPtr<Object>(mainID));
}

void LoadAssetsFromAssetBundle(AssetBundle& bundle, AssetBundle::range range, ScriptingClassPtr type, bool stopAtFirst,
                               dynamic_array<Object*>& objects)
{
    LoadMatchingAssetsFromRange(bundle, range, type, objects, stopAtFirst);
}

void LoadAssetWithSubAssetFromAssetBundle(AssetBundle& bundle, const core::string& name, ScriptingClassPtr type,
                                          dynamic_array<Object*>& objects)
{
    // An empty name selects the whole container; no sub-asset is left out, as the search doesn't
    // stop at the first match.
    LoadMatchingAssetsFromRange(bundle, name.empty() ? bundle.GetAll() : bundle.GetPathRange(name), type, objects, false);
}

Object* LoadNamedObjectFromAssetBundle(AssetBundle& bundle, const core::string& name, ScriptingClassPtr type)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    // Stopping at the first match leaves at most one entry. An empty name gets no special
    // treatment here, unlike in LoadAssetWithSubAssetFromAssetBundle.
    LoadMatchingAssetsFromRange(bundle, bundle.GetPathRange(name), type, objects, true);
    return objects.empty() ? nullptr : objects[0];
}
