// A stored Material (shader reference, keywords, queue, tag texts and the
// saved property maps) read into a material object, then its runtime
// properties built against a fixed shader and a pass set up on the null
// device. The first byte picks the byte order (bit 0) and the reader (bit 1:
// the safe reader against the material's own tree; otherwise the streamed
// reader). Nothing may read or write outside the bytes, and no stored count
// may allocate beyond what the bytes can hold.
#include <cstddef>
#include <cstdint>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const char* kFixedShader =
        "Shader \"Fuzz/Material\" { Properties { _Color (\"C\", Color) = (1,1,1,1) _MainTex (\"T\", 2D) = \"white\" {} "
        "_Shininess (\"S\", Float) = 0.5 _Cull (\"Cull\", Float) = 2 } SubShader { Pass { Cull [_Cull] "
        "Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Shader* s_Shader = nullptr;
    if (s_Shader == nullptr)
    {
        FuzzStartEngineOnce(kFuzzRecordingNullDevice);
        ShaderPassContextInitialize();
        s_Shader = NewFuzzObject<Shader>();
        s_Shader->SetScript(core::string(kFixedShader));
    }
    if (size < 1)
        return 0;
    const bool swap = (data[0] & 1) != 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    Material* material = NewFuzzObject<Material>();
    FuzzReadObject(*material, bytes, FuzzObjectTree<Material>(), (data[0] & 2) != 0, swap);
    material->SetShaderReference(PPtr<Shader>(s_Shader));
    material->AwakeFromLoad(kDidLoadFromDisk);
    material->GetColor(Prismel::FastPropertyName("_Color"));
    material->GetTextureScaleAndOffset(Prismel::FastPropertyName("_MainTex"));
    material->SetPassSlow(0, *g_SharedPassContext, 0);
    material->ComputeCRC();
    DestroySingleObject(material);
    return 0;
}
