/*
 * Runs listed static script methods around the awakening of a scene. InitializeClass hooks two
 * functions to the scene callbacks; they filter by loading mode, look the manager up and hand it a
 * load type, which picks two of the four order lists. Each list entry is followed from method to
 * class to assembly and namespace name, and the names go to a replaceable invoker. The same chain
 * is checked after a read and again at each run.
 */
#include "Runtime/Misc/RuntimeInitializeOnLoadManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Loading modes of the scene awake sequence that run the methods: the
    // first scene at start-up (2) and 4.
    bool RunsInitializeOnLoad(int loadingMode)
    {
        return loadingMode == 2 || loadingMode == 4;
    }

    void InvokeThroughScripting(const char* assemblyName, const char* nameSpace, const char* className, const char* methodName)
    {
        ScriptingClassPtr klass = scripting_class_from_fullname(assemblyName, nameSpace, className);
        if (klass == nullptr)
            return;
        ScriptingMethodMono method = scripting_class_get_method_from_name(klass, methodName, -1);
        if (method.IsNull())
            return;
        ScriptingInvocation invocation(method);
        invocation.Invoke();
    }

    // Never null, since SetInitializeOnLoadMethodInvoker puts the default back when given null;
    // the run loop therefore calls it without a test.
    InitializeOnLoadMethodInvoker* s_Invoker = &InvokeThroughScripting;

    void BeforeSceneAwake(int, AwakeFromLoadQueue&, int loadingMode)
    {
        // The manager is looked up at each callback and not kept, so a context without one runs
        // nothing.
        if (RunsInitializeOnLoad(loadingMode))
            if (RuntimeInitializeOnLoadManager* manager = GetRuntimeInitializeOnLoadManagerPtr())
                manager->ExecuteInitializeOnLoad(kBeforeSceneLoad);
    }

    void AfterSceneAwake(int, AwakeFromLoadQueue&, int loadingMode)
    {
        if (RunsInitializeOnLoad(loadingMode))
            if (RuntimeInitializeOnLoadManager* manager = GetRuntimeInitializeOnLoadManagerPtr())
                manager->ExecuteInitializeOnLoad(kAfterSceneLoad);
    }

    template<class T>
    bool InRange(int32_t index, const std::vector<T>& array)
    {
        // Negative indices are refused before the cast to the unsigned type. An empty array
        // accepts no index at all.
        return index >= 0 && static_cast<size_t>(index) < array.size();
    }
}

template<class TransferFunction>
void RuntimeInitializeOnLoadManager::ClassInfo::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_AssemblyNameIndex, "m_AssemblyNameIndex");
    transfer.Transfer(m_NamespaceIndex, "m_NamespaceIndex");
    transfer.Align();
    transfer.Transfer(m_ClassName, "m_ClassName");
    transfer.Align();
    transfer.Transfer(m_NumOfMethods, "m_NumOfMethods");
    transfer.Transfer(m_MethodIndex, "m_MethodIndex");
    transfer.Align();
    transfer.Transfer(m_IsKorviClass, "m_IsKorviClass");
    transfer.Align();
}

template<class TransferFunction>
void RuntimeInitializeOnLoadManager::ClassMethodInfo::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_ClassIndex, "m_ClassIndex");
    transfer.Transfer(m_MethodName, "m_MethodName");
    transfer.Align();
    transfer.Transfer(m_OrderNumber, "m_OrderNumber");
    transfer.Align();
}

// The order of these calls is the layout of the binary stream, for writing as for reading. Moving
// a field or dropping an Align makes data stored earlier unreadable.
template<class TransferFunction>
void RuntimeInitializeOnLoadManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_AssemblyNames, "m_AssemblyNames");
    transfer.Transfer(m_NamespaceNames, "m_NamespaceNames");
    transfer.Align();
    transfer.Transfer(m_ClassInfos, "m_ClassInfos");
    transfer.Align();
    transfer.Transfer(m_ClassMethodInfos, "m_ClassMethodInfos");
    transfer.Align();
    transfer.Transfer(m_BeforeKorviMethodExecutionOrders, "m_BeforeKorviMethodExecutionOrders");
    transfer.Transfer(m_AfterKorviMethodExecutionOrders, "m_AfterKorviMethodExecutionOrders");
    transfer.Transfer(m_BeforeMethodExecutionOrders, "m_BeforeMethodExecutionOrders");
    transfer.Transfer(m_AfterMethodExecutionOrders, "m_AfterMethodExecutionOrders");
    transfer.Align();
    transfer.Align();
    // Checked once all tables and lists are in, because the check follows the lists into the
    // tables. Writing leaves the lists as they are, bad entries included.
    if (transfer.IsReading())
        ValidateIndices();
}

IMPLEMENT_OBJECT_SERIALIZE(RuntimeInitializeOnLoadManager)

