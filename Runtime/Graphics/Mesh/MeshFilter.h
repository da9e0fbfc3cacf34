#pragma once
// MeshFilter (class 33): the component that names the mesh its game object
// shows. It pushes that mesh to the object's MeshRenderer whenever it is
// loaded, whenever its reference changes and whenever a component joins the
// game object, so a renderer added after the filter still gets the mesh;
// a legacy mesh particle emitter on the object gets it the same way.
// Main thread.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"

class Mesh;

class MeshFilter : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(MeshFilter, Korvi::Component, 33, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshFilter(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    ~MeshFilter() override {}

    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // Stores the reference and hands it to the game object's MeshRenderer
    // and mesh particle emitter; a detached filter only stores it.
    void SetSharedMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    void SetInstantiatedMesh(Mesh* mesh);
    // The filter's own copy of its mesh ("<name> Instance", owned by the
    // filter through the mesh's owner field), made at the first call and
    // referenced from then on; later calls return it. Nothing here destroys it.
    Mesh* GetInstantiatedMesh();
    // Gives the renderer and the emitter of the game object the filter's
    // mesh when they have another one.
    void AssignMeshToRenderer();

private:
    static void OnDidAddMesh(void* receiver, int, MessageData&);

    PPtr<Mesh> m_Mesh;
};
