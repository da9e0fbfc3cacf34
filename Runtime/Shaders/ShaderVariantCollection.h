#pragma once
// The asset listing GPU program variants to create ahead of time: per
// shader, a sorted set of (pass type, keyword set). Warming up draws each
// listed variant once with a tiny invisible triangle, so that its programs
// exist on the device before a frame needs them; WarmupAllShaders does the
// same for every variant of every loaded shader.
//
// Pass types are the light-mode indices 0-12 of the pass table; anything
// else is refused silently. Stored variants are sorted and deduplicated on
// reading (keyword ids are given out at run time, so a stored list need not
// be in this run's order), which keeps every lookup a binary search.
//
// Main thread only.
#include <map>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"

class Shader;

typedef int ShaderPassType;

class ShaderVariantCollection : public NamedObject
{
    REGISTER_DERIVED_CLASS(ShaderVariantCollection, NamedObject, 200, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kMaxPassType = 12 };

    struct VariantInfo
    {
        ShaderKeywordSet keywords;
        ShaderPassType passType = 0;

        bool operator<(const VariantInfo& o) const;
        bool operator==(const VariantInfo& o) const { return passType == o.passType && keywords == o.keywords; }
        static const char* GetTypeString() { return "VariantInfo"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer);
    };
    struct ShaderInfo
    {
        std::vector<VariantInfo> variants;   // sorted, no duplicates
        static const char* GetTypeString() { return "ShaderInfo"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer);
    };
    typedef std::map<PPtr<Shader>, ShaderInfo> ShaderMap;

    ShaderVariantCollection(const MemLabelId& label, ObjectCreationMode mode);
    ~ShaderVariantCollection() override;

    bool AddVariant(Shader* shader, ShaderPassType passType, const ShaderKeywordSet& keywords);
    // By reference (build tools naming a shader of another file).
    bool AddVariant(PPtr<Shader> shader, ShaderPassType passType, const ShaderKeywordSet& keywords);
    bool RemoveVariant(Shader* shader, ShaderPassType passType, const ShaderKeywordSet& keywords);
    bool ContainsVariant(Shader* shader, ShaderPassType passType, const ShaderKeywordSet& keywords) const;
    // The script forms: keyword names, each trimmed of spaces and tabs (empty ones add nothing).
    bool AddVariant(Shader* shader, ShaderPassType passType, const std::vector<std::string>& keywordNames);
    bool RemoveVariant(Shader* shader, ShaderPassType passType, const std::vector<std::string>& keywordNames);
    bool ContainsVariant(Shader* shader, ShaderPassType passType, const std::vector<std::string>& keywordNames) const;
    int GetVariantCount() const;
    void ClearVariants();
    std::vector<Shader*> GetShaders() const;
    ShaderKeywordSet GetShaderKeywordSetForShader(Shader* shader) const;
    const ShaderMap& GetShaderMap() const { return m_Shaders; }
    bool IsWarmedUp() const { return m_WarmedUp; }

    void WarmupShaders();

    static ShaderVariantCollection* CreateShaderVariantCollection();
    static ShaderKeywordSet KeywordNamesToSet(const std::vector<std::string>& names);

private:
    ShaderMap m_Shaders;
    bool m_WarmedUp = false;
};

// Every variant of every loaded shader, each pass and program once; prints
// "Shader warmup: %i shaders %i combinations %.3fs\n". Nothing with the
// null renderer or when the device refuses the geometry.
void WarmupAllShaders();
