/*
 * Resolves shader names for the rest of the engine and for the shader parser. ScriptMapper keeps
 * its shaders in a NameToObjectMap, whose two maps are changed together so that each object has
 * one name and one index entry. A lookup tries the name as given, then once more under its new
 * name from a fixed rename table. FindPrismelShader adds what the parser needs: it picks between a
 * baked shader's own list and the global table, has the shader it finds parsed, and puts the last
 * parsed name back. Shaders still waiting for their parse are handed to Shader::ParseAndPostLoad,
 * which does nothing while a parse is already running.
 */
#include "Runtime/Shaders/ScriptMapper.h"
#include <algorithm>
#include <cstring>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"

namespace
{
    // A mask of several bits (binary 111101), compared as a whole in Find: an object with just
    // some of them set still counts as visible.
    enum { kHideAndDontSave = 61 };

    // Names that only gained a prefix: "Decal" becomes "Legacy Shaders/Decal".
    const char* const kLegacyNames[] = {
        "Diffuse", "Bumped Specular", "Bumped Diffuse", "VertexLit", "Parallax Specular", "Parallax Diffuse", "Specular", "Diffuse Detail", "Decal",
        "Reflective/Bumped Diffuse", "Reflective/VertexLit", "Reflective/Parallax Specular", "Reflective/Parallax Diffuse", "Reflective/Specular",
        "Reflective/Diffuse", "Reflective/Bumped VertexLit", "Reflective/Bumped Specular", "Reflective/Bumped Unlit", "Self-Illumin/Bumped Diffuse",
        "Self-Illumin/Parallax Specular", "Self-Illumin/Parallax Diffuse", "Self-Illumin/Specular", "Self-Illumin/Diffuse",
        "Self-Illumin/Bumped Specular", "Self-Illumin/VertexLit", "Transparent/Bumped Diffuse", "Transparent/VertexLit",
        "Transparent/Parallax Specular", "Transparent/Parallax Diffuse", "Transparent/Specular", "Transparent/Diffuse",
        "Transparent/Bumped Specular", "Transparent/Cutout/VertexLit", "Transparent/Cutout/Soft Edge Unlit", "Transparent/Cutout/Specular",
        "Transparent/Cutout/Diffuse", "Transparent/Cutout/Bumped Specular", "Transparent/Cutout/Bumped Diffuse", "Lightmapped/VertexLit",
        "Lightmapped/Diffuse", "Lightmapped/Specular", "Lightmapped/Bumped Diffuse", "Lightmapped/Bumped Specular", "Diffuse Fast",
    };
    // Names that changed in other ways, as old and new pairs. The leading space in keys such as "
    // Diffuse" is part of the name, because the lookup compares exact bytes; "Diffuse" without it
    // comes from the list above and leads to the same shader.
    const char* const kRenames[][2] = {
        { "RenderFX/Skybox Cubed", "Skybox/Cubemap" },
        { "RenderFX/Skybox", "Skybox/6 Sided" },
        { " VertexLit", "Legacy Shaders/VertexLit" },
        { " Diffuse", "Legacy Shaders/Diffuse" },
        { " Glossy", "Legacy Shaders/Specular" },
        { " Bumped", "Legacy Shaders/Bumped Diffuse" },
        { " BumpedSpecular", "Legacy Shaders/Bumped Specular" },
        { "ParallaxBump/Diffuse", "Legacy Shaders/Parallax Diffuse" },
        { "ParallaxBump/Specular", "Legacy Shaders/Parallax Specular" },
        { "Alpha/VertexLit", "Legacy Shaders/Transparent/VertexLit" },
        { "Alpha/Diffuse", "Legacy Shaders/Transparent/Diffuse" },
        { "Alpha/Glossy", "Legacy Shaders/Transparent/Specular" },
        { "Alpha/Bumped", "Legacy Shaders/Transparent/Bumped Diffuse" },
        { "Alpha/BumpedSpecular", "Legacy Shaders/Transparent/Bumped Specular" },
        { "ParallaxBump/AlphaDiffuse", "Legacy Shaders/Transparent/Parallax Diffuse" },
        { "ParallaxBump/AlphaSpecular", "Legacy Shaders/Transparent/Parallax Specular" },
        { "Reflective/Glossy", "Legacy Shaders/Reflective/Specular" },
        { "Reflective/Bumped", "Legacy Shaders/Reflective/Bumped Diffuse" },
        { "Reflective/BumpedSpecular", "Legacy Shaders/Reflective/Bumped Specular" },
        { "ParallaxBump/ReflectDiffuse", "Legacy Shaders/Reflective/Parallax Diffuse" },
        { "ParallaxBump/ReflectSpecular", "Legacy Shaders/Reflective/Parallax Specular" },
        { "Lightmapped/Glossy", "Legacy Shaders/Lightmapped/Specular" },
        { "Lightmapped/Bumped", "Legacy Shaders/Lightmapped/Bumped Diffuse" },
        { "Lightmapped/BumpedSpecular", "Legacy Shaders/Lightmapped/Bumped Specular" },
        { "Self-Illumin/Glossy", "Legacy Shaders/Self-Illumin/Specular" },
        { "Self-Illumin/Bumped", "Legacy Shaders/Self-Illumin/Bumped Diffuse" },
        { "Self-Illumin/BumpedSpecular", "Legacy Shaders/Self-Illumin/Bumped Specular" },
        { "ParallaxBump/IlluminDiffuse", "Legacy Shaders/Self-Illumin/Parallax Diffuse" },
        { "ParallaxBump/IlluminSpecular", "Legacy Shaders/Self-Illumin/Parallax Specular" },
        { " DiffuseDetail", "Legacy Shaders/Diffuse Detail" },
        { " Diffuse (fast)", "Legacy Shaders/Diffuse Fast" },
        { " Decal", "Legacy Shaders/Decal" },
        { "Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass", "Nature/Terrain/Diffuse" },
        { "Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass" },
    };

