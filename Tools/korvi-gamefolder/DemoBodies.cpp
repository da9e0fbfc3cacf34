/*
 * Fills the first scene with physics bodies and the shared assets with the textured material of
 * the ground they fall on. Objects that exist only in other files are referred to through
 * placeholder instance IDs, which the writers map to a file index and a local identifier. Most
 * bodies are created, placed, given all their components and then stored as one block of
 * consecutive identifiers; the ball, the drifter and the probe scripts use single fixed
 * identifiers instead. The ground's holder comes first, because the scene's holder borrows its
 * material, and both have to live until the writers have built.
 */
#include "Tools/korvi-gamefolder/DemoBodies.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CharacterController.h"
#include "Runtime/Dynamics/ConstantForce.h"
#include "Runtime/Dynamics/MeshCollider.h"
#include "Runtime/Dynamics/PhysicMaterial.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/CreatePrimitive.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"
#include "Tools/korvi-gamefolder/BuiltinPrimitiveMeshes.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoMaterials.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"
#include "Tools/korvi-gamefolder/MakeDemoObject.h"

namespace
{
    // Instance IDs no object has, standing for the built-in meshes and the
    // shared assets' material while the scene is written.
    const int kBuiltinPlacePlaceholderID = -3000020;
    const int kBuiltinCubePlaceholderID = -3000021;
    // The cubes' material is known here only by its place in the shared assets, with no object to
    // take an instance ID from.
    const int kDemoMaterialPlaceholderID = -3000022;
    const int kDemoGroundShaderPlaceholderID = -3000023;
    // Both stages share one text, told apart by the VERTEX and FRAGMENT defines. The varying must
    // have the same name and type in both, or the program fails to link. Precisions are spelled
    // out because GLSL ES gives fragment floats no default.
    std::string TexturedProgram()
    {
        return "#ifdef VERTEX\n"
               "attribute vec4 _glesVertex;\n"
               "attribute vec4 _glesMultiTexCoord0;\n"
               "uniform highp mat4 glstate_matrix_mvp;\n"
               "varying highp vec2 xlv_TEXCOORD0;\n"
               "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; xlv_TEXCOORD0 = _glesMultiTexCoord0.xy; }\n"
               "#endif\n"
               "#ifdef FRAGMENT\n"
               "uniform sampler2D _MainTex;\n"
               "uniform lowp vec4 _Color;\n"
               "varying highp vec2 xlv_TEXCOORD0;\n"
               "void main() { gl_FragData[0] = texture2D(_MainTex, xlv_TEXCOORD0) * _Color; }\n"
               "#endif\n";
    }

    // The property names have to match the uniforms of TexturedProgram, or the material's values
    // would not reach them. The text has one pass, and the constructor below supplies one program
    // record for it.
    std::string TexturedShaderText()
    {
        return std::string("Shader \"") + kDemoGroundShaderName +
            "\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" {} _Color (\"Color\", Color) = (1,1,1,1) } SubShader { Pass { Cull Off " +
            PassProgramsText(0) + " } } }\n";
    }

    // The combine modes' stored value for "the larger of the two".
    const int kCombineMaximum = 3;

    // A primitive drawn with the demo material on the built-in mesh.
    GameObject& MakePrimitive(const char* name, int type, int meshPlaceholder, const Vector3f& position)
    {
        GameObject& gameObject = *CreatePrimitive(name, type);
        gameObject.GetComponentTransform().SetLocalPosition(position);
        // The mesh is replaced by a placeholder so that the scene stores a reference to the
        // built-in one. Each component is looked up first, so a primitive without a mesh collider,
        // for example, simply skips that step.
        if (MeshFilter* filter = gameObject.QueryComponent<MeshFilter>())
            filter->SetSharedMesh(PPtr<Mesh>(meshPlaceholder));
        if (MeshCollider* collider = gameObject.QueryComponent<MeshCollider>())
            collider->SetSharedMesh(PPtr<Mesh>(meshPlaceholder));
        if (MeshRenderer* renderer = gameObject.QueryComponent<MeshRenderer>())
        {
            // Slot 0 has to exist before a material is put into it.
            renderer->SetMaterialCount(1);
            renderer->SetMaterial(PPtr<Material>(kDemoMaterialPlaceholderID), 0);
        }
        return gameObject;
    }
}

DemoGroundSharedAssets::DemoGroundSharedAssets(SerializedFileWriter& shared, PreloadData& preload)
    : m_Material(static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)))
{
    AddShaderObject(shared, kDemoGroundShaderLocalID,
                    MakeShaderStoredForm(kDemoGroundShaderName, TexturedShaderText(), { MakeGLSLProgramRecord(TexturedProgram()) }));
    // Index 0 means the file being written: the shader sits in the same shared assets as the
    // material. Other indices in this code come from the list of external files.
    shared.MapReference(kDemoGroundShaderPlaceholderID, 0, kDemoGroundShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kDemoGroundShaderPlaceholderID));
    m_Material->SetName(kDemoGroundMaterialName);
    m_Material->SetShaderReference(PPtr<Shader>(kDemoGroundShaderPlaceholderID));
    // White leaves the texture unchanged, as the fragment stage multiplies the two: a texel of 0.5
    // stays 0.5 * 1 = 0.5.
    m_Material->EditSavedProperties([](KorviPropertySheet& saved) { saved.m_Colors[Prismel::FastPropertyName("_Color")] = ColorRGBAf(1, 1, 1, 1); });
    shared.AddObject(*m_Material, kDemoGroundMaterialLocalID);
    preload.m_Assets.push_back(PPtr<Object>(m_Material->GetInstanceID()));
}

