#pragma once
// The static script methods the game marked to run at start: one group just
// before the first scene's objects are awakened, one right after (loading
// modes 2 and 4 only; scenes loaded later by scripts run nothing). The build
// computes the lists and their order; the player stores and runs them.
// Class 300, manager-context slot 19. Main thread.
//
// Every stored index must lie inside the array it names. Indices read from
// a file are checked when it loads: an execution entry that leads outside an
// array is dropped with one error, so nothing is read out of bounds.
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

enum RuntimeInitializeLoadType
{
    kAfterSceneLoad = 0,
    kBeforeSceneLoad = 1
};

class RuntimeInitializeOnLoadManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(RuntimeInitializeOnLoadManager, GlobalGameManager, 300, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 1 };

    struct ClassInfo
    {
        DECLARE_SERIALIZE(ClassInfo)
        ClassInfo() {}
        int32_t m_AssemblyNameIndex = 0;
        int32_t m_NamespaceIndex = 0;
        core::string m_ClassName;
        int32_t m_NumOfMethods = 0;
        int32_t m_MethodIndex = 0;
        bool m_IsKorviClass = false;
    };
    struct ClassMethodInfo
    {
        DECLARE_SERIALIZE(ClassMethodInfo)
        ClassMethodInfo() {}
        int32_t m_ClassIndex = 0;
        core::string m_MethodName;
        int32_t m_OrderNumber = 0;
    };

    RuntimeInitializeOnLoadManager(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~RuntimeInitializeOnLoadManager() override {}

    // Before: the engine classes' list, then the game's; after: likewise.
    void ExecuteInitializeOnLoad(RuntimeInitializeLoadType type);
    // Each method in list order: its class found by assembly, namespace and
    // name, a method of that name with any parameters, invoked statically
    // without arguments. What cannot be found is skipped silently; a thrown
    // exception is logged by the invocation and the next method runs.
    void ExecuteInitializeOnLoad(const std::vector<int32_t>& methodIndices);

    // Drops the execution entries whose indices lead outside the arrays;
    // false (with one error) when there were any. Run after every read.
    bool ValidateIndices();

    static void InitializeClass();
    static void CleanupClass();

    std::vector<core::string> m_AssemblyNames;
    std::vector<core::string> m_NamespaceNames;
    std::vector<ClassInfo> m_ClassInfos;
    std::vector<ClassMethodInfo> m_ClassMethodInfos;
    std::vector<int32_t> m_BeforeKorviMethodExecutionOrders;
    std::vector<int32_t> m_AfterKorviMethodExecutionOrders;
    std::vector<int32_t> m_BeforeMethodExecutionOrders;
    std::vector<int32_t> m_AfterMethodExecutionOrders;
};

RuntimeInitializeOnLoadManager* GetRuntimeInitializeOnLoadManagerPtr();
RuntimeInitializeOnLoadManager& GetRuntimeInitializeOnLoadManager();

// How a listed method is run: by default through the scripting layer. Tests
// and tools may put another in its place (null restores the default).
typedef void InitializeOnLoadMethodInvoker(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName);
void SetInitializeOnLoadMethodInvoker(InitializeOnLoadMethodInvoker* invoker);
