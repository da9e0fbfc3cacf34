/*
 * Translates the names of engine-supplied shader values to small numbers and back.
 * InitializeBuiltinShaderParamNames expands the constant run, alias and array lists into four
 * tables, sorts their lookups by name, and last fills the GLSL remap from the finished tables.
 * After that the name queries binary-search a lookup and the number queries index a vector
 * directly. CheckMatrixParam builds on the per-object table to record where a program expects a
 * matrix. The tables are file-level state without a lock, and lookups in them find nothing before
 * initialisation or after cleanup.
 */
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
    const char* const kNonInit = "<noninit>";

    // A first name and a count: the count names with 0..count-1 appended.
    struct NameRun
    {
        const char* name;
        // A count of 0 means the name stands alone without a digit, while { "korvi_WorldToShadow",
        // 4 } yields four names ending in 0 to 3.
        int count;
    };

    // The index is the number. The aliases, the GLSL remap and the mat array filled by
    // CheckMatrixParam all depend on this order.
    const char* const kInstanceMatrixNames[kShaderInstanceMatCount] = {
        "glstate_matrix_mvp", "glstate_matrix_modelview0", "korvi_ObjectToWorld", "korvi_WorldToObject",
        "glstate_matrix_transpose_modelview0", "glstate_matrix_invtrans_modelview0" };

    // Numbers count expanded names, not rows: the six rows before korvi_WorldToShadow take 0-5,
    // its elements 6-9, and korvi_LightmapMatrix comes next at 10. Inserting a row shifts every
    // later number, and those are repeated by hand in kMatrixAliases and kMatrixArrays.
    const NameRun kMatrixRuns[] = {
        { "glstate_matrix_projection", 0 }, { "korvi_MatrixV", 0 }, { "korvi_MatrixInvV", 0 }, { "korvi_MatrixVP", 0 },
        { "korvi_WorldToCamera", 0 }, { "korvi_CameraToWorld", 0 }, { "korvi_WorldToShadow", 4 }, { "korvi_LightmapMatrix", 0 },
        { "korvi_Projector", 0 }, { "korvi_ProjectorDistance", 0 }, { "korvi_ProjectorClip", 0 }, { "korvi_GUIClipTextureMatrix", 0 },
        { "korvi_WorldToLight", 0 }, { "korvi_CameraProjection", 0 }, { "korvi_CameraInvProjection", 0 },
        { "korvi_ProbeVolumeWorldToObject", 0 } };

    // The four light runs fill 0-31 and the 13 single names after them 32-44, so _ShadowOffsets
    // starts at 45. kVectorArrays, the glstate_light aliases and constants such as
    // kShaderVecProjectionParams (38) repeat these positions and must move with them.
    const NameRun kVectorRuns[] = {
        { "korvi_LightColor", 8 }, { "korvi_LightPosition", 8 }, { "korvi_SpotDirection", 8 }, { "korvi_LightAtten", 8 },
        { "korvi_VertexLightParams", 0 }, { "glstate_lightmodel_ambient", 0 }, { "_WorldSpaceLightPos0", 0 }, { "_LightColor0", 0 },
        { "_WorldSpaceCameraPos", 0 }, { "korvi_WorldTransformParams", 0 }, { "_ProjectionParams", 0 }, { "_ScreenParams", 0 },
        { "_ZBufferParams", 0 }, { "korvi_OrthoParams", 0 }, { "_LightPositionRange", 0 }, { "korvi_Ambient", 0 },
        { "korvi_LightmapFade", 0 }, { "_ShadowOffsets", 4 }, { "_LightShadowData", 0 }, { "korvi_LightShadowBias", 0 },
        { "_LightSplitsNear", 0 }, { "_LightSplitsFar", 0 }, { "korvi_ShadowSplitSpheres", 4 }, { "korvi_ShadowSplitSqRadii", 0 },
        { "korvi_ShadowCascadeScales", 0 }, { "korvi_ShadowFadeCenterAndType", 0 }, { "korvi_LODFade", 0 }, { "korvi_LightmapST", 0 },
        { "korvi_DynamicLightmapST", 0 }, { "korvi_SHAr", 0 }, { "korvi_SHAg", 0 }, { "korvi_SHAb", 0 }, { "korvi_SHBr", 0 },
        { "korvi_SHBg", 0 }, { "korvi_SHBb", 0 }, { "korvi_SHC", 0 }, { "_Time", 0 }, { "_SinTime", 0 }, { "_CosTime", 0 },
        { "_PiTime", 0 }, { "korvi_DeltaTime", 0 }, { "korvi_4LightPosX0", 0 }, { "korvi_4LightPosY0", 0 }, { "korvi_4LightPosZ0", 0 },
        { "korvi_4LightAtten0", 0 }, { "korvi_FogStart", 0 }, { "korvi_FogEnd", 0 }, { "korvi_FogDensity", 0 }, { "korvi_FogColor", 0 },
        { "korvi_FogParams", 0 }, { "korvi_ColorSpaceGrey", 0 }, { "korvi_ColorSpaceDouble", 0 }, { "korvi_ColorSpaceLuminance", 0 },
        { "korvi_NPOTScale", 0 }, { "korvi_CameraWorldClipPlanes", 6 }, { "korvi_AmbientSky", 0 }, { "korvi_AmbientEquator", 0 },
        { "korvi_AmbientGround", 0 }, { "korvi_ColorSpaceDielectricSpec", 0 }, { "_PlanarReflection", 3 },
        { "_PlanarReflectionTangent", 3 }, { "_PlanarReflectionBiTangent", 3 }, { "korvi_IndirectSpecColor", 0 },
        { "korvi_SpecCube0_HDR", 0 }, { "korvi_SpecCube0_BoxMax", 0 }, { "korvi_SpecCube0_BoxMin", 0 },
        { "korvi_SpecCube0_ProbePosition", 0 }, { "korvi_SpecCube1_HDR", 0 }, { "korvi_SpecCube1_BoxMax", 0 },
        { "korvi_SpecCube1_BoxMin", 0 }, { "korvi_SpecCube1_ProbePosition", 0 }, { "korvi_BillboardNormal", 0 },
        { "korvi_BillboardTangent", 0 }, { "korvi_BillboardCameraParams", 0 }, { "korvi_ProbeVolumeMin", 0 },
        { "korvi_ProbeVolumeSizeInv", 0 }, { "korvi_ProbeVolumeParams", 0 }, { "korvi_StereoEyeIndex", 0 } };

    // The gray and grey spellings are separate entries (3 and 4), not aliases, so each selects its
    // own texture environment slot.
    const NameRun kTexEnvRuns[] = {
        { "white", 0 }, { "black", 0 }, { "red", 0 }, { "gray", 0 }, { "grey", 0 }, { "grayscaleRamp", 0 }, { "greyscaleRamp", 0 },
        { "bump", 0 }, { "blackCube", 0 }, { "lightmap", 0 }, { "korvi_Lightmap", 0 }, { "korvi_LightmapInd", 0 },
        { "korvi_DynamicLightmap", 0 }, { "korvi_DynamicDirectionality", 0 }, { "korvi_DynamicNormal", 0 }, { "_DitherMaskLOD", 0 },
        { "_DitherMaskLOD2D", 0 }, { "korvi_RandomRotation16", 0 }, { "korvi_NHxRoughness", 0 }, { "korvi_SpecCube0", 0 },
        { "korvi_SpecCube1", 0 }, { "_PlanarReflectionTex", 3 }, { "korvi_ProbeVolumeSH", 0 } };

    struct Alias
    {
        const char* name;
        int number;
    };
    // Aliases enter only the sorted lookup. Asking for the name of number 2 therefore gives
    // korvi_ObjectToWorld, never _Object2World.
    const Alias kInstanceMatrixAliases[] = { { "_Object2World", 2 }, { "_World2Object", 3 } };
    const Alias kMatrixAliases[] = {
        { "_World2Shadow", 6 }, { "_World2Shadow0", 6 }, { "_World2Shadow1", 7 }, { "_World2Shadow2", 8 }, { "_World2Shadow3", 9 },
        { "korvi_World2Shadow", 6 }, { "korvi_World2Shadow0", 6 }, { "korvi_World2Shadow1", 7 }, { "korvi_World2Shadow2", 8 },
        { "korvi_World2Shadow3", 9 }, { "_WorldToCamera", 4 }, { "_CameraToWorld", 5 }, { "_GUIClipTextureMatrix", 14 },
        { "_LightMatrix0", 15 }, { "_Projector", 11 }, { "_ProjectorDistance", 12 }, { "_ProjectorClip", 13 } };
    // Name, first number, array size.
    struct ArrayEntry
    {
        const char* name;
        int number;
        int size;
    };
    // A run's bare name, without a digit, is found only if it is listed here. The number must be
    // that of the run's element 0 in kVectorRuns.
    const ArrayEntry kVectorArrays[] = {
        { "korvi_LightColor", 0, 8 }, { "korvi_LightPosition", 8, 8 }, { "korvi_SpotDirection", 16, 8 }, { "korvi_LightAtten", 24, 8 },
        { "_ShadowOffsets", 45, 4 }, { "korvi_ShadowSplitSpheres", 53, 4 }, { "korvi_CameraWorldClipPlanes", 88, 6 } };
    const ArrayEntry kMatrixArrays[] = { { "korvi_WorldToShadow", 6, 4 } };

    struct NamedNumber
    {
        std::string name;
        int number;
        // Must order names exactly as the comparison in Find does, or the binary search would miss
        // entries that exist.
        bool operator<(const NamedNumber& o) const { return strcmp(name.c_str(), o.name.c_str()) < 0; }
    };

    struct Table
    {
        std::vector<std::string> names;     // by number
        std::vector<NamedNumber> lookup;    // sorted by name
        std::vector<int> arraySizes;        // by number
        void Add(const std::string& name, int number) { lookup.push_back(NamedNumber{ name, number }); }
        // Meant for one call on an empty table: the second loop registers names from index 0, so
        // another call would enter the earlier ones twice.
        void Expand(const NameRun* runs, size_t count)
        {
            for (size_t i = 0; i < count; i++)
            {
                if (runs[i].count == 0)
                    names.push_back(runs[i].name);
                // The suffix is a single character, which limits a run to ten elements.
                for (int d = 0; d < runs[i].count; d++)
                    names.push_back(std::string(runs[i].name) + static_cast<char>('0' + d));
            }
            for (size_t n = 0; n < names.size(); n++)
                Add(names[n], static_cast<int>(n));
            // Each number starts as a single value; AddArrays later overwrites the size at the
            // first element of an array.
            arraySizes.assign(names.size(), 1);
        }
        void Sort() { std::sort(lookup.begin(), lookup.end()); }
        bool Find(const char* name, int* number) const
        {
            if (name == nullptr)
                return false;
            std::vector<NamedNumber>::const_iterator it = std::lower_bound(lookup.begin(), lookup.end(), name,
                [](const NamedNumber& e, const char* n) { return strcmp(e.name.c_str(), n) < 0; });
            if (it == lookup.end() || strcmp(it->name.c_str(), name) != 0)
                return false;
            // The output is written only on a match, so a caller's initial value such as -1
            // survives a miss.
            if (number != nullptr)
                *number = it->number;
            return true;
        }
        const char* Name(int number) const
        {
            // The unsigned cast turns a negative number into a very large one, so one comparison
            // rejects both ends of the range. An empty table rejects every number.
            return static_cast<unsigned>(number) < names.size() ? names[number].c_str() : kNonInit;
        }
        void Clear()
        {
            names.clear();
            lookup.clear();
            arraySizes.clear();
        }
    };

    bool s_Initialized = false;
    Table s_InstanceMatrices, s_Matrices, s_Vectors, s_TexEnvs;
    GLSLBuiltinRemap s_GLSLRemap[kGLSLBuiltinRemapCount];

    template<size_t N>
    void AddArrays(Table& table, const ArrayEntry (&arrays)[N])
    {
        // Makes the bare name an alias of element 0: korvi_LightPosition and korvi_LightPosition0
        // both give 8. Only that first number carries the array size; elements 9-15 keep 1.
        for (const ArrayEntry& a : arrays)
        {
            table.Add(a.name, a.number);
            table.arraySizes[a.number] = a.size;
        }
    }
}

