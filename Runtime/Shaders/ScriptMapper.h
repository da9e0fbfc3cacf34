#pragma once
// Shaders by the name their text declares: the global game manager holding
// the built game's shader table (manager slot 4), and the name resolution the
// shader parser uses for fallbacks, dependencies and used passes. Both accept
// the former names of built-in shaders through one fixed rename table.
// Main thread only.
#include <map>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"

class Shader;

// Names to objects: the stored table (one name per object) and its derived
// index by name (several objects may share one).
template<class T>
class NameToObjectMap
{
public:
    typedef std::map<PPtr<T>, core::string> ObjectToName;
    typedef std::multimap<core::string, PPtr<T> > NameToObject;

    // Of several visible objects of one name the last wins; hidden ones
    // (all HideAndDontSave bits) only when no visible one resolves.
    T* Find(const std::string& name) const;
    void Add(const std::string& name, PPtr<T> object);
    bool Remove(PPtr<T> object);
    void Rebuild();
    const ObjectToName& GetObjectToName() const { return m_ObjectToName; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if (transfer.IsReading())
            m_ObjectToName.clear();
        transfer.Transfer(m_ObjectToName, "m_ObjectToName");
        if (transfer.IsReading())
            Rebuild();
    }
    static const char* GetTypeString() { return "NameToObjectMap"; }

private:
    ObjectToName m_ObjectToName;
    NameToObject m_NameToObject;
};

class ScriptMapper : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(ScriptMapper, GlobalGameManager, 94, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    // The transfer flag that leaves the table out unless shaders are preloaded.
    enum { kDontReadShaderTableFlag = 0x2000000 };

    ScriptMapper(const MemLabelId& label, ObjectCreationMode mode);
    ~ScriptMapper() override;

    Shader* FindShader(const std::string& name) const;
    void AddShader(Shader& shader);
    void AddBuiltinShader(const std::string& name, PPtr<Shader> shader);
    NameToObjectMap<Shader>& GetShaders() { return m_Shaders; }
    bool GetPreloadShaders() const { return m_PreloadShaders; }
    void SetPreloadShaders(bool preload) { m_PreloadShaders = preload; }

private:
    NameToObjectMap<Shader> m_Shaders;
    bool m_PreloadShaders = false;
};

ScriptMapper& GetScriptMapper();
ScriptMapper* GetScriptMapperPtr();

// The new name of a former built-in shader name (exact bytes), or null.
const char* FindRenamedShaderName(const std::string& oldName);
// By name through the dependencies (baked) or the global table, parsing the
// found shader on demand; a found shader is added to the dependencies once
// (not baked). The parser's last parsed name is kept.
Shader* FindPrismelShader(const std::string& name, std::vector<PPtr<Shader> >& dependencies, bool isBaked);