    const std::map<std::string, std::string>& RenameTable()
    {
        // Built on the first call and kept until the program ends, so pointers into its strings
        // can be handed out without a copy.
        static const std::map<std::string, std::string> s_Table = [] {
            std::map<std::string, std::string> t;
            // emplace does not overwrite, so a name put in both lists would keep its entry from
            // this first one.
            for (const char* n : kLegacyNames)
                t.emplace(n, std::string("Legacy Shaders/") + n);
            for (const auto& r : kRenames)
                t.emplace(r[0], r[1]);
            return t;
        }();
        return s_Table;
    }

    // Parses a shader waiting for it, keeping the outer parse's name.
    void EnsureParsed(Shader& shader)
    {
        if (!shader.GetNeedsParsing())
            return;
        // Parsing another shader overwrites the shared last parsed name, which the caller's own
        // parse may still need.
        const KorviStr saved = LastParsedShaderName();
        shader.ParseAndPostLoad();
        LastParsedShaderName() = saved;
    }
}

const char* FindRenamedShaderName(const std::string& oldName)
{
    auto it = RenameTable().find(oldName);
    // The pointer belongs to the static table; the caller must not free it.
    return it == RenameTable().end() ? nullptr : it->second.c_str();
}

template<class T>
T* NameToObjectMap<T>::Find(const std::string& name) const
{
    T* found = nullptr;
    // Entries of equal name keep the order they were inserted in. After Add that is the order of
    // the calls; after Rebuild it is the key order of m_ObjectToName.
    auto range = m_NameToObject.equal_range(core::string(name.c_str()));
    for (auto it = range.first; it != range.second; ++it)
    {
        T* object = it->second;
        // An entry whose object does not resolve is passed over but stays in the map.
        if (object == nullptr)
            continue;
        const bool hidden = (object->GetHideFlags() & kHideAndDontSave) == kHideAndDontSave;
        // The first object is taken whatever its flags, and after that only visible ones replace
        // it. Visible A, hidden B, visible C gives C; hidden A, hidden B gives A.
        if (found == nullptr || !hidden)
            found = object;
    }
    return found;
}

template<class T>
void NameToObjectMap<T>::Add(const std::string& name, PPtr<T> object)
{
    // The old entries must go first: emplace on m_ObjectToName would keep the former name, while
    // the index would gain a second entry for the same object.
    Remove(object);
    m_ObjectToName.emplace(object, core::string(name.c_str()));
    m_NameToObject.emplace(core::string(name.c_str()), object);
}

