#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Utilities/Word.h"

#include <cstring>

static bool BeginsWith(const core::string& text, const char* prefix) { return strncmp(text.c_str(), prefix, strlen(prefix)) == 0; }

core::string GetFileNameWithoutExtension(const core::string& path)
{
    const char* slash = strrchr(path.c_str(), '/');
    core::string name(slash != nullptr ? slash + 1 : path.c_str());
    const char* dot = strrchr(name.c_str(), '.');
    if (dot != nullptr)
        name.resize(static_cast<size_t>(dot - name.c_str()));
    return name;
}

core::string GetAssetBundlePrefix(const core::string& fileName)
{
    core::string prefix;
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
    core::string prefix(AssetBundle::kAssetBundleRootPath);
    prefix += GetAssetBundlePrefix(fileName);
    return prefix;
}

bool IsAssetBundleFilename(const core::string& fileName)
{
    return BeginsWith(fileName, "BuildPlayer-") || BeginsWith(fileName, "CustomAssetBundle") || BeginsWith(fileName, "CAB");
}

void GetAllSceneNamesFromAssetBundle(const AssetBundle& bundle, std::vector<core::string>& names)
{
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
        if (classID < 0 || static_cast<size_t>(classID) >= classIDs.size() || !classIDs.test_(static_cast<size_t>(classID)))
            continue;
        std::map<int, int>::const_iterator found = bundle.m_ClassVersionMap.find(classID);
        const int version = found != bundle.m_ClassVersionMap.end() ? found->second : 0;
        if (version >= entry.second.minimumVersion)
            continue;
        const RTTI* rtti = Object::ClassIDToRTTI(classID);
        error = Format("The AssetBundle '%s' could not be loaded because it contains run-time classes of incompatible version. "
                       "Rebuild the AssetBundle to fix this error. Incompatible class: %s",
                       bundleName.c_str(), rtti != nullptr ? rtti->className : "").c_str();
        return false;
    }
    return true;
}
