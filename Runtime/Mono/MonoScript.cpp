/*
 * Ties a script asset to its managed class. The asset keeps the class as names; on awake they are
 * looked up through MonoManager, and the class found is exchanged for a reference-counted
 * MonoScriptCache, which the class, type and method queries then read. CleanupScriptCache gives
 * the asset's reference back on rebuild, main-thread cleanup or destruction. A script made from
 * code must have its names set before it awakes, since the lookup depends on them.
 */
#include "Runtime/Mono/MonoScript.h"
#include <cstdio>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"

namespace
{
    const int kSearchInstanceMethods = ScriptingMethodFiltering::kFilterInstanceOnly;
}

MonoScript::MonoScript(const MemLabelId& label, ObjectCreationMode mode)
    : TextAsset(label, mode), m_ExecutionOrder(0), m_IsEditorScript(false), m_ScriptCache(nullptr)
{
}

MonoScript::~MonoScript()
{
    CleanupScriptCache();
}

void MonoScript::CleanupScriptCache()
{
    if (m_ScriptCache != nullptr)
    {
        MonoScriptCache* cache = m_ScriptCache;
        // The field is cleared before the release because Release may destroy the cache, and the
        // script must not be left pointing at it.
        m_ScriptCache = nullptr;
        cache->Release();
    }
}

void MonoScript::MainThreadCleanup()
{
    CleanupScriptCache();
    TextAsset::MainThreadCleanup();
}

ScriptingClassPtr MonoScript::GetClass() const
{
    return m_ScriptCache != nullptr ? m_ScriptCache->klass : nullptr;
}

int MonoScript::GetScriptType() const
{
    return m_ScriptCache != nullptr ? m_ScriptCache->scriptType : kScriptTypeNotInitialized;
}

ScriptingMethodMono MonoScript::FindMethod(const char* name) const
{
    if (m_ScriptCache == nullptr)
        return ScriptingMethodMono::Null;
    return Scripting::GetMethodWithSearchOptions(m_ScriptCache->klass, name, kSearchInstanceMethods);
}

std::string MonoScript::GetScriptFullClassName() const
{
    if (m_Namespace.empty())
        return m_ClassName.c_str();
    return std::string(m_Namespace.c_str()) + "." + m_ClassName.c_str();
}

void MonoScript::Renew(ScriptingClassPtr klass)
{
    m_ScriptCache = FindOrCreateMonoScriptCache(klass, m_IsEditorScript ? 1 : 0, this);
}

void MonoScript::Rebuild(ScriptingClassPtr klass)
{
    // The old reference has to go first: Renew overwrites the pointer without releasing what it
    // held.
    CleanupScriptCache();
    Renew(klass);
}

// A failed lookup is no early exit. The null class still goes through Rebuild, so the cache of the
// previous class is released.
void MonoScript::RebuildFromAwake()
{
    MonoManager* manager = GetMonoManagerPtr();
    ScriptingClassPtr klass = manager != nullptr
        ? manager->GetMonoClassWithAssemblyName(GetScriptClassName().c_str(), m_Namespace.c_str(), m_AssemblyName.c_str())
        : nullptr;
    Rebuild(klass);
}

void MonoScript::AwakeFromLoadThreaded()
{
    TextAsset::AwakeFromLoadThreaded();
    // The class lookup and the cache build call into the scripting runtime, so the loading thread
    // stays attached until this function returns.
    AutoAttachScriptingThread attach;
    RebuildFromAwake();
}

void MonoScript::AwakeFromLoad(AwakeFromLoadMode mode)
{
    TextAsset::AwakeFromLoad(mode);
    // A threaded load has already built the cache in AwakeFromLoadThreaded, so only the other
    // modes build it here.
    if ((mode & kDidLoadThreaded) == 0)
        RebuildFromAwake();
}

void MonoScript::InitializeAndRegisterScript(const core::string& text, const core::string& className, const core::string& nameSpace,
                                             const core::string& assemblyName, bool isEditorScript)
{
    SetScript(text);
    m_ClassName = className;
    m_Namespace = nameSpace;
    m_AssemblyName = assemblyName;
    m_IsEditorScript = isEditorScript;
    m_PropertiesHash = Hash128();
    // Registration comes after the fields are set because the manager receives this object. No
    // cache is built here; that is left to the awake.
    if (MonoScriptManager* scripts = GetMonoScriptManagerPtr())
        scripts->RegisterRuntimeScript(*this);
}

void MonoScript::InitializeAndRegisterScript(ScriptingClassPtr klass)
{
    std::string assembly = scripting_class_get_assemblyname(klass);
    InitializeAndRegisterScript(core::string(), scripting_class_get_name(klass), scripting_class_get_namespace(klass), assembly.c_str(), false);
}

void MonoScript::ConvertAssemblyIdentifier(const core::string& identifier, core::string& assemblyName, core::string& nameSpace)
{
    if (identifier == "Korvi Engine Special")
    {
        assemblyName = "KorviEngine.dll";
        nameSpace = "KorviEngine";
    }
    else if (identifier == "Korvi Editor Special")
    {
        assemblyName = "KorviEditor.dll";
        nameSpace = "KorviEditor";
    }
    else
    {
        // An identifier such as "CSharp" gives "Assembly - CSharp.dll". The namespace is left as
        // the caller passed it.
        assemblyName = "Assembly - ";
        assemblyName += identifier;
        assemblyName += ".dll";
    }
}

template<class TransferFunction>
void MonoScript::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(4);
    // The text of a script is not stored; only the named-object fields.
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_ExecutionOrder, "m_ExecutionOrder");
    // Each hash byte is a field of its own, "bytes[0]" to "bytes[15]". These names are part of the
    // stored format, and the longest needs 10 of the 24 characters.
    for (int i = 0; i < 16; i++)
    {
        char name[24];
        snprintf(name, sizeof(name), "bytes[%d]", i);
        transfer.Transfer(m_PropertiesHash.hashData.u8[i], name);
    }
    transfer.Transfer(m_ClassName, "m_ClassName");
    transfer.Transfer(m_Namespace, "m_Namespace");
    transfer.Transfer(m_AssemblyName, "m_AssemblyName");
    transfer.Transfer(m_IsEditorScript, "m_IsEditorScript");
    transfer.Align();
    // This must follow the transfers above, so that the converted names replace what they left in
    // the two fields.
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        core::string identifier;
        transfer.Transfer(identifier, "m_AssemblyIdentifier");
        ConvertAssemblyIdentifier(identifier, m_AssemblyName, m_Namespace);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(MonoScript)

void RegisterClass_MonoScript()
{
    RegisterInitializeClassCallback(MonoScript::GetClassIDStatic(), &MonoScript::RegisterClass, nullptr, nullptr, nullptr);
}

MonoScript* CreateMonoScriptFromScriptingType(ScriptingClassPtr klass)
{
    Object* object = Object::Produce(MonoScript::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    if (object == nullptr)
        return nullptr;
    MonoScript* script = static_cast<MonoScript*>(object);
    script->Reset();
    script->InitializeAndRegisterScript(klass);
    // The awake comes last because its rebuild finds the class by the names just stored, not
    // through klass.
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return script;
}
