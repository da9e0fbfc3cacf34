/*
 * Builds the demo's particle systems as live engine objects and registers them with the serialized
 * file writers of the shared assets and the scene. The shared assets come first: both scene
 * holders read their materials' instance IDs and map those to local IDs in the shared file. Each
 * system gets common settings from one helper, then its own modules, and is then wired to a
 * material, mesh or partner object. Things without a live object here, the shaders and built-in
 * meshes, are referred to by placeholder instance IDs that a MapReference call ties to a file and
 * local ID. The holders' destructors destroy what their constructors created.
 */
#include "Tools/korvi-gamefolder/DemoParticles.h"
#include <string>
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemSort.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinPrimitiveMeshes.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // An instance ID no object has, standing for the shader written as a plain value.
    const int kDemoParticleShaderPlaceholderID = -3001850;
    // Stands for the built-in cube mesh. It is mapped in the scene file, to the built-in
    // resources, while the shader placeholders are mapped in the shared file. The four IDs must
    // stay distinct, or two references would share one target.
    const int kDemoChipsCubePlaceholderID = -3001851;
    const int kDemoChipsShaderPlaceholderID = -3001852;
    const int kDemoShellSpherePlaceholderID = -3001853;

    std::string ParticleShaderText(const char* name = kDemoParticleShaderName)
    {
        // The colour is blended with factor One, so a fragment program used here must output
        // colour already multiplied by its alpha. ZWrite Off keeps overlapping transparent
        // particles from hiding each other through the depth buffer.
        return std::string("Shader \"") + name + "\" { SubShader { Tags { \"Queue\"=\"Transparent\" } Pass { ZWrite Off Cull Off Blend One OneMinusSrcAlpha " +
               PassProgramsText(0) + " } } }\n";
    }

    // A spot that is full at the quad's centre and fades out to its inscribed circle.
    std::string ParticleProgram()
    {
        // With d measured from the quad's centre, alpha is 1 - 4|d|². At the centre it is 1, at d
        // = (0.25, 0) it is 0.75, and at the middle of an edge, d = (0.5, 0), it reaches 0. At a
        // corner the formula gives -1, which the clamp turns into 0. The colour is multiplied by
        // the final alpha because the pass blends premultiplied.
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

    // The vertex colour as it is, premultiplied.
    std::string FlatProgram()
    {
        // This fragment stage reads no texture coordinate, so a mesh without them still draws in
        // full colour.
        return VertexColorUVVertexStage() +
               "#ifdef FRAGMENT\n"
               "varying lowp vec4 xlv_COLOR;\n"
               "void main() { gl_FragData[0] = vec4(xlv_COLOR.rgb * xlv_COLOR.a, xlv_COLOR.a); }\n"
               "#endif\n";
    }
}

// Writes two shader and material pairs. A shader goes in as a stored form with no live object, so
// its placeholder has to be mapped before the material's shader reference and the preload entry
// can resolve to it. File index 0 in these mappings means the file being written. The materials
// are live objects and go by their own instance IDs.
DemoParticlesSharedAssets::DemoParticlesSharedAssets(SerializedFileWriter& shared, PreloadData& preload)
{
    AddShaderObject(shared, kDemoParticleShaderLocalID,
                    MakeShaderStoredForm(kDemoParticleShaderName, ParticleShaderText(), { MakeGLSLProgramRecord(ParticleProgram()) }));
    shared.MapReference(kDemoParticleShaderPlaceholderID, 0, kDemoParticleShaderLocalID);
    // Shader and material are both listed in the preload data, the shader ahead of the material
    // that refers to it.
    preload.m_Assets.push_back(PPtr<Object>(kDemoParticleShaderPlaceholderID));
    m_Material = MakeDemoObject<Material>();
    m_Material->SetName("DemoParticle");
    m_Material->SetShaderReference(PPtr<Shader>(kDemoParticleShaderPlaceholderID));
    shared.AddObject(*m_Material, kDemoParticleMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));

    // The second pair differs in name, fragment program and IDs, and shares the pass state through
    // ParticleShaderText. Its own placeholder keeps the two materials from resolving to the same
    // shader.
    AddShaderObject(shared, kDemoChipsShaderLocalID,
                    MakeShaderStoredForm(kDemoChipsShaderName, ParticleShaderText(kDemoChipsShaderName), { MakeGLSLProgramRecord(FlatProgram()) }));
    shared.MapReference(kDemoChipsShaderPlaceholderID, 0, kDemoChipsShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoChipsShaderPlaceholderID));
    m_ChipsMaterial = MakeDemoObject<Material>();
    m_ChipsMaterial->SetName("DemoParticleFlat");
    m_ChipsMaterial->SetShaderReference(PPtr<Shader>(kDemoChipsShaderPlaceholderID));
    shared.AddObject(*m_ChipsMaterial, kDemoChipsMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_ChipsMaterial->GetInstanceID()));
}

