/*
 * Builds the demo's quad as a live game object and queues it in the scene writer, while its mesh
 * and material are only references into other files. The constructor places the object, maps one
 * placeholder ID to each of those two targets, then passes the same IDs on with the object; the
 * destructor destroys what the constructor created.
 */
#include "Tools/korvi-gamefolder/DemoQuad.h"
#include <cmath>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoMaterials.h"

namespace
{
    // Instance IDs no object has, standing for the built-in quad mesh and
    // the shared assets' material while the scene is written.
    const int kBuiltinQuadPlaceholderID = -3000010;
    const int kDemoMaterialPlaceholderID = -3000012;
}

Quaternionf GetDemoQuadRotation()
{
    // EulerToQuaternion is given radians, so the degrees are scaled first: 160 becomes about 2.79
    // and 25 about 0.44.
    const float toRadians = static_cast<float>(M_PI) / 180.0f;
    return EulerToQuaternion(kDemoQuadEulerDegrees * toRadians);
}

DemoQuadSceneObjects::DemoQuadSceneObjects(SerializedFileWriter& scene, int sharedFileIndex)
    : m_Quad(&CreateGameObject(kDemoQuadName, "Transform", "MeshFilter", "MeshRenderer", nullptr))
{
    Transform& transform = m_Quad->GetComponentTransform();
    transform.SetLocalPosition(kDemoQuadPosition);
    transform.SetLocalRotation(GetDemoQuadRotation());
    const int resources = scene.AddExternal(kDefaultResourcesPath);
    scene.MapReference(kBuiltinQuadPlaceholderID, resources, kBuiltinQuadMeshFileID);
    scene.MapReference(kDemoMaterialPlaceholderID, sharedFileIndex, kDemoMaterialLocalID);
    // Only the first identifier, 14, is passed to the call below, so the Transform, MeshFilter and
    // MeshRenderer have to sit at 15, 16 and 17 for the enum to match what is written.
    static_assert(kDemoQuadTransformLocalID == kDemoQuadGameObjectLocalID + 1 && kDemoQuadMeshFilterLocalID == kDemoQuadGameObjectLocalID + 2 &&
                      kDemoQuadMeshRendererLocalID == kDemoQuadGameObjectLocalID + 3,
                  "the quad's objects follow each other");
    AddMeshGameObjectToScene(scene, *m_Quad, kBuiltinQuadPlaceholderID, kDemoMaterialPlaceholderID, kDemoQuadGameObjectLocalID);
}

DemoQuadSceneObjects::~DemoQuadSceneObjects()
{
    DestroyObjectHighLevel(m_Quad, true);
}