bool RuntimeInitializeOnLoadManager::ValidateIndices()
{
    int dropped = 0;
    // An entry must name a method, that method a class, and that class both an assembly name and a
    // namespace name. With five methods, entries 5 and -3 already fail at the first step.
    std::vector<int32_t>* lists[] = {&m_BeforeKorviMethodExecutionOrders, &m_AfterKorviMethodExecutionOrders,
                                     &m_BeforeMethodExecutionOrders, &m_AfterMethodExecutionOrders};
    for (std::vector<int32_t>* list : lists)
    {
        // The survivors are gathered in a second vector and swapped in, which keeps their order
        // and any repeats.
        std::vector<int32_t> kept;
        kept.reserve(list->size());
        for (int32_t methodIndex : *list)
        {
            bool valid = InRange(methodIndex, m_ClassMethodInfos);
            const ClassInfo* classInfo = nullptr;
            if (valid)
            {
                const int32_t classIndex = m_ClassMethodInfos[static_cast<size_t>(methodIndex)].m_ClassIndex;
                valid = InRange(classIndex, m_ClassInfos);
                if (valid)
                    classInfo = &m_ClassInfos[static_cast<size_t>(classIndex)];
            }
            // classInfo is still null when an earlier step failed; the leading test of valid ends
            // the evaluation before it is dereferenced.
            valid = valid && InRange(classInfo->m_AssemblyNameIndex, m_AssemblyNames) && InRange(classInfo->m_NamespaceIndex, m_NamespaceNames);
            if (valid)
                kept.push_back(methodIndex);
            else
                dropped++;
        }
        list->swap(kept);
    }
    if (dropped == 0)
        return true;
    // The count covers all four lists, and an index listed twice counts twice.
    ErrorStringMsg("RuntimeInitializeOnLoadManager: %d method entries name indices outside their arrays; they are not run.", dropped);
    return false;
}

void RuntimeInitializeOnLoadManager::ExecuteInitializeOnLoad(RuntimeInitializeLoadType type)
{
    // Any value other than kBeforeSceneLoad takes the second branch.
    if (type == kBeforeSceneLoad)
    {
        ExecuteInitializeOnLoad(m_BeforeKorviMethodExecutionOrders);
        ExecuteInitializeOnLoad(m_BeforeMethodExecutionOrders);
    }
    else
    {
        ExecuteInitializeOnLoad(m_AfterKorviMethodExecutionOrders);
        ExecuteInitializeOnLoad(m_AfterMethodExecutionOrders);
    }
}

void RuntimeInitializeOnLoadManager::ExecuteInitializeOnLoad(const std::vector<int32_t>& methodIndices)
{
    // Indices set by code (not read) are checked here as well.
    for (int32_t methodIndex : methodIndices)
    {
        // The same chain as in ValidateIndices, but a bad entry is only passed over: nothing is
        // logged and the list keeps it.
        if (!InRange(methodIndex, m_ClassMethodInfos))
            continue;
        const ClassMethodInfo& method = m_ClassMethodInfos[static_cast<size_t>(methodIndex)];
        if (!InRange(method.m_ClassIndex, m_ClassInfos))
            continue;
        const ClassInfo& info = m_ClassInfos[static_cast<size_t>(method.m_ClassIndex)];
        if (!InRange(info.m_AssemblyNameIndex, m_AssemblyNames) || !InRange(info.m_NamespaceIndex, m_NamespaceNames))
            continue;
        // The invoker receives pointers into the manager's own strings, so it must copy what it
        // wants to keep. It must not change the list or the tables either, as the loop is still
        // reading them.
        s_Invoker(m_AssemblyNames[static_cast<size_t>(info.m_AssemblyNameIndex)].c_str(),
                  m_NamespaceNames[static_cast<size_t>(info.m_NamespaceIndex)].c_str(), info.m_ClassName.c_str(),
                  method.m_MethodName.c_str());
    }
}

void RuntimeInitializeOnLoadManager::InitializeClass()
{
    // Hooked through static functions, so this needs no manager instance; the callbacks find the
    // manager themselves when they run.
    SceneCallbacks& callbacks = SceneCallbacks::Get();
    callbacks.beforeSceneAwake.Register(&BeforeSceneAwake);
    callbacks.afterSceneAwake.Register(&AfterSceneAwake);
}

void RuntimeInitializeOnLoadManager::CleanupClass()
{
    // Removes the same two functions that InitializeClass added, so neither is called after the
    // class is cleaned up.
    SceneCallbacks& callbacks = SceneCallbacks::Get();
    callbacks.beforeSceneAwake.Unregister(&BeforeSceneAwake);
    callbacks.afterSceneAwake.Unregister(&AfterSceneAwake);
}

void SetInitializeOnLoadMethodInvoker(InitializeOnLoadMethodInvoker* invoker)
{
    s_Invoker = invoker != nullptr ? invoker : &InvokeThroughScripting;
}

RuntimeInitializeOnLoadManager* GetRuntimeInitializeOnLoadManagerPtr()
{
    return static_cast<RuntimeInitializeOnLoadManager*>(GetManagerPtrFromContext(ManagerContext::kRuntimeInitializeOnLoadManager));
}

RuntimeInitializeOnLoadManager& GetRuntimeInitializeOnLoadManager()
{
    // Dereferences without a test, so it may be called only while a manager is installed. Code
    // that can run without one, like the scene callbacks, uses the pointer form.
    return *GetRuntimeInitializeOnLoadManagerPtr();
}

void RegisterClass_RuntimeInitializeOnLoadManager()
{
    RegisterInitializeClassCallback(RuntimeInitializeOnLoadManager::GetClassIDStatic(), &RuntimeInitializeOnLoadManager::RegisterClass,
                                    &RuntimeInitializeOnLoadManager::InitializeClass, nullptr, &RuntimeInitializeOnLoadManager::CleanupClass);
}
