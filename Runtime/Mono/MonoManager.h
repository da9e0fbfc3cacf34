#pragma once
// The script runtime manager: the list of the game's managed assemblies,
// loading them by mask, managed class and static-method lookups, the
// class-ID-to-vtable table, the platform-code decision and the managed stack
// traces added to log messages.
//
// Assembly indices: 0 is the engine assembly "KorviEngine.dll" in the first
// mono path; 1 is reserved and never loaded; 2 and above are the game's
// assemblies in the first mono path's "User" folder.
//
// Main thread only, except the lookups, which any attached thread may make
// once the assemblies are loaded. It is the global game manager of
// manager-context slot 5, read from the global managers file; its
// AwakeFromLoad loads the assemblies. GetMonoManagerPtr finds the manager of
// the slot; another MonoManager (a test's) loads and looks up for itself but
// publishes nothing process-wide.
#include <string>
#include <vector>
#include "Runtime/Mono/MonoScriptManager.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/dynamic_bitset.h"

struct DomainReloadingData
{
    std::vector<int> scriptInstanceIDs;
    uint64_t reloadStartNanoseconds = 0;
};

class MonoManager : public ScriptingManager
{
    REGISTER_DERIVED_CLASS(MonoManager, GlobalGameManager, 116, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum ReloadResult
    {
        kReloadCompleted = 0,
        kUserAssemblyFailed = 1,
        kEngineAssemblyFailed = 2
    };

    enum { kSerializeVersion = 2 };

    MonoManager(const MemLabelId& label, ObjectCreationMode mode);
    ~MonoManager() override;

    void SetAssemblyNames(const std::vector<std::string>& names) { m_AssemblyNames = names; }
    const std::vector<std::string>& GetAssemblyNames() const { return m_AssemblyNames; }
    // The upgrade of a version-1 record: names 0 and 1 become the engine
    // assembly and "" when at least two were stored; then the old custom set
    // is merged in (sorted order, names already listed skipped).
    static void UpgradeVersion1AssemblyNames(std::vector<std::string>& names, const std::vector<std::string>& customDlls);

    // Loads the assemblies (ReloadAssembly) and installs the log preprocessor.
    // The result is kept: start-up ends with exit code 1 when the engine
    // assembly failed (GetLastReloadResult() == kEngineAssemblyFailed).
    // A manager awoken while slot 5 is empty takes the slot first: the load
    // runs code that finds the manager through it. Without a started
    // runtime nothing is loaded.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    int GetLastReloadResult() const { return m_LastReloadResult; }
    // A user assembly failed its check before running (damaged or invalid
    // code): start-up ends with its failure code instead of going on.
    bool HasRefusedUserAssembly() const { return m_RefusedUserAssembly; }

    int ReloadAssembly();
    int BeginReloadAssembly(DomainReloadingData& data);
    int EndReloadAssembly(const DomainReloadingData& data, const dynamic_bitset& mask);
    // True when at least one assembly of the mask failed.
    bool LoadAssemblies(const dynamic_bitset& mask);
    dynamic_bitset GetSystemAssemblyMask(bool load) const;
    dynamic_bitset GetAvailableDllAssemblyMask() const;
    std::string GetAssemblyPath(int index) const;
    int GetAssemblyIndexFromImage(ScriptingImagePtr image) const;
    int GetAssemblyIndexFromAssemblyName(const std::string& name) const;
    ScriptingImagePtr GetImage(int index) const;
    ScriptingImagePtr GetEngineImage() const { return GetImage(0); }
    std::string GetAssemblyName(int index) const;
    bool IsThisFileAnAssemblyThatCouldChange(const std::string& path) const;

    ScriptingClassPtr GetMonoClass(const char* className, const char* nameSpace = "") const;
    ScriptingClassPtr GetMonoClassCaseInsensitive(const char* className, const char* nameSpace) const;
    ScriptingClassPtr GetMonoClassWithAssemblyName(const char* className, const char* nameSpace, const char* assemblyName) const;
    ScriptingClassPtr GetBuiltinMonoClass(const char* className, const char* nameSpace, bool optional) const;
    ScriptingClassPtr GetBuiltinMonoClass(const char* className, bool optional = false) const;

    virtual void RebuildCommonMonoClasses();
    void RebuildClassIDToScriptingClass() override;
    void CleanupClassIDMaps();
    void UnloadSystemAssemblies();
    void MainThreadCleanup() override;

    MonoScriptManager& GetMonoScriptManager() { return m_MonoScriptManager; }
    MonoVTable* GetVTableForClassID(int classID) const;
    // A StackTraceUtility method of the engine assembly (null when absent).
    MonoMethod* GetStackTraceUtilityMethod(const char* name) const;

private:
    MonoScriptManager m_MonoScriptManager;
    std::vector<ScriptingImagePtr> m_ScriptImages;
    std::vector<std::string> m_AssemblyNames;
    std::vector<MonoVTable*> m_ClassIDToVTable;
    int m_LastReloadResult;
    bool m_RefusedUserAssembly = false;
};

MonoManager* GetMonoManagerPtr();
MonoManager& GetMonoManager();

// Static methods by name: the first with any number of parameters.
MonoMethod* FindStaticMonoMethod(const char* className, const char* methodName);
MonoMethod* FindStaticMonoMethod(const char* nameSpace, const char* className, const char* methodName);
MonoMethod* FindStaticMonoMethod(ScriptingImagePtr image, const char* nameSpace, const char* className, const char* methodName);
// A new wrapper of the class ID's managed class, without constructor; null
// when the class ID has none.
ScriptingObjectPtr InstantiateScriptingWrapperForClassID(int classID);
extern "C" ScriptingObjectPtr MonoInstantiateScriptingWrapperForClassID(int classID);

std::string MdbFile(const std::string& path);
std::string PdbFile(const std::string& path);
void SetSecurityMode();
// The runtime's platform-code callback: 1 for platform code.
int isPlatformCodeCallback(const char* file);
bool IsPlatformPath(const std::string& directory);
// Decides whether a file is trusted platform code; the platform layer
// installs its own (engine checksum and signed-file tests). Without one,
// nothing is platform code but the engine assembly in a mono path.
typedef bool (*PlatformCodeVerifier)(const std::string& file, bool isInPlatformPath, bool isEngineAssembly);
void SetPlatformCodeVerifier(PlatformCodeVerifier verifier);

void ExtractStackTraceLogPreprocessor(const char* message, std::string& strippedStacktrace, std::string& stacktrace, int errorNum,
                                      std::string& file, int* line, int mode, int instanceID);
void PostprocessStacktrace(const char* stackTrace, std::string& out);
