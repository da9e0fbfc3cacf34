#pragma once
// The assets inside the engine's built-in resource file ("Library/korvi
// default resources", remapped at start-up to the data folder): default
// shaders, the default font, primitive meshes, the built-in GUI skin and a
// few scripts. Each is found by name and class ID and lives at a fixed local
// identifier of that file; the table is fixed in the engine.
//
// Process-wide, made empty by the ordered start-up (lookups refused until
// InitializeAllResources has filled it) and freed by the cleanup. Main
// thread.
#include <vector>
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class Object;

class BuiltinResourceManager
{
public:
    struct Resource
    {
        const char* name;
        ClassIDType classID;
        int64_t fileID;
        int instanceID;
        bool userVisible;  // given at registration; the player never reads it

        bool operator<(const Resource& other) const;
    };

    // Sets the file's path, allows lookups, registers the fixed table and sorts it.
    void InitializeResources();
    // The instance ID for the exact pair; 0 when absent.
    int GetResourceInstanceID(ClassIDType classID, const char* name) const;
    // Loads the resource when it is not resident; null (with the error "The
    // resource <name> could not be loaded from the resource file!") when it
    // is missing or of another class. Before the table is filled only
    // "Soft.psd" is looked up; every other name is null without a message.
    Object* GetResource(ClassIDType classID, const char* name) const;
    // GetResource of every row in table order, nulls kept.
    std::vector<Object*> GetAllResources() const;
    // Destroys every resident resource and empties the table (lookups stay allowed).
    void DestroyAllResources();

    const std::vector<Resource>& GetResources() const { return m_Resources; }
    const core::string& GetResourcePath() const { return m_ResourcePath; }
    bool AreLookupsAllowed() const { return m_AllowLookups; }

private:
    void RegisterResource(int64_t fileID, const char* name, ClassIDType classID, bool userVisible);

    std::vector<Resource> m_Resources;
    core::string m_ResourcePath;
    bool m_AllowLookups = false;
};

extern const char* const kDefaultResourcesPath;

BuiltinResourceManager& GetBuiltinResourceManager();
// Fills the table once (graphics start-up) and marks the resources as initialised.
void InitializeAllResources();
bool AreResourcesInitialized();

// For the script call that returns a built-in resource: an empty path raises
// the managed argument exception "Invalid path" (only from native calls of
// script code); otherwise the resource of the class behind the script type,
// as its script wrapper when that is of the requested class or a subclass,
// else null.
ScriptingObjectPtr GetScriptingBuiltinResource(ScriptingObjectPtr systemType, const char* path);