// Just the two materials are destroyed, since the shaders were written as plain values. The scene
// holders take instance IDs from these materials in their constructors, so this object must still
// be alive then.
DemoParticlesSharedAssets::~DemoParticlesSharedAssets()
{
    DestroySingleObject(m_Material);
    DestroySingleObject(m_ChipsMaterial);
}

namespace
{
    // What the demo's systems share: a looping 5 s cycle that plays on load,
    // without prewarm, emitting rate particles a second over time and one
    // burst at 0, each living lifetime seconds at speed, of one size and colour.
    struct DemoSystemSettings
    {
        // The callers fill this struct by position, so reordering the fields would silently swap
        // values of the same type, such as speed and size.
        float lifetime, speed, size, rate;
        int burst;
        // Four bytes in the order red, green, blue, alpha. The pointer is read at indices 0 to 3
        // without a length check, so it must point to at least four.
        const uint8_t* color;
    };

    // Sets only the values the systems have in common and leaves the optional modules alone.
    // Callers run it first and then override: ConfigureDemoSplash, for one, switches playOnAwake
    // off again, which would be lost if the order were reversed.
    void ConfigureDemoSystem(ParticleSystem& system, const DemoSystemSettings& settings)
    {
        ParticleSystemReadOnlyState& readOnly = system.GetReadOnlyState();
        readOnly.looping = true;
        readOnly.playOnAwake = true;
        readOnly.prewarm = false;
        readOnly.lengthInSec = 5.0f;
        InitialModule& initial = system.GetInitialModule();
        initial.startLifetime.SetScalar(settings.lifetime);
        initial.startSpeed.SetScalar(settings.speed);
        initial.startSize.SetScalar(settings.size);
        // Only the upper colour is set, and the gradient's state is left as it is.
        // ConfigureDemoSparks adds the lower colour and the state that picks between the two.
        initial.startColor.maxColor = ColorRGBA32(settings.color[0], settings.color[1], settings.color[2], settings.color[3]);
        ParticleSystemEmissionData& emission = system.GetEmissionModule().data;
        emission.type = ParticleSystemEmissionData::kEmissionTypeTime;
        emission.rate.SetScalar(settings.rate);
        // The count says how many entries of the burst arrays are in use. Raising it means filling
        // further entries of the time and both particle count arrays.
        emission.burstCount = 1;
        emission.burstTime[0] = 0.0f;
        // Equal minimum and maximum make the burst size fixed, which keeps the live count
        // predictable.
        emission.burstParticleCount[0] = emission.burstParticleCountMax[0] = settings.burst;
    }
}

void ConfigureDemoFountain(ParticleSystem& system)
{
    // Just before the first burst dies at 2 s the system holds about 20 + 40 x 2 = 100 particles,
    // and then about 80 until the cycle repeats the burst at 5 s. At speed 3 a particle climbs 3 x
    // 2 = 6 units in its life.
    ConfigureDemoSystem(system, {kDemoFountainLifetime, kDemoFountainSpeed, 0.2f, kDemoFountainRate, kDemoFountainBurst, kDemoFountainColor});
    // A straight column: no emitter shape.
    system.GetShapeModule().SetEnabled(false);
}

void ConfigureDemoChips(ParticleSystem& system)
{
    // At 4 a second and 3 s of life about 12 chips are alive, plus the 8 of a burst. They drift
    // just 0.3 x 3 = 0.9 units, so they stay close together.
    ConfigureDemoSystem(system, {3.0f, 0.3f, 0.3f, 4.0f, 8, kDemoChipsColor});
    system.GetShapeModule().SetEnabled(false);
}