void InitializeBuiltinShaderParamNames()
{
    // Repeated calls must not append to filled tables, as that would duplicate the names and give
    // them numbers past the real range.
    if (s_Initialized)
        return;
    s_Initialized = true;
    for (int i = 0; i < kShaderInstanceMatCount; i++)
    {
        s_InstanceMatrices.names.push_back(kInstanceMatrixNames[i]);
        s_InstanceMatrices.Add(kInstanceMatrixNames[i], i);
    }
    for (const Alias& a : kInstanceMatrixAliases)
        s_InstanceMatrices.Add(a.name, a.number);

    s_Vectors.Expand(kVectorRuns, sizeof(kVectorRuns) / sizeof(kVectorRuns[0]));
    // Legacy-style names for the first four lights map onto the start of each eight-element run.
    // For light 3, _spotDirection gives 16 + 3 = 19 and _attenuation 24 + 3 = 27.
    for (int light = 0; light < 4; light++)
    {
        const std::string prefix = "glstate_light" + std::to_string(light);
        s_Vectors.Add(prefix + "_diffuse", light);
        s_Vectors.Add(prefix + "_position", 8 + light);
        s_Vectors.Add(prefix + "_attenuation", 24 + light);
        s_Vectors.Add(prefix + "_spotDirection", 16 + light);
    }
    // Has to follow Expand, which creates the arraySizes elements that AddArrays writes by index.
    AddArrays(s_Vectors, kVectorArrays);

    s_Matrices.Expand(kMatrixRuns, sizeof(kMatrixRuns) / sizeof(kMatrixRuns[0]));
    for (const Alias& a : kMatrixAliases)
        s_Matrices.Add(a.name, a.number);
    AddArrays(s_Matrices, kMatrixArrays);

    s_TexEnvs.Expand(kTexEnvRuns, sizeof(kTexEnvRuns) / sizeof(kTexEnvRuns[0]));

    // Sorting comes after the last Add, because Find requires an ordered lookup. It leaves names
    // alone, so numbers do not change.
    for (Table* t : { &s_InstanceMatrices, &s_Vectors, &s_Matrices, &s_TexEnvs })
        t->Sort();

    // The remap keeps raw pointers into the strings held by the tables. It is filled once names
    // has stopped growing, since a reallocation could move those strings, and its engine names may
    // be used only until CleanupBuiltinShaderParamNames.
    s_GLSLRemap[0] = { "gl_ProjectionMatrix", GetBuiltinMatrixParamName(0) };
    s_GLSLRemap[1] = { "gl_ModelViewProjectionMatrix", GetShaderInstanceMatrixParamName(0) };
    s_GLSLRemap[2] = { "gl_ModelViewMatrixTranspose", GetShaderInstanceMatrixParamName(4) };
    s_GLSLRemap[3] = { "gl_ModelViewMatrixInverseTranspose", GetShaderInstanceMatrixParamName(5) };
    s_GLSLRemap[4] = { "gl_ModelViewMatrix", GetShaderInstanceMatrixParamName(1) };
}