DemoGroundSharedAssets::~DemoGroundSharedAssets()
{
    DestroySingleObject(m_Material);
}

// Creates the script and records it for the destructor. It does not store it: each caller still
// adds it to the scene under its own identifier.
MonoScript* DemoBodiesSceneObjects::MakeScript(const char* className, const FirstSceneScript& script)
{
    MonoScript* asset = MakeDemoScript(className, script);
    m_Assets.push_back(asset);
    return asset;
}

DemoBodiesSceneObjects::DemoBodiesSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoGroundSharedAssets& groundAssets,
                                               GameObject& probeHolder, const FirstSceneScript& script)
{
    // The returned index names the built-in resources file in this scene, and both mesh
    // placeholders are resolved through it.
    const int resources = scene.AddExternal(kDefaultResourcesPath);
    scene.MapReference(kBuiltinPlacePlaceholderID, resources, kBuiltinPlaneMeshFileID);
    scene.MapReference(kBuiltinCubePlaceholderID, resources, kBuiltinCubeMeshFileID);
    scene.MapReference(kDemoMaterialPlaceholderID, sharedFileIndex, kDemoMaterialLocalID);

    // The ball: stored at its fixed identifiers since it came first.
    GameObject& ballObject = CreateGameObject(kDemoBallName, "Transform", "Rigidbody", "SphereCollider", nullptr);
    m_GameObjects.push_back(&ballObject);
    ballObject.GetComponentTransform().SetLocalPosition(kDemoBallPosition);
    Rigidbody& ball = *ballObject.QueryComponent<Rigidbody>();
    ball.SetInterpolation(kInterpolate);
    PhysicMaterial* bouncy = static_cast<PhysicMaterial*>(Object::Produce(PhysicMaterial::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Assets.push_back(bouncy);
    bouncy->SetName("Bouncy");
    bouncy->SetBounciness(kDemoBallBounciness);
    // With the maximum, the ball keeps its own 0.6 against a surface of bounciness 0, where an
    // average would halve it to 0.3.
    bouncy->SetBounceCombine(kCombineMaximum);
    SphereCollider& ballCollider = *ballObject.QueryComponent<SphereCollider>();
    ballCollider.SetMaterial(PPtr<PhysicMaterial>(bouncy));
    // The ball's identifiers are not consecutive (70 to 72, then 200 and 201), so its parts are
    // added one by one and not as a block.
    scene.AddObject(ballObject, kDemoBallGameObjectLocalID);
    scene.AddObject(ballObject.GetComponentTransform(), kDemoBallTransformLocalID);
    scene.AddObject(ball, kDemoBallRigidbodyLocalID);
    scene.AddObject(ballCollider, kDemoBallColliderLocalID);
    scene.AddObject(*bouncy, kDemoBallMaterialLocalID);

    // The drifter: its collider puts it into the simulation; it moves below the ground.
    GameObject& drifterObject = CreateGameObject(kDemoDrifterName, "Transform", "Rigidbody", "ConstantForce", "BoxCollider", nullptr);
    m_GameObjects.push_back(&drifterObject);
    drifterObject.GetComponentTransform().SetLocalPosition(kDemoDrifterPosition);
    Rigidbody& drifter = *drifterObject.QueryComponent<Rigidbody>();
    // Without gravity the constant force along +x is the only push, so the body keeps its height
    // of -1.5 - 1.5 = -3, below the ground.
    drifter.SetUseGravity(false);
    ConstantForce& force = *drifterObject.QueryComponent<ConstantForce>();
    force.m_Force = kDemoDrifterForce;
    scene.AddObject(drifterObject, kDemoDrifterGameObjectLocalID);
    scene.AddObject(drifterObject.GetComponentTransform(), kDemoDrifterTransformLocalID);
    scene.AddObject(drifter, kDemoDrifterRigidbodyLocalID);
    scene.AddObject(force, kDemoDrifterConstantForceLocalID);
    scene.AddObject(*drifterObject.QueryComponent<BoxCollider>(), kDemoDrifterColliderLocalID);

    // This material is a live object, so its real instance ID is mapped and no placeholder is
    // needed.
    scene.MapReference(groundAssets.GetMaterial()->GetInstanceID(), sharedFileIndex, kDemoGroundMaterialLocalID);
    GameObject& ground = MakePrimitive(kDemoGroundName, kPrimitivePlane, kBuiltinPlacePlaceholderID, kDemoGroundPosition);
    m_GameObjects.push_back(&ground);
    m_Ground = &ground;
    // MakePrimitive has just put the cubes' material into slot 0; this has to follow it to replace
    // that one.
    ground.QueryComponent<MeshRenderer>()->SetMaterial(PPtr<Material>(groundAssets.GetMaterial()), 0);
    if (!script.assemblyName.empty())
    {
        MonoScript& shapeScript = *MakeScript(kDemoShapeBuilderScriptClass, script);
        scene.AddObject(shapeScript, kDemoShapeBuilderScriptLocalID);
        // The script is attached before the ground is stored, so that its component gets an
        // identifier in the ground's block. Attached later, it would need one of its own, as the
        // loggers at the end do. The block runs from 210 to 219, which leaves room for nine
        // components before the trigger zone's at 220.
        AddDemoScriptComponent(ground, shapeScript);
    }
    AddDemoObjectWithComponents(scene, ground, kDemoGroundFirstLocalID);

    GameObject& zone = CreateGameObject(kDemoTriggerZoneName, "Transform", "BoxCollider", nullptr);
    m_GameObjects.push_back(&zone);
    // The box is centred at -1.5 + 1.25 = -0.25 and 0.5 high, so it spans y from -0.5 to 0. The
    // ball starts above it at y = 1 with the same x and z, and being a trigger the box lets it
    // fall through.
    zone.GetComponentTransform().SetLocalPosition(kDemoTriggerZonePosition);
    BoxCollider& zoneBox = *zone.QueryComponent<BoxCollider>();
    zoneBox.SetSize(kDemoTriggerZoneSize);
    zoneBox.SetIsTrigger(true);
    AddDemoObjectWithComponents(scene, zone, kDemoTriggerZoneFirstLocalID);

    std::vector<GameObject*> cubes;
    for (int i = 0; i < 3; i++)
    {
        GameObject& cube = MakePrimitive(kDemoFallingCubeNames[i], kPrimitiveCube, kBuiltinCubePlaceholderID, kDemoFallingCubePositions[i]);
        m_GameObjects.push_back(&cube);
        AddComponent(cube, "Rigidbody");
        // The blocks start at 230, 240 and 250, and the walker's follows at 260, so a fourth cube
        // would need other identifiers. The Rigidbody is added first to be counted in the block.
        AddDemoObjectWithComponents(scene, cube, kDemoFallingCubesFirstLocalID + i * kDemoBodyBlockSize);
        cubes.push_back(&cube);
    }

    // The walker's course: the step and the wall as plain boxes.
    GameObject& step = CreateGameObject("Step", "Transform", "BoxCollider", nullptr);
    m_GameObjects.push_back(&step);
    // The step's top lies at -1.375 + 0.125 = -1.25, a quarter unit above the ground, and it spans
    // x from -2 to 0. The walker starts at x = -4 on the same z, so it meets the step first and
    // then the wall's face at 2.25.
    step.GetComponentTransform().SetLocalPosition(kDemoStepPosition);
    step.QueryComponent<BoxCollider>()->SetSize(kDemoStepSize);
    AddDemoObjectWithComponents(scene, step, kDemoStepFirstLocalID);
    GameObject& wall = CreateGameObject("Wall", "Transform", "BoxCollider", nullptr);
    m_GameObjects.push_back(&wall);
    wall.GetComponentTransform().SetLocalPosition(kDemoWallPosition);
    wall.QueryComponent<BoxCollider>()->SetSize(kDemoWallSize);
    AddDemoObjectWithComponents(scene, wall, kDemoWallFirstLocalID);
    GameObject& walker = CreateGameObject(kDemoWalkerName, "Transform", "CharacterController", nullptr);
    m_GameObjects.push_back(&walker);
    walker.GetComponentTransform().SetLocalPosition(kDemoWalkerPosition);
    const int kIgnoreRaycastLayer = 2;
    walker.SetLayer(kIgnoreRaycastLayer);
    CharacterController& controller = *walker.QueryComponent<CharacterController>();
    controller.Reset();
    if (!script.assemblyName.empty())
    {
        MonoScript& walkerScript = *MakeScript(kDemoWalkerScriptClass, script);
        scene.AddObject(walkerScript, kDemoWalkerScriptLocalID);
        AddDemoScriptComponent(walker, walkerScript);
    }
    AddDemoObjectWithComponents(scene, walker, kDemoWalkerFirstLocalID);

    if (script.assemblyName.empty())
        return;
    // The probe holder belongs to the caller, so only the scripts and their new components are
    // stored here, each under a fixed identifier.
    MonoScript& probeScript = *MakeScript(kDemoBodyProbeScriptClass, script);
    scene.AddObject(probeScript, kDemoBodyProbeScriptLocalID);
    scene.AddObject(AddDemoScriptComponent(probeHolder, probeScript), kDemoBodyProbeComponentLocalID);
    MonoScript& rayProbeScript = *MakeScript(kDemoRayProbeScriptClass, script);
    scene.AddObject(rayProbeScript, kDemoRayProbeScriptLocalID);
    scene.AddObject(AddDemoScriptComponent(probeHolder, rayProbeScript), kDemoRayProbeComponentLocalID);
    MonoScript& moduleProbeScript = *MakeScript(kDemoModuleProbeScriptClass, script);
    scene.AddObject(moduleProbeScript, kDemoModuleProbeScriptLocalID);
    scene.AddObject(AddDemoScriptComponent(probeHolder, moduleProbeScript), kDemoModuleProbeComponentLocalID);
    // One script asset serves two components, on the ball and on the first cube, so it is stored
    // once. Both objects are already with the writer, hence the separate identifiers 204 and 205.
    MonoScript& loggerScript = *MakeScript(kDemoCollisionLoggerScriptClass, script);
    scene.AddObject(loggerScript, kDemoCollisionLoggerScriptLocalID);
    scene.AddObject(AddDemoScriptComponent(ballObject, loggerScript), kDemoBallLoggerComponentLocalID);
    scene.AddObject(AddDemoScriptComponent(*cubes[0], loggerScript), kDemoCubeLoggerComponentLocalID);
}

DemoBodiesSceneObjects::~DemoBodiesSceneObjects()
{
    // Game objects go first, since their components still refer to the scripts and the bouncy
    // material in m_Assets.
    for (GameObject* gameObject : m_GameObjects)
        DestroyObjectHighLevel(gameObject, true);
    for (Object* asset : m_Assets)
        DestroySingleObject(asset);
}