void ConfigureDemoSparks(ParticleSystem& system)
{
    // The colour passed here becomes the upper end of the random range. About 20 x 1.5 = 30 sparks
    // are alive at a steady rate, and up to 60 while a burst lives.
    ConfigureDemoSystem(system, {kDemoSparksLifetime, 2.0f, 0.12f, kDemoSparksRate, kDemoSparksBurst, kDemoSparksColorMax});
    MinMaxGradient& color = system.GetInitialModule().startColor;
    color.minColor = ColorRGBA32(kDemoSparksColorMin[0], kDemoSparksColorMin[1], kDemoSparksColorMin[2], kDemoSparksColorMin[3]);
    // Without this state the lower colour would have no effect. The two ends differ only in green,
    // 96 against 224, so a spark starts somewhere between deep and light orange.
    color.minMaxState = kMMGRandomBetweenTwoColors;
    system.GetInitialModule().gravityModifier = 0.5f;
    ShapeModule& shape = system.GetShapeModule();
    shape.SetEnabled(true);
    shape.type = ShapeModule::kCone;
    shape.angle = 25.0f;
    shape.radius = 0.1f;
    // Over their lives the sparks turn from yellow to a fading red and shrink.
    ColorModule& colour = system.GetColorModule();
    colour.SetEnabled(true);
    // These keys multiply the start colour. Yellow leaves an orange spark unchanged at birth, and
    // the green is gone at 0.6 of its life, which is 0.9 s of 1.5 s. For a start green of 224,
    // halfway there at 0.3 it is 112. After the last key the colour stays red.
    const GradientNEW::ColorKey colourKeys[] = {GradientNEW::ColorKey(ColorRGBAf(1.0f, 1.0f, 0.0f, 1.0f), 0.0f),
                                                GradientNEW::ColorKey(ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f), 0.6f)};
    // Alpha has keys of its own and falls evenly over the whole life, so it is 0.4 when the colour
    // has become fully red.
    GradientNEW::AlphaKey alphaKeys[2];
    alphaKeys[0].m_Alpha = 1.0f;
    alphaKeys[0].m_Time = 0.0f;
    alphaKeys[1].m_Alpha = 0.0f;
    alphaKeys[1].m_Time = 1.0f;
    colour.gradient.maxGradient.SetKeys(colourKeys, 2, alphaKeys, 2);
    // The keys go into the upper gradient, and this state makes the module use it in place of a
    // plain colour.
    colour.gradient.minMaxState = kMMGGradient;
    SizeModule& size = system.GetSizeModule();
    size.SetEnabled(true);
    // Each key holds time, value, and incoming and outgoing slope. The slope equals the change in
    // value over the one unit of time, which makes the curve a straight line from 1 to 0.3. At
    // half life the factor is 0.65, so a spark of size 0.12 measures 0.078. If the end value
    // changes, the slopes must follow.
    const AnimationCurve::Keyframe shrink[2] = {AnimationCurve::Keyframe(0.0f, 1.0f, -kDemoSparksShrink, -kDemoSparksShrink),
                                                AnimationCurve::Keyframe(1.0f, 1.0f - kDemoSparksShrink, -kDemoSparksShrink, -kDemoSparksShrink)};
    size.curves.curve.GetMaxCurve().Assign(shrink, shrink + 2);
    size.curves.curve.SetState(kMMCCurve);
    // The scalar multiplies the curve, so 1 keeps the key values as the actual size factors.
    size.curves.curve.SetScalar(1.0f);
    ClampVelocityModule& limit = system.GetClampVelocityModule();
    limit.SetEnabled(true);
    // Sparks start at speed 2, below this limit of 3, so it takes hold only after gravity and wind
    // have sped them up.
    limit.magnitude.SetScalar(kDemoSparksSpeedLimit);
    limit.dampen = 0.5f;
    UVModule& sheet = system.GetUVModule();
    sheet.SetEnabled(true);
    sheet.tilesX = 2;
    sheet.tilesY = 2;
    // Lets wind zones act on the sparks. Without it the wind object placed in the scene would not
    // push them.
    system.GetExternalForcesModule().SetEnabled(true);
}

// Leaves the shape without its mesh. About 60 particles are alive at a steady rate, plus 40 from a
// burst, moving only 0.15 units from where they start.
void ConfigureDemoShell(ParticleSystem& system)
{
    ConfigureDemoSystem(system, {1.0f, 0.15f, 0.08f, 60.0f, 40, kDemoShellColor});
    ShapeModule& shape = system.GetShapeModule();
    shape.SetEnabled(true);
    shape.type = ShapeModule::kMesh;
    // Places particles anywhere on the mesh's triangles rather than only at its vertices, which
    // spreads them over the surface.
    shape.placementMode = ShapeModule::kTriangle;
}

