#pragma once
// A script asset: it names one managed class of the game by class name,
// namespace and assembly, and resolves to that class's shared script cache
// when it awakes (on the loading thread or the main thread). Without a cache
// (before the first awake) GetClass is null and GetScriptType -1.
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Utilities/Hash128.h"

class MonoScript : public TextAsset
{
    REGISTER_DERIVED_CLASS(MonoScript, TextAsset, 115, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    MonoScript(const MemLabelId& label, ObjectCreationMode mode);
    ~MonoScript() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    void MainThreadCleanup() override;

    ScriptingClassPtr GetClass() const;
    int GetScriptType() const;
    ScriptingMethodMono FindMethod(const char* name) const;
    const MonoScriptCache* GetScriptCache() const { return m_ScriptCache; }

    const core::string& GetScriptClassName() const override { return m_ClassName; }
    const core::string& GetNameSpace() const { return m_Namespace; }
    const core::string& GetAssemblyName() const { return m_AssemblyName; }
    std::string GetScriptFullClassName() const;
    const Hash128& GetPropertiesHash() const { return m_PropertiesHash; }
    int GetExecutionOrder() const { return m_ExecutionOrder; }
    void SetExecutionOrder(int order) { m_ExecutionOrder = order; }
    bool IsEditorScript() const { return m_IsEditorScript; }

    void Renew(ScriptingClassPtr klass);
    void Rebuild(ScriptingClassPtr klass);
    void RebuildFromAwake();
    void InitializeAndRegisterScript(const core::string& text, const core::string& className, const core::string& nameSpace,
                                     const core::string& assemblyName, bool isEditorScript);
    void InitializeAndRegisterScript(ScriptingClassPtr klass);

    // The stored "m_AssemblyIdentifier" of a version-1 script as assembly
    // name and namespace.
    static void ConvertAssemblyIdentifier(const core::string& identifier, core::string& assemblyName, core::string& nameSpace);

private:
    void CleanupScriptCache();

    int m_ExecutionOrder;
    Hash128 m_PropertiesHash;
    core::string m_ClassName;
    core::string m_Namespace;
    core::string m_AssemblyName;
    bool m_IsEditorScript;
    MonoScriptCache* m_ScriptCache;
};

// A script asset made at run time for a managed class (registered and awoken).
MonoScript* CreateMonoScriptFromScriptingType(ScriptingClassPtr klass);