template<class T>
bool NameToObjectMap<T>::Remove(PPtr<T> object)
{
    const size_t before = m_NameToObject.size();
    // The index is keyed by name, so finding an object in it takes a walk over all entries. Add
    // pays this cost too.
    for (auto it = m_NameToObject.begin(); it != m_NameToObject.end();)
        it = it->second == object ? m_NameToObject.erase(it) : std::next(it);
    m_ObjectToName.erase(object);
    return before != m_NameToObject.size();
}

template<class T>
void NameToObjectMap<T>::Rebuild()
{
    // Only m_ObjectToName is stored, so Transfer calls this after reading to derive the index
    // again.
    m_NameToObject.clear();
    for (const auto& e : m_ObjectToName)
        m_NameToObject.emplace(e.second, e.first);
}

// The member functions are defined in this source file, so they are instantiated here for callers
// that include just the header.
template class NameToObjectMap<Shader>;

ScriptMapper::ScriptMapper(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

ScriptMapper::~ScriptMapper()
{
}

template<class TransferFunction>
void ScriptMapper::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The table is left out only when the flag is set and shaders are not preloaded.
    // m_PreloadShaders is transferred after it, so a read decides by the value the object held
    // before.
    if (!((transfer.GetFlags() & kDontReadShaderTableFlag) && !m_PreloadShaders))
        transfer.Transfer(m_Shaders, "m_Shaders");
    transfer.Transfer(m_PreloadShaders, "m_PreloadShaders");
}

Shader* ScriptMapper::FindShader(const std::string& name) const
{
    // A shader that really bears the old name wins over the renamed one.
    if (Shader* s = m_Shaders.Find(name))
        return s;
    const char* renamed = FindRenamedShaderName(name);
    // One renaming step, with no chain: the new name is looked up as it stands.
    return renamed != nullptr ? m_Shaders.Find(renamed) : nullptr;
}

void ScriptMapper::AddShader(Shader& shader)
{
    // The name is copied at this moment. A shader whose name changes later has to be added again,
    // which replaces its former entry.
    m_Shaders.Add(shader.GetScriptClassName().c_str(), PPtr<Shader>(&shader));
}

void ScriptMapper::AddBuiltinShader(const std::string& name, PPtr<Shader> shader)
{
    // Here the caller gives the name, so the shader is not asked for its own.
    m_Shaders.Add(name, shader);
}

ScriptMapper& GetScriptMapper()
{
    return static_cast<ScriptMapper&>(GetManagerFromContext(ManagerContext::kScriptMapper));
}

ScriptMapper* GetScriptMapperPtr()
{
    return static_cast<ScriptMapper*>(GetManagerPtrFromContext(ManagerContext::kScriptMapper));
}

Shader* FindPrismelShader(const std::string& name, std::vector<PPtr<Shader> >& dependencies, bool isBaked)
{
    const KorviStr saved = LastParsedShaderName();
    Shader* result = nullptr;
    if (isBaked)
    {
        // A baked shader searches its own list and not the global table. The renamed form is
        // worked out once, before the loop.
        const char* renamed = FindRenamedShaderName(name);
        for (const PPtr<Shader>& d : dependencies)
        {
            Shader* s = d;
            if (s == nullptr)
                continue;
            // An entry's declared name is known only once its text is parsed, so entries are
            // parsed in turn until one matches.
            EnsureParsed(*s);
            const char* declared = s->GetScriptClassName().c_str();
            if (name == declared || (renamed != nullptr && strcmp(renamed, declared) == 0))
            {
                result = s;
                break;
            }
        }
    }
    else if (ScriptMapper* mapper = GetScriptMapperPtr())
        result = mapper->FindShader(name);
    LastParsedShaderName() = saved;
    if (result != nullptr)
    {
        // Does nothing for a shader that is ready. Inside a running parse a waiting shader stays
        // as it is and is returned unparsed.
        EnsureParsed(*result);
        // Recorded once for the asking shader. A baked list is taken as complete and is not
        // changed.
        if (!isBaked && std::find(dependencies.begin(), dependencies.end(), PPtr<Shader>(result)) == dependencies.end())
            dependencies.push_back(PPtr<Shader>(result));
    }
    return result;
}

IMPLEMENT_OBJECT_SERIALIZE(ScriptMapper)

void RegisterClass_ScriptMapper()
{
    RegisterInitializeClassCallback(ScriptMapper::GetClassIDStatic(), &ScriptMapper::RegisterClass, nullptr, nullptr, nullptr);
}
