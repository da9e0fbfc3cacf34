#pragma once
// The shader asset: its text in the shader language and, in built games, an
// LZ4-compressed blob of precompiled GPU program records. Loading decompresses
// the blob, parses text and blob into the runtime shader and drops the blob.
// A shader that fails (does not parse, or nothing of it runs here) uses the
// built-in error shader's runtime shader and reports IsSupported false.
//
// The class also keeps the process-wide shader state: the built-in error and
// screen-clear shaders, the lists through which drawing reports shaders that
// turned out unusable (handled once per frame), and the global LOD limit.
//
// Damaged blobs: the stored decompressed size is capped, the decompression
// result checked and the index validated once; a blob that fails any check
// is dropped with one log line and the shader is parsed from its text.
//
// Main thread, except construction and AwakeFromLoadThreaded (loading thread).
#include <string>
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Utilities/dynamic_array.h"

class ShaderPropertySheet;
namespace Prismel { class IntShader; class Pass; struct ParserShader; }
class ShaderErrors;

class Shader : public TextAsset
{
    REGISTER_DERIVED_CLASS(Shader, TextAsset, 48, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kClassVersion = 2 };
    // Limits of a stored blob, checked before anything is allocated.
    enum : uint32_t { kMaxDecompressedBlobSize = 64u * 1024u * 1024u, kMaxBlobExpansion = 255u };

    Shader(const MemLabelId& label, ObjectCreationMode mode);
    ~Shader() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    const char* GetName() const override { return GetScriptClassName().c_str(); }
    const core::string& GetScriptClassName() const override { return m_ShaderName; }
    bool SetScript(const core::string& text, bool skipTextCheck) override { return TextAsset::SetScript(text, skipTextCheck); }
    // Replaces the text and parses it; true when the result is not the error shader's.
    bool SetScript(const core::string& text);
    // The object name, or the declared name when that is empty.
    const char* GetNamedObjectName() const;

    void Parse();
    void PostLoad();
    void ParseAndPostLoad();
    bool GetNeedsParsing() const { return m_NeedsParsing; }

    // Entry index of the decompressed blob; false (null, 0) when absent.
    bool GetBlobData(unsigned index, const unsigned char*& data, unsigned& size) const;
    // Test lever and build-time input: the decompressed blob, as a loaded shader holds it until its parse.
    void SetDecompressedBlob(const std::vector<uint8_t>& blob);

    Shader* GetDependency(const std::string& name);
    bool IsSupported() const;
    Prismel::IntShader* GetRuntimeShader() const { return m_RuntimeShader; }
    int GetActiveSubShaderIndex() const;
    Prismel::Pass* GetShadowCasterPassToUse(int subShaderIndex, int& passIndex) const;
    int GetSubShaderWithTagValue(int tagNameID, int tagValueID) const;
    int GetMaximumShaderLOD() const;
    void SetMaximumShaderLOD(int lod);
    ShaderPropertySheet* CreatePropertySheet(const MemLabelId& label) const;

    std::vector<PPtr<Shader> >& GetDependencies() { return m_Dependencies; }
    bool GetShaderIsBaked() const { return m_ShaderIsBaked; }
    void SetShaderIsBaked(bool baked) { m_ShaderIsBaked = baked; }

    static Shader* GetDefault();
    static Shader* GetDefaultOrNull() { return s_DefaultShader; }
    // False when the built-in error shader is missing (start-up cannot go on).
    static bool LoadDefaultShaders();
    static Shader* GetScreenClearShader();
    static int GetGlobalMaximumShaderLOD();
    static void SetGlobalMaximumShaderLOD(int lod);
    static void MarkShaderHasErrors(const Shader* shader);
    static void MarkShaderStateNotSupported(const Shader* shader);
    static void HandleShadersWithErrors();
    static void DeleteDefaultPrismelShader();
    static Prismel::IntShader* GetDefaultRuntimeShader() { return s_DefaultRuntimeShader; }
    // Test lever: the error shader without built-in resources.
    static void SetDefaultShaderForTests(Shader* shader);
    // Test lever: the screen-clear shader without built-in resources.
    static void SetScreenClearShaderForTests(Shader* shader) { s_ScreenClearShader = shader; }
    static size_t GetPendingErrorCount();

private:
    // Parse in two halves: the text into its model (the shader then waits
    // for its build), and the runtime shader from that model (taking it).
    Prismel::ParserShader* PreParse(ShaderErrors& errors);
    void Build(Prismel::ParserShader* parsed, ShaderErrors& errors);
    // Parses this shader and every waiting shader it names, without nesting.
    void ParseWithWorkList();
    void FindShadowCasterPass();
    void ResetScriptingState();
    void DestroyOwnRuntimeShader();
    void ReadBlob(uint32_t decompressedSize, const std::vector<uint8_t>& compressed);

    Prismel::IntShader* m_RuntimeShader = nullptr;
    Prismel::Pass* m_ShadowCasterPass = nullptr;
    int m_ShadowCasterPassIndex = 0;
    core::string m_ShaderName;
    std::vector<uint8_t> m_DecompressedBlob;
    std::vector<PPtr<Shader> > m_Dependencies;
    bool m_ShaderIsBaked = false;
    bool m_NeedsParsing = false;

    static Shader* s_DefaultShader;
    static Prismel::IntShader* s_DefaultRuntimeShader;
    static Shader* s_ScreenClearShader;
};

void CleanupShaders();
bool ShaderDisablesBatching(Shader* shader, float lodFade);
// The materials naming shader recompute their state hashes before their next
// use (their properties stay); null does nothing.
void InvalidateStateHashesOnMaterialsWithShader(Shader* shader);