void CleanupBuiltinShaderParamNames()
{
    for (Table* t : { &s_InstanceMatrices, &s_Vectors, &s_Matrices, &s_TexEnvs })
        t->Clear();
    // Clearing the flag lets a later initialisation build the tables again from empty.
    s_Initialized = false;
}

bool IsShaderInstanceMatrixParam(const char* name, int* number) { return s_InstanceMatrices.Find(name, number); }
bool IsVectorBuiltinParam(const char* name, int* number) { return s_Vectors.Find(name, number); }
bool IsMatrixBuiltinParam(const char* name, int* number) { return s_Matrices.Find(name, number); }
bool IsTexEnvBuiltinParam(const char* name, int* number) { return s_TexEnvs.Find(name, number); }

const char* GetShaderInstanceMatrixParamName(int number) { return s_InstanceMatrices.Name(number); }
const char* GetBuiltinMatrixParamName(int number) { return s_Matrices.Name(number); }
const char* GetBuiltinVectorParamName(int number) { return s_Vectors.Name(number); }
const char* GetBuiltinTexEnvParamName(int number) { return s_TexEnvs.Name(number); }

bool IsBuiltinArrayName(const char* name)
{
    // Reads the constant lists rather than the tables, so it works without initialisation. The
    // name must not be null, and an element name such as korvi_LightAtten0 does not match.
    for (const ArrayEntry& a : kVectorArrays)
        if (strcmp(a.name, name) == 0)
            return true;
    // Compares the single entry of kMatrixArrays; a second matrix array would need a loop here as
    // well.
    return strcmp(kMatrixArrays[0].name, name) == 0;
}

