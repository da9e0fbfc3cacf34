#include "Tools/korvi-gamefolder/DemoParticles.h"
#include <string>
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // An instance ID no object has, standing for the shader written as a plain value.
    const int kDemoParticleShaderPlaceholderID = -3001850;

    std::string ParticleShaderText()
    {
        return std::string("Shader \"") + kDemoParticleShaderName + "\" { SubShader { Tags { \"Queue\"=\"Transparent\" } Pass { ZWrite Off Cull Off Blend One OneMinusSrcAlpha " +
               PassProgramsText(0) + " } } }\n";
    }

    // A spot that is full at the quad's centre and fades out to its inscribed circle.
    std::string ParticleProgram()
    {
        return VertexColorUVVertexStage() +
               "#ifdef FRAGMENT\n"
               "varying lowp vec4 xlv_COLOR;\n"
               "varying highp vec2 xlv_TEXCOORD0;\n"
               "void main() {\n"
               "  highp vec2 d = xlv_TEXCOORD0 - 0.5;\n"
               "  lowp float a = clamp(1.0 - 4.0 * dot(d, d), 0.0, 1.0) * xlv_COLOR.a;\n"
               "  gl_FragData[0] = vec4(xlv_COLOR.rgb * a, a);\n"
               "}\n"
               "#endif\n";
    }
}

DemoParticlesSharedAssets::DemoParticlesSharedAssets(SerializedFileWriter& shared, PreloadData& preload)
{
    AddShaderObject(shared, kDemoParticleShaderLocalID,
                    MakeShaderStoredForm(kDemoParticleShaderName, ParticleShaderText(), { MakeGLSLProgramRecord(ParticleProgram()) }));
    shared.MapReference(kDemoParticleShaderPlaceholderID, 0, kDemoParticleShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoParticleShaderPlaceholderID));
    m_Material = MakeDemoObject<Material>();
    m_Material->SetName("DemoParticle");
    m_Material->SetShaderReference(PPtr<Shader>(kDemoParticleShaderPlaceholderID));
    shared.AddObject(*m_Material, kDemoParticleMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));
}

DemoParticlesSharedAssets::~DemoParticlesSharedAssets()
{
    DestroySingleObject(m_Material);
}

void ConfigureDemoFountain(ParticleSystem& system)
{
    ParticleSystemReadOnlyState& readOnly = system.GetReadOnlyState();
    readOnly.looping = true;
    readOnly.playOnAwake = true;
    readOnly.prewarm = false;
    readOnly.lengthInSec = 5.0f;
    InitialModule& initial = system.GetInitialModule();
    initial.startLifetime.SetScalar(kDemoFountainLifetime);
    initial.startSpeed.SetScalar(kDemoFountainSpeed);
    initial.startSize.SetScalar(0.2f);
    initial.startColor = ColorRGBAf(kDemoFountainColor[0] / 255.0f, kDemoFountainColor[1] / 255.0f, kDemoFountainColor[2] / 255.0f, kDemoFountainColor[3] / 255.0f);
    ParticleSystemEmissionData& emission = system.GetEmissionModule().data;
    emission.type = ParticleSystemEmissionData::kEmissionTypeTime;
    emission.rate.SetScalar(kDemoFountainRate);
    emission.burstCount = 1;
    emission.burstTime[0] = 0.0f;
    emission.burstParticleCount[0] = emission.burstParticleCountMax[0] = uint16_t(kDemoFountainBurst);
}

DemoParticlesSceneObjects::DemoParticlesSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoParticlesSharedAssets& assets)
{
    GameObject& fountain = CreateGameObject(kDemoFountainName, "Transform", "ParticleSystem", "ParticleSystemRenderer", nullptr);
    m_GameObjects.push_back(&fountain);
    fountain.GetComponentTransform().SetLocalPosition(kDemoFountainPosition);
    // Upwards: the system emits along its +z axis.
    fountain.GetComponentTransform().SetLocalEulerAngles(Vector3f(-90.0f, 0.0f, 0.0f));
    ConfigureDemoFountain(*fountain.QueryComponent<ParticleSystem>());
    ParticleSystemRenderer& renderer = *fountain.QueryComponent<ParticleSystemRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(assets.GetMaterial()), 0);
    scene.MapReference(assets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoParticleMaterialLocalID);
    AddDemoObjectWithComponents(scene, fountain, kDemoFountainFirstLocalID);
}

DemoParticlesSceneObjects::~DemoParticlesSceneObjects()
{
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
}
