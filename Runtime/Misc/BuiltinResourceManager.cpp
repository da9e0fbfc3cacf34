/*
 * Keeps a sorted table of the engine's built-in assets and loads them by name and class. Start-up
 * creates one empty manager, and InitializeAllResources later fills it once. Filling turns each
 * row's fixed file ID into an instance ID through the persistent manager. A lookup then runs from
 * the pair of name and class ID to the instance ID by binary search, and from there to the object
 * through a PPtr. The script entry point goes the same way and checks the script class of the
 * result on top.
 */
#include "Runtime/Misc/BuiltinResourceManager.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

const char* const kDefaultResourcesPath = "Library/korvi default resources";

namespace
{
    enum
    {
        kMaterialID = 21, kTexture2DID = 28, kMeshID = 43, kShaderID = 48, kGUISkinScriptID = 114, kMonoScriptID = 115, kFontID = 128
    };
    // The one name looked up before the table is filled (render settings ask for it early).
    const char* const kEarlyResource = "Soft.psd";

    BuiltinResourceManager* s_Manager = nullptr;
    // Guards the single fill in InitializeAllResources. It is cleared together with the manager,
    // so a new start-up fills the new one.
    bool s_ResourcesInitialized = false;

    void StaticInitialize(void*)
    {
        s_Manager = KORVI_NEW(BuiltinResourceManager, kMemResource)();
    }

    void StaticDestroy(void*)
    {
        if (s_Manager != nullptr)
            KORVI_DELETE(s_Manager, kMemResource);
        s_ResourcesInitialized = false;
    }
    RegisterRuntimeInitializeAndCleanup s_BuiltinResources(StaticInitialize, StaticDestroy, 0);

    struct Row { int64_t fileID; const char* name; ClassIDType classID; };
    // In registration order; the shader names the table does not keep are
    // the shaders' own.
    const Row kFixedTable[] = {
        {17, "Internal-ErrorShader.shader", kShaderID},      // Hidden/InternalErrorShader
        {68, "Internal-Clear.shader", kShaderID},            // Hidden/InternalClear
        {69, "Internal-Colored.shader", kShaderID},          // Hidden/Internal-Colored
        {10001, "Soft.psd", kTexture2DID},
        {10100, "Arial.ttf", kMaterialID},
        {10101, "Font.shader", kShaderID},                   // GUI/Text Shader
        {10102, "Arial.ttf", kFontID},
        {10103, "Arial.ttf", kTexture2DID},
        {10202, "Cube.fbx", kMeshID},
        {10206, "New-Cylinder.fbx", kMeshID},
        {10207, "New-Sphere.fbx", kMeshID},
        {10208, "New-Capsule.fbx", kMeshID},
        {10209, "New-Plane.fbx", kMeshID},
        {10210, "Quad.fbx", kMeshID},
        {10211, "icosphere.fbx", kMeshID},
        {10212, "icosahedron.fbx", kMeshID},
        {10213, "pyramid.fbx", kMeshID},
        {10200, "Sphere.fbx", kMeshID},
        {10203, "Cylinder.fbx", kMeshID},
        {10204, "Plane.fbx", kMeshID},
        {10205, "Capsule.fbx", kMeshID},
        {10401, "EscToExit_back.png", kTexture2DID},
        {10402, "EscToExit_text.png", kTexture2DID},
        {10411, "WarningSign.psd", kTexture2DID},
        {10755, "PerformanceTools/FrameDebuggerRenderTargetDisplay.shader", kShaderID},  // Hidden/FrameDebuggerRenderTargetDisplay
        {10756, "PerformanceTools/FrameDebuggerRenderTargetDisplay.mat", kMaterialID},
        {11000, "GameSkin/GameSkin.guiskin", kGUISkinScriptID},
    };
    // File IDs 11001 to 11026, in this order.
    const char* const kGameSkinTextures[] = {
        "GameSkin/box.png", "GameSkin/button active.png", "GameSkin/button hover.png", "GameSkin/button on hover.png",
        "GameSkin/button on.png", "GameSkin/button.png", "GameSkin/horizontal scrollbar thumb.png", "GameSkin/horizontal scrollbar.png",
        "GameSkin/horizontalslider.png", "GameSkin/slider thumb active.png", "GameSkin/slider thumb.png",
        "GameSkin/slidert humb hover.png", "GameSkin/toggle active.png", "GameSkin/toggle hover.png", "GameSkin/toggle on hover.png",
        "GameSkin/toggle on.png", "GameSkin/toggle on active.png", "GameSkin/toggle.png", "GameSkin/vertical scrollbar thumb.png",
        "GameSkin/vertical scrollbar.png", "GameSkin/verticalslider.png", "GameSkin/window on.png", "GameSkin/window.png",
        "GameSkin/textfield.png", "GameSkin/textfield on.png", "GameSkin/textfield hover.png",
    };
    // A texture's file ID is this value plus its position in the list: "GameSkin/box.png" at 0
    // gets 11001, the last name at 25 gets 11026. Inserting or reordering names would therefore
    // shift the IDs of those behind them.
    const int64_t kFirstGameSkinTexture = 11001;
    const Row kScriptRows[] = {
        {11998, "DeveloperConsole", kMonoScriptID},
        {11999, "UserAuthorizationDialog", kMonoScriptID},
        {12001, "GUISkin", kMonoScriptID},
    };
}

