/*
 * Builds two old-style particle systems for the demo scene and the shader and material they share.
 * The shared-assets holder goes first: it writes the shader as a plain value, puts a material on
 * it and lists both for preloading. The scene holder then maps that material into the scene's
 * file, configures the two emitters and registers each object with its components under a fixed
 * run of local identifiers. The serialized file writers keep pointers to the objects until they
 * build, so both holders have to stay alive until then.
 */
#include "Tools/korvi-gamefolder/DemoLegacyParticles.h"
#include <string>
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticlesLegacy/EllipsoidParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // An instance ID no object has, standing for the shader written as a plain value.
    const int kDemoLegacyParticleShaderPlaceholderID = -3002990;

    // The texture's texel times the vertex colour, premultiplied.
    std::string LegacyParticleProgram()
    {
        // The two varyings must keep the names and types that the shared vertex stage writes, or
        // the GLSL program does not link.
        return VertexColorUVVertexStage() +
               "#ifdef FRAGMENT\n"
               "uniform sampler2D _MainTex;\n"
               "varying lowp vec4 xlv_COLOR;\n"
               "varying highp vec2 xlv_TEXCOORD0;\n"
               "void main() {\n"
               "  lowp vec4 c = texture2D(_MainTex, xlv_TEXCOORD0) * xlv_COLOR;\n"
               "  gl_FragData[0] = vec4(c.rgb * c.a, c.a);\n"
               "}\n"
               "#endif\n";
    }

    // Blends with One rather than SrcAlpha because the fragment stage has already multiplied by
    // alpha. With a white texel, the last ember colour (120, 40, 20, 60) has alpha 0.24, so it
    // adds about 0.11 red and keeps 0.76 of the background. Depth writes are off so that
    // overlapping billboards do not cut holes in one another.
    std::string LegacyParticleShaderText()
    {
        return std::string("Shader \"") + kDemoLegacyParticleShaderName +
               "\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" {} } SubShader { Tags { \"Queue\"=\"Transparent\" } "
               "Pass { ZWrite Off Cull Off Blend One OneMinusSrcAlpha " +
               PassProgramsText(0) + " } } }\n";
    }

    // The game object must already carry a ParticleRenderer, as the query result is dereferenced
    // unchecked. The slot count is set first so that slot 0 exists when it is filled. The cast
    // only satisfies PPtr's parameter; the material is not changed here.
    ParticleRenderer& UseMaterial(GameObject& go, const Material* material)
    {
        ParticleRenderer& renderer = *go.QueryComponent<ParticleRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(PPtr<Material>(const_cast<Material*>(material)), 0);
        return renderer;
    }
}

DemoLegacyParticlesSharedAssets::DemoLegacyParticlesSharedAssets(SerializedFileWriter& shared, PreloadData& preload, Texture2D* demoTexture)
{
    AddShaderObject(shared, kDemoLegacyParticleShaderLocalID,
                    MakeShaderStoredForm(kDemoLegacyParticleShaderName, LegacyParticleShaderText(), { MakeGLSLProgramRecord(LegacyParticleProgram()) }));
    // The shader has no object and so no instance ID of its own. This ties the placeholder to the
    // shader's identifier in this same file (index 0), which lets the material and the preload
    // list name it like any other object.
    shared.MapReference(kDemoLegacyParticleShaderPlaceholderID, 0, kDemoLegacyParticleShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoLegacyParticleShaderPlaceholderID));
    m_Material = MakeDemoObject<Material>();
    m_Material->SetName("DemoLegacyParticle");
    m_Material->SetShaderReference(PPtr<Shader>(kDemoLegacyParticleShaderPlaceholderID));
    // The key must equal the shader's property and sampler name. The texture is only referred to:
    // this class neither adds it to the file nor destroys it.
    m_Material->EditSavedProperties([demoTexture](KorviPropertySheet& saved) {
        saved.m_TexEnvs[Prismel::FastPropertyName("_MainTex")].m_Texture = PPtr<Texture>(demoTexture);
    });
    shared.AddObject(*m_Material, kDemoLegacyParticleMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));
}

DemoLegacyParticlesSharedAssets::~DemoLegacyParticlesSharedAssets()
{
    DestroySingleObject(m_Material);
}