void ConfigureDemoSpray(ParticleSystem& system)
{
    // Particles live long enough to come down, bounce and lose their life at
    // the ground: the splashes appear where they die.
    ConfigureDemoSystem(system, {4.0f, kDemoSpraySpeed, 0.08f, kDemoSprayRate, 10, kDemoSprayColor});
    // With world-space simulation, particles already in flight do not follow the game object when
    // it moves.
    system.GetReadOnlyState().moveWithTransform = false;
    system.GetInitialModule().gravityModifier = 1.0f;
    ShapeModule& shape = system.GetShapeModule();
    shape.SetEnabled(true);
    shape.type = ShapeModule::kCone;
    shape.angle = 20.0f;
    shape.radius = 0.05f;
    CollisionModule& collision = system.GetCollisionModule();
    collision.SetEnabled(true);
    collision.type = CollisionModule::kWorldCollision;
    collision.collisionMode = CollisionModule::kCollision3D;
    collision.m_Bounce.SetScalar(kDemoSprayBounce);
    // The loss is a share of the start lifetime: 0.2 of 4 s takes 0.8 s at a contact. Five
    // contacts would use up the whole life even without ageing.
    collision.m_EnergyLossOnCollision.SetScalar(kDemoSprayLifetimeLoss);
    // The hit logger on the ground counts these messages and would stay at zero without them.
    collision.collisionMessages = true;
    // The trigger and sub-emitter modules are only switched on here. Their targets are other scene
    // objects, so DemoParticleCollisionSceneObjects fills them in.
    system.GetTriggerModule().SetEnabled(true);
    system.GetSubModule().SetEnabled(true);
}

// With a rate of 0 the burst of 6 is the sole source of drops. Both read-only state changes have
// to follow the shared setup, which turns playOnAwake on.
void ConfigureDemoSplash(ParticleSystem& system)
{
    // Emits only when a spray particle dies: one burst of drops a command.
    ConfigureDemoSystem(system, {0.5f, 1.2f, 0.05f, 0.0f, 6, kDemoSplashColor});
    // Keeps the splash from firing once at its own position when the scene loads.
    system.GetReadOnlyState().playOnAwake = false;
    system.GetReadOnlyState().moveWithTransform = false;
    system.GetInitialModule().gravityModifier = 0.5f;
    ShapeModule& shape = system.GetShapeModule();
    shape.SetEnabled(true);
    shape.type = ShapeModule::kSphere;
    shape.radius = 0.02f;
}

// Creates the splash and the kill zone before the spray, because the spray's modules point at
// both. The ground belongs to the caller: it may gain a logger component here but is not put in
// the list of objects to destroy.
DemoParticleCollisionSceneObjects::DemoParticleCollisionSceneObjects(SerializedFileWriter& scene, int sharedFileIndex,
                                                                     const DemoParticlesSharedAssets& assets, GameObject& ground,
                                                                     const FirstSceneScript* script)
{
    // One mapping serves both renderers below, as they use the same material.
    scene.MapReference(assets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoParticleMaterialLocalID);
    GameObject& splash = CreateGameObject(kDemoSplashName, "Transform", "ParticleSystem", nullptr);
    m_GameObjects.push_back(&splash);
    ConfigureDemoSplash(*splash.QueryComponent<ParticleSystem>());
    // The material slot has to exist before SetMaterial can fill index 0.
    splash.QueryComponent<ParticleSystemRenderer>()->SetMaterialCount(1);
    splash.QueryComponent<ParticleSystemRenderer>()->SetMaterial(PPtr<Material>(assets.GetMaterial()), 0);

    GameObject& zone = CreateGameObject(kDemoSprayKillZoneName, "Transform", "SphereCollider", nullptr);
    m_GameObjects.push_back(&zone);
    zone.GetComponentTransform().SetLocalPosition(kDemoSprayKillZonePosition);
    SphereCollider& sphere = *zone.QueryComponent<SphereCollider>();
    sphere.SetRadius(kDemoSprayKillZoneRadius);
    sphere.SetIsTrigger(true);

    GameObject& spray = CreateGameObject(kDemoSprayName, "Transform", "ParticleSystem", nullptr);
    m_GameObjects.push_back(&spray);
    spray.GetComponentTransform().SetLocalPosition(kDemoSprayPosition);
    // Upwards: the system emits along its +z axis.
    spray.GetComponentTransform().SetLocalEulerAngles(Vector3f(-90.0f, 0.0f, 0.0f));
    ParticleSystem& system = *spray.QueryComponent<ParticleSystem>();
    ConfigureDemoSpray(system);
    // This link fires the splash when a spray particle dies, whether from age, from contacts or in
    // the kill zone.
    system.GetSubModule().subEmitterDeath = splash.QueryComponent<ParticleSystem>();
    system.GetTriggerModule().collisionShapes[0] = &sphere;
    spray.QueryComponent<ParticleSystemRenderer>()->SetMaterialCount(1);
    spray.QueryComponent<ParticleSystemRenderer>()->SetMaterial(PPtr<Material>(assets.GetMaterial()), 0);

    // The local ID is the first of a run: the game object takes it and its components the
    // following ones. The starts lie 10 apart, which leaves room for more components.
    AddDemoObjectWithComponents(scene, spray, kDemoSprayFirstLocalID);
    AddDemoObjectWithComponents(scene, splash, kDemoSplashFirstLocalID);
    AddDemoObjectWithComponents(scene, zone, kDemoSprayKillZoneFirstLocalID);
    // With no script, or an empty assembly name, no logger is written and m_LoggerScript stays
    // null, which the destructor checks.
    if (script != nullptr && !script->assemblyName.empty())
    {
        m_LoggerScript = MakeDemoScript(kDemoParticleHitLoggerScriptClass, *script);
        scene.AddObject(*m_LoggerScript, kDemoParticleHitLoggerScriptLocalID);
        scene.AddObject(AddDemoScriptComponent(ground, *m_LoggerScript), kDemoParticleHitLoggerComponentLocalID);
    }
}

