/*
 * Hands the mesh reference stored in a component to the renderer and the legacy particle emitter
 * on the same game object. Loading and the component-added message both lead to
 * AssignMeshToRenderer, which compares before it sets the renderer, while SetSharedMesh stores a
 * new reference and passes it on without comparing. GetInstantiatedMesh swaps the reference for an
 * owned copy through that same setter, so the renderer follows.
 */
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitterMesh.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    enum { kMeshFilterMeshMetaFlags = 0x800 };

    // The renderer of exactly class MeshRenderer; derived renderers take
    // their meshes elsewhere.
    MeshRenderer* QueryMeshRenderer(const GameObject& gameObject)
    {
        return static_cast<MeshRenderer*>(gameObject.QueryComponentExactTypeImplementation(MeshRenderer::GetClassIDStatic()));
    }
}

template<class TransferFunction>
void MeshFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The string is the name in stored data; renaming it needs a name conversion like the one
    // registered below.
    transfer.Transfer(m_Mesh, "m_Mesh", kMeshFilterMeshMetaFlags);
}

IMPLEMENT_OBJECT_SERIALIZE(MeshFilter)

void MeshFilter::InitializeClass()
{
    // Files from before the rename call the mesh "m_LodMesh".
    RegisterAllowNameConversion(GetClassStringStatic(), "m_LodMesh", "m_Mesh");
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidAddComponent, &MeshFilter::OnDidAddMesh, 0);
}

void MeshFilter::OnDidAddMesh(void* receiver, int, MessageData&)
{
    static_cast<MeshFilter*>(receiver)->AssignMeshToRenderer();
}

void MeshFilter::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    AssignMeshToRenderer();
}

void MeshFilter::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
    if (GameObject* gameObject = GetGameObjectPtr())
    {
        if (MeshRenderer* renderer = QueryMeshRenderer(*gameObject))
            renderer->SetSharedMesh(m_Mesh);
        AssignMeshToMeshParticleEmitter(*gameObject, m_Mesh);
    }
}

void MeshFilter::SetInstantiatedMesh(Mesh* mesh)
{
    // Null becomes instance ID 0, so passing null clears the reference.
    SetSharedMesh(PPtr<Mesh>(mesh != nullptr ? mesh->GetInstanceID() : 0));
}

Mesh* MeshFilter::GetInstantiatedMesh()
{
    Mesh* shared = dynamic_pptr_cast<Mesh*>(m_Mesh);
    Mesh* instance = Mesh::GetInstantiatedMesh(shared, *this);
    // Once the filter owns its mesh the same pointer comes back, and the renderer is not set
    // again.
    if (instance != shared)
        SetInstantiatedMesh(instance);
    return instance;
}

void MeshFilter::AssignMeshToRenderer()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    MeshRenderer* renderer = QueryMeshRenderer(*gameObject);
    // This runs for each component added, so an unchanged renderer is left alone.
    if (renderer != nullptr && renderer->GetSharedMesh() != m_Mesh)
        renderer->SetSharedMesh(m_Mesh);
    AssignMeshToMeshParticleEmitter(*gameObject, m_Mesh);
}

void RegisterClass_MeshFilter()
{
    RegisterInitializeClassCallback(MeshFilter::GetClassIDStatic(), &MeshFilter::RegisterClass, &MeshFilter::InitializeClass, nullptr, nullptr);
}