int GetBuiltinVectorParamArraySize(int number)
{
    // Gives 8 for number 0, 1 for number 1, which is an element inside the array, and 0 for a
    // number outside the table.
    return static_cast<unsigned>(number) < s_Vectors.arraySizes.size() ? s_Vectors.arraySizes[number] : 0;
}

int GetBuiltinMatrixParamArraySize(int number)
{
    return static_cast<unsigned>(number) < s_Matrices.arraySizes.size() ? s_Matrices.arraySizes[number] : 0;
}

int GetShaderChannelFromName(const std::string& name)
{
    static const char* const kChannelNames[] = { "VERTEX", "NORMAL", "COLOR", "TEXCOORD", "TEXCOORD1", "TEXCOORD2", "TEXCOORD3", "TANGENT" };
    std::string upper = name;
    // Only ASCII letters are folded, independent of the locale. The whole string must then match:
    // the first texture coordinate is TEXCOORD, and TEXCOORD0 is rejected.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (int i = 0; i < 8; i++)
        if (upper == kChannelNames[i])
            return i;
    return -1;
}

const GLSLBuiltinRemap* GetGLSLPropertyNameRemap()
{
    return s_GLSLRemap;
}

bool BuiltinShaderParamIndices::CheckMatrixParam(const char* name, int gpuIndex, int rowCount, int columnCount, int cbCode, bool vectorized)
{
    int number = -1;
    if (!IsShaderInstanceMatrixParam(name, &number))
        return false;
    // An alias resolves to the same slot as the main name, so if a program reports both, the later
    // call overwrites the earlier binding. Names outside the per-object table return above without
    // touching mat.
    BuiltinMatrixParamBinding& binding = mat[number];
    binding.gpuIndex = gpuIndex;
    binding.rows = rowCount;
    binding.cols = columnCount;
    binding.cbID = cbCode;
    binding.isVectorized = vectorized;
    return true;
}
