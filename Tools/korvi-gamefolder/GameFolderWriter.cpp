#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameManagerLoading.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

namespace
{
    bool MakeFolders(const std::string& path, std::string* error)
    {
        for (size_t at = 1; at <= path.size(); at++)
        {
            if (at != path.size() && path[at] != '/')
                continue;
            const std::string prefix = path.substr(0, at);
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            {
                *error = "cannot create folder " + prefix + ": " + strerror(errno);
                return false;
            }
        }
        return true;
    }

    void AppendU32(std::string& out, uint32_t value)
    {
        out.append(reinterpret_cast<const char*>(&value), sizeof(value));
    }

    std::string StreamedForm(Object& object)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        object.VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    template<class T>
    T* Make()
    {
        return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemTempAlloc, kCreateObjectDefault));
    }
}

bool WriteRawObjectListFile(const std::string& path, const std::vector<std::pair<int, std::string> >& objects, std::string* error)
{
    std::string out(kGlobalManagersMagic, sizeof(kGlobalManagersMagic));
    AppendU32(out, kGlobalManagersFormVersion);
    AppendU32(out, static_cast<uint32_t>(objects.size()));
    for (const std::pair<int, std::string>& object : objects)
    {
        AppendU32(out, static_cast<uint32_t>(object.first));
        AppendU32(out, static_cast<uint32_t>(object.second.size()));
        out += object.second;
    }
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    const bool written = fwrite(out.data(), 1, out.size(), file) == out.size();
    const bool closed = fclose(file) == 0;
    if (!written || !closed)
    {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool WriteObjectListFile(const std::string& path, const std::vector<Object*>& objects, std::string* error)
{
    std::vector<std::pair<int, std::string> > bodies;
    for (Object* object : objects)
        bodies.push_back(std::make_pair(static_cast<int>(object->GetClassID()), StreamedForm(*object)));
    return WriteRawObjectListFile(path, bodies, error);
}

bool WriteBuiltGameFolder(const std::string& appPath, const std::string& persistentPath, const GameFolderOptions& options,
                          std::string* error)
{
    if (!MakeFolders(appPath, error) || !MakeFolders(persistentPath, error))
        return false;
    if (!options.writeDataFolder)
        return true;
    const std::string data = appPath + "/resources/Data";
    if (!MakeFolders(data + "/Resources", error))
        return false;
    if (options.writeManagedFolder && !MakeFolders(data + "/Managed", error))
        return false;

    if (options.writeGlobalManagers)
    {
        PlayerSettings* settings = Make<PlayerSettings>();
        settings->productName = options.productName.c_str();
        settings->companyName = options.companyName.c_str();
        settings->defaultIsNativeResolution = options.nativeResolution;
        settings->defaultScreenWidth = options.screenWidth;
        settings->defaultScreenHeight = options.screenHeight;
        InputManager* input = Make<InputManager>();
        TimeManager* time = Make<TimeManager>();
        BuildSettings* build = Make<BuildSettings>();
        for (const std::string& scene : options.scenes)
            build->scenes.push_back(core::string(scene.c_str()));
        const std::vector<Object*> managers = {settings, input, time, build};
        const bool written = WriteObjectListFile(data + "/globalgamemanagers", managers, error);
        for (Object* manager : managers)
            DestroySingleObject(manager);
        if (!written)
            return false;
    }
    const std::vector<std::pair<int, std::string> > none;
    return WriteRawObjectListFile(data + "/globalgamemanagers.assets", none, error) &&
           WriteFirstSceneFiles(data + "/level0", data + "/sharedassets0.assets", error);
}

bool WriteFirstSceneFiles(const std::string& scenePath, const std::string& sharedAssetsPath, std::string* error)
{
    // The scene: the camera's game object and its transform.
    GameObject& camera = CreateGameObject(kFirstSceneCameraName, "Transform", nullptr);
    SerializedFileWriter scene;
    scene.AddObject(camera, 1);
    scene.AddObject(camera.GetComponentTransform(), 2);
    const bool sceneWritten = scene.WriteToFile(scenePath);
    DestroyObjectHighLevel(&camera, true);

    // The shared assets: the scene's (empty) preload list as object 1.
    PreloadData* preload = Make<PreloadData>();
    SerializedFileWriter shared;
    shared.AddObject(*preload, 1);
    const bool sharedWritten = shared.WriteToFile(sharedAssetsPath);
    DestroySingleObject(preload);
    if (!sceneWritten || !sharedWritten)
    {
        *error = "cannot write " + (sceneWritten ? sharedAssetsPath : scenePath);
        return false;
    }
    return true;
}