bool BuiltinResourceManager::Resource::operator<(const Resource& other) const
{
    // The name alone is not unique, so the class ID breaks ties: the three "Arial.ttf" rows sort
    // as 21, 28, 128. strcmp makes the order, and so the lookup, sensitive to letter case.
    const int byName = strcmp(name, other.name);
    if (byName != 0)
        return byName < 0;
    return classID < other.classID;
}

void BuiltinResourceManager::RegisterResource(int64_t fileID, const char* name, ClassIDType classID, bool userVisible)
{
    // Stays 0 when there is no persistent manager. GetResourceInstanceID also returns 0 for an
    // absent row, so callers treat both alike.
    int instanceID = 0;
    if (PersistentManager* manager = GetPersistentManagerPtr())
        instanceID = manager->GetInstanceIDFromPathAndFileID(m_ResourcePath, fileID);
    m_Resources.push_back(Resource{name, classID, fileID, instanceID, userVisible});
}

void BuiltinResourceManager::InitializeResources()
{
    // Set before the first RegisterResource call, which combines this path with the file ID to get
    // the instance ID.
    m_ResourcePath = kDefaultResourcesPath;
    m_AllowLookups = true;
    // Rows are appended, so the table has to be empty on entry. A second fill would duplicate each
    // pair.
    for (const Row& row : kFixedTable)
        RegisterResource(row.fileID, row.name, row.classID, true);
    for (size_t i = 0; i < sizeof(kGameSkinTextures) / sizeof(kGameSkinTextures[0]); i++)
        RegisterResource(kFirstGameSkinTexture + static_cast<int64_t>(i), kGameSkinTextures[i], kTexture2DID, false);
    for (const Row& row : kScriptRows)
        RegisterResource(row.fileID, row.name, row.classID, false);
    // Required by the binary search in GetResourceInstanceID. Until this sort the rows stand in
    // registration order.
    std::sort(m_Resources.begin(), m_Resources.end());
}

int BuiltinResourceManager::GetResourceInstanceID(ClassIDType classID, const char* name) const
{
    // Name and class ID alone take part in the comparison. The other members are fillers.
    Resource key{name, classID, 0, 0, false};
    std::vector<Resource>::const_iterator found = std::lower_bound(m_Resources.begin(), m_Resources.end(), key);
    // The search may stop at a neighbour: "Arial.ttf" as a mesh (43) lands on the font row (128)
    // of the same name. So class and name are both compared again.
    if (found == m_Resources.end() || found->classID != classID || strcmp(found->name, name) != 0)
        return 0;
    return found->instanceID;
}

Object* BuiltinResourceManager::GetResource(ClassIDType classID, const char* name) const
{
    if (name == nullptr)
        return nullptr;
    if (!m_AllowLookups && strcmp(name, kEarlyResource) != 0)
        return nullptr;
    // An absent row gives ID 0 and thus a null object, which falls through to the error below like
    // a failed load.
    Object* object = PPtr<Object>(GetResourceInstanceID(classID, name));
    // The table lookup needs the exact class ID, but the loaded object may be of a class derived
    // from it.
    if (object != nullptr && Object::IsDerivedFromClassID(object->GetClassID(), classID))
        return object;
    ErrorStringMsg("The resource %s could not be loaded from the resource file!", name);
    return nullptr;
}

std::vector<Object*> BuiltinResourceManager::GetAllResources() const
{
    std::vector<Object*> all;
    all.reserve(m_Resources.size());
    // Goes through GetResource, so this can load assets and logs an error for each one that fails.
    // The nulls keep the result as long as the table.
    for (const Resource& resource : m_Resources)
        all.push_back(GetResource(resource.classID, resource.name));
    return all;
}

void BuiltinResourceManager::DestroyAllResources()
{
    // IDToPointer finds what is already in memory, so nothing is loaded just to be destroyed.
    for (const Resource& resource : m_Resources)
        if (Object* object = Object::IDToPointer(resource.instanceID))
            DestroySingleObject(object);
    m_Resources.clear();
}

BuiltinResourceManager& GetBuiltinResourceManager()
{
    // There is no null check: callers must come after StaticInitialize and before StaticDestroy.
    return *s_Manager;
}

void InitializeAllResources()
{
    if (s_ResourcesInitialized)
        return;
    GetBuiltinResourceManager().InitializeResources();
    s_ResourcesInitialized = true;
}

bool AreResourcesInitialized()
{
    return s_ResourcesInitialized;
}

ScriptingObjectPtr GetScriptingBuiltinResource(ScriptingObjectPtr systemType, const char* path)
{
    if (path == nullptr || path[0] == 0)
        Scripting::RaiseArgumentException("Invalid path");
    ScriptingClassPtr requested = systemType != nullptr ? scripting_class_from_systemtypeinstance(systemType) : nullptr;
    // A missing type and a type without a scripting class both end here with null and no message.
    if (requested == nullptr)
        return nullptr;
    const int classID = Scripting::GetClassIDFromScriptingClass(requested);
    // A negative ID means that no native class stands behind the requested script type.
    if (classID < 0)
        return nullptr;
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(GetBuiltinResourceManager().GetResource(classID, path));
    // GetResource has compared native class IDs. The wrapper's script class can still differ from
    // the requested one, so it is tested separately.
    if (wrapper == nullptr || !scripting_class_is_subclass_of(scripting_object_get_class(wrapper), requested))
        return nullptr;
    return wrapper;
}