DemoLegacyParticlesSceneObjects::DemoLegacyParticlesSceneObjects(SerializedFileWriter& scene, int sharedFileIndex,
                                                                 const DemoLegacyParticlesSharedAssets& assets, const FirstSceneScript& script)
{
    // The material lives in the shared assets file, so the scene's writer needs its own mapping
    // before a renderer that names it is written.
    scene.MapReference(assets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoLegacyParticleMaterialLocalID);

    GameObject& embers = CreateGameObject(kDemoEmbersName, "Transform", "EllipsoidParticleEmitter", "ParticleAnimator", "ParticleRenderer", nullptr);
    m_GameObjects.push_back(&embers);
    embers.GetComponentTransform().SetLocalPosition(kDemoEmbersPosition);
    EllipsoidParticleEmitter& emitter = *embers.QueryComponent<EllipsoidParticleEmitter>();
    emitter.m_Ellipsoid = Vector3f(0.25f, 0.05f, 0.25f);
    // Equal minimum and maximum give a steady rate. At 40 a second and lifetimes of 1 to 2 s, 1.5
    // s on average, about 60 embers are alive once the system has settled.
    emitter.SetMinEmission(kDemoEmbersRate);
    emitter.SetMaxEmission(kDemoEmbersRate);
    emitter.SetMinEnergy(kDemoEmbersMinEnergy);
    emitter.SetMaxEnergy(kDemoEmbersMaxEnergy);
    emitter.SetMinSize(0.18f);
    emitter.SetMaxSize(0.26f);
    emitter.rndVelocity = Vector3f(0.15f, 0.1f, 0.15f);
    emitter.localVelocity = Vector3f(0.0f, 0.35f, 0.0f);
    ParticleAnimator& animator = *embers.QueryComponent<ParticleAnimator>();
    // Colours over an ember's life, from first to last key: pale yellow through orange to dark
    // red, with alpha rising from 160 to 255 and falling to 60 so that embers fade out instead of
    // vanishing.
    const ColorRGBA32 keys[ParticleAnimator::kColorKeys] = {
        ColorRGBA32(255, 255, 200, 160), ColorRGBA32(255, 230, 120, 255), ColorRGBA32(255, 170, 60, 255),
        ColorRGBA32(230, 90, 30, 220), ColorRGBA32(120, 40, 20, 60)};
    for (int i = 0; i < ParticleAnimator::kColorKeys; ++i)
        animator.colorAnimation[i] = keys[i];
    animator.sizeGrow = 0.2f;
    animator.force = Vector3f(0.0f, 0.25f, 0.0f);
    animator.damping = 0.9f;
    ParticleRenderer& embersRenderer = UseMaterial(embers, assets.GetMaterial());
    // Two by two tiles make four frames over a life, so an ember that lives 1 s changes tile every
    // 0.25 s and one that lives 2 s every 0.5 s.
    embersRenderer.SetUVAnimationXTile(2);
    embersRenderer.SetUVAnimationYTile(2);
    // The game object and its four components take 2900 to 2904. Another component would take the
    // next number, and the run has to stay below 2910, where the hail begins.
    AddDemoObjectWithComponents(scene, embers, kDemoEmbersFirstLocalID);

    GameObject& hail = CreateGameObject(kDemoHailName, "Transform", "EllipsoidParticleEmitter", "ParticleAnimator", "WorldParticleCollider",
                                        "ParticleRenderer", nullptr);
    m_GameObjects.push_back(&hail);
    hail.GetComponentTransform().SetLocalPosition(kDemoHailPosition);
    EllipsoidParticleEmitter& hailEmitter = *hail.QueryComponent<EllipsoidParticleEmitter>();
    hailEmitter.m_Ellipsoid = Vector3f(0.4f, 0.05f, 0.4f);
    // Twenty a second, each living exactly 2 s, keeps about 40 particles alive unless the collider
    // removes some earlier.
    hailEmitter.SetMinEmission(20.0f);
    hailEmitter.SetMaxEmission(20.0f);
    hailEmitter.SetMinEnergy(2.0f);
    hailEmitter.SetMaxEnergy(2.0f);
    hailEmitter.SetMinSize(0.08f);
    hailEmitter.SetMaxSize(0.08f);
    hailEmitter.worldVelocity = Vector3f(0.0f, -1.0f, 0.0f);
    hailEmitter.rndVelocity = Vector3f(0.3f, 0.0f, 0.3f);
    ParticleAnimator& hailAnimator = *hail.QueryComponent<ParticleAnimator>();
    hailAnimator.force = Vector3f(0.0f, -9.81f, 0.0f);
    // Every key is opaque white, so the texture's own colours show unchanged for the whole life.
    for (int i = 0; i < ParticleAnimator::kColorKeys; ++i)
        hailAnimator.colorAnimation[i] = ColorRGBA32(255, 255, 255, 255);
    WorldParticleCollider& collider = *hail.QueryComponent<WorldParticleCollider>();
    collider.m_BounceFactor = kDemoHailBounce;
    collider.m_MinKillVelocity = 0.4f;
    // The probe script counts these messages; without them its hit count would stay at zero.
    collider.m_SendCollisionMessage = true;
    UseMaterial(hail, assets.GetMaterial());
    AddDemoObjectWithComponents(scene, hail, kDemoHailFirstLocalID);
    if (!script.assemblyName.empty())
    {
        // The script is written only when a game assembly is named. Its component is attached
        // after the hail got its run of identifiers and so takes one of its own; the writer reads
        // the game object only when it builds, so the late component is still part of it.
        m_ProbeScript = MakeDemoScript(kDemoLegacyParticleProbeScriptClass, script);
        scene.AddObject(*m_ProbeScript, kDemoLegacyParticleProbeScriptLocalID);
        scene.AddObject(AddDemoScriptComponent(hail, *m_ProbeScript), kDemoLegacyParticleProbeComponentLocalID);
    }
}

DemoLegacyParticlesSceneObjects::~DemoLegacyParticlesSceneObjects()
{
    // The game objects go before the script, because the hail's script component refers to it. The
    // script stays null when no assembly was named.
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    if (m_ProbeScript != nullptr)
        DestroySingleObject(m_ProbeScript);
}