// The ground is absent from the list, so it survives this destructor.
DemoParticleCollisionSceneObjects::~DemoParticleCollisionSceneObjects()
{
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    if (m_LoggerScript != nullptr)
        DestroySingleObject(m_LoggerScript);
}

// Each object goes through the same steps: create, record for destruction, place, configure,
// assign material, add to the scene. Script assets and components follow separately when an
// assembly is given.
DemoParticlesSceneObjects::DemoParticlesSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoParticlesSharedAssets& assets,
                                                     const FirstSceneScript* script)
{
    GameObject& fountain = CreateGameObject(kDemoFountainName, "Transform", "ParticleSystem", nullptr);
    m_GameObjects.push_back(&fountain);
    fountain.GetComponentTransform().SetLocalPosition(kDemoFountainPosition);
    // Upwards: the system emits along its +z axis.
    fountain.GetComponentTransform().SetLocalEulerAngles(Vector3f(-90.0f, 0.0f, 0.0f));
    ConfigureDemoFountain(*fountain.QueryComponent<ParticleSystem>());
    ParticleSystemRenderer& renderer = *fountain.QueryComponent<ParticleSystemRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(assets.GetMaterial()), 0);
    // This mapping also covers the sparks and the shell, which use the same material. The chips'
    // material gets its own below.
    scene.MapReference(assets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoParticleMaterialLocalID);
    AddDemoObjectWithComponents(scene, fountain, kDemoFountainFirstLocalID);
    if (script != nullptr && !script->assemblyName.empty())
    {
        m_FountainScript = MakeDemoScript(kDemoFountainScriptClass, *script);
        scene.AddObject(*m_FountainScript, kDemoFountainScriptLocalID);
        // The component is attached after the fountain was added, so it takes this fixed ID
        // instead of the next one in the fountain's run. The script asset is written first because
        // the component refers to it.
        scene.AddObject(AddDemoScriptComponent(fountain, *m_FountainScript), kDemoFountainScriptComponentLocalID);
    }

    GameObject& chips = CreateGameObject(kDemoChipsName, "Transform", "ParticleSystem", nullptr);
    m_GameObjects.push_back(&chips);
    chips.GetComponentTransform().SetLocalPosition(kDemoChipsPosition);
    chips.GetComponentTransform().SetLocalEulerAngles(Vector3f(-90.0f, 0.0f, 0.0f));
    ConfigureDemoChips(*chips.QueryComponent<ParticleSystem>());
    ParticleSystemRenderer& chipsRenderer = *chips.QueryComponent<ParticleSystemRenderer>();
    chipsRenderer.GetDataForEdit().renderMode = kParticleRenderMesh;
    chipsRenderer.GetDataForEdit().sortMode = kParticleSortByDistance;
    // The cube is not loaded here. The renderer stores the placeholder, and the mapping below
    // turns it into a reference to the built-in resources file.
    chipsRenderer.SetMesh(0, PPtr<Mesh>(kDemoChipsCubePlaceholderID));
    chipsRenderer.SetMaterialCount(1);
    chipsRenderer.SetMaterial(PPtr<Material>(assets.GetChipsMaterial()), 0);
    scene.MapReference(assets.GetChipsMaterial()->GetInstanceID(), sharedFileIndex, kDemoChipsMaterialLocalID);
    scene.MapReference(kDemoChipsCubePlaceholderID, scene.AddExternal(kDefaultResourcesPath), kBuiltinCubeMeshFileID);
    AddDemoObjectWithComponents(scene, chips, kDemoChipsFirstLocalID);

    GameObject& sparks = CreateGameObject(kDemoSparksName, "Transform", "ParticleSystem", nullptr);
    m_GameObjects.push_back(&sparks);
    sparks.GetComponentTransform().SetLocalPosition(kDemoSparksPosition);
    sparks.GetComponentTransform().SetLocalEulerAngles(Vector3f(-90.0f, 0.0f, 0.0f));
    ConfigureDemoSparks(*sparks.QueryComponent<ParticleSystem>());
    ParticleSystemRenderer& sparksRenderer = *sparks.QueryComponent<ParticleSystemRenderer>();
    sparksRenderer.SetMaterialCount(1);
    sparksRenderer.SetMaterial(PPtr<Material>(assets.GetMaterial()), 0);
    AddDemoObjectWithComponents(scene, sparks, kDemoSparksFirstLocalID);
    // The probe's IDs, 2024 and 2025, directly follow the sparks' run of 2020 to 2023. Another
    // component on the sparks would collide with them.
    if (script != nullptr && !script->assemblyName.empty())
    {
        m_ProbeScript = MakeDemoScript(kDemoParticleProbeScriptClass, *script);
        scene.AddObject(*m_ProbeScript, kDemoParticleProbeScriptLocalID);
        scene.AddObject(AddDemoScriptComponent(sparks, *m_ProbeScript), kDemoParticleProbeComponentLocalID);
    }

    // The wind that pushes the sparks along +x: its forward axis turned there.
    GameObject& wind = CreateGameObject(kDemoSparksWindName, "Transform", "WindZone", nullptr);
    m_GameObjects.push_back(&wind);
    wind.GetComponentTransform().SetLocalPosition(kDemoSparksPosition);
    wind.GetComponentTransform().SetLocalEulerAngles(Vector3f(0.0f, 90.0f, 0.0f));
    WindZone& zone = *wind.QueryComponent<WindZone>();
    zone.SetWindMain(kDemoWindStrength);
    // Without a pulse the push does not swell and fade, so the sparks' drift to the right stays
    // steady.
    zone.SetWindPulseMagnitude(0.0f);
    AddDemoObjectWithComponents(scene, wind, kDemoSparksWindFirstLocalID);

    GameObject& shell = CreateGameObject(kDemoShellName, "Transform", "ParticleSystem", nullptr);
    m_GameObjects.push_back(&shell);
    shell.GetComponentTransform().SetLocalPosition(kDemoShellPosition);
    ParticleSystem& shellSystem = *shell.QueryComponent<ParticleSystem>();
    ConfigureDemoShell(shellSystem);
    // Fills in the mesh that ConfigureDemoShell leaves open, again through a placeholder that the
    // next line maps.
    shellSystem.GetShapeModule().m_Mesh = PPtr<Mesh>(kDemoShellSpherePlaceholderID);
    scene.MapReference(kDemoShellSpherePlaceholderID, scene.AddExternal(kDefaultResourcesPath), kBuiltinSphereMeshFileID);
    ParticleSystemRenderer& shellRenderer = *shell.QueryComponent<ParticleSystemRenderer>();
    shellRenderer.SetMaterialCount(1);
    shellRenderer.SetMaterial(PPtr<Material>(assets.GetMaterial()), 0);
    AddDemoObjectWithComponents(scene, shell, kDemoShellFirstLocalID);
}

// The game objects go first, taking along the components that refer to the scripts, and the script
// assets follow. Either script is null when no assembly was given.
DemoParticlesSceneObjects::~DemoParticlesSceneObjects()
{
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    if (m_ProbeScript != nullptr)
        DestroySingleObject(m_ProbeScript);
    if (m_FountainScript != nullptr)
        DestroySingleObject(m_FountainScript);
}
