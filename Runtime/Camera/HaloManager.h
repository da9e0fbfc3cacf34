#pragma once
// Halos: glowing camera-facing discs around points. The Halo component
// (class 122) gives its game object one; lights with their halo option
// register theirs through the same manager. The manager keeps the records in
// registration order and draws all of them for every camera once its image
// is complete (before the lens flares): the halos in front of the camera on
// one of its layers become 21-vertex triangle-strip fans, made by geometry
// jobs of up to 64 halos each into one dynamic-buffer chunk, and drawn in one
// call with the halo material (the graphics settings' light-halo shader).
// HaloLayer (class 125) is a component without fields or behaviour.
//
// The manager lives from the render manager's class initialisation to its
// cleanup. Main thread only; geometry jobs write only their own vertex range.
#include <cstdint>
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Camera/PostLayerGeometry.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class CullResults;
class Material;
class Object;
struct GeometryJobData;
struct ShaderPassContext;

class HaloManager
{
public:
    struct Halo
    {
        Vector3f position = Vector3f(0, 0, 0);
        ColorRGBA32 color = ColorRGBA32(0, 0, 0, 255);
        float size = 1.0f;
        int handle = 0;
        uint32_t layers = 1;
    };
    // Halos per geometry job, and vertices per halo (a fan as a strip).
    enum { kHalosPerJob = 64, kVerticesPerHalo = 21 };

    HaloManager();
    virtual ~HaloManager();

    // 1 when the list is empty, else the last record's handle + 1.
    int AddHalo();
    // A handle that is not in the list changes nothing.
    void UpdateHalo(int handle, const Vector3f& position, const ColorRGBA32& color, float size, uint32_t layers, Object* owner);
    // Removes the first record with the handle; the others keep their order.
    void DeleteHalo(int handle, Object* owner);

    // Draws for the current camera; nothing under a replacement shader of
    // the cull results (when given) or without a halo material.
    virtual void RenderHalos(const CullResults* results, ShaderPassContext& passContext, const Matrix4x4f& view);

    const dynamic_array<Halo>& GetHalos() const { return m_Halos; }
    // The material made on first use; null while there is none.
    Material* GetHaloMaterial() const { return m_Material.Get(); }
    // Releases the material (its shader may be going).
    void ReleaseMaterial();

    static void RenderGeometryJob(GeometryJobData* data);

private:
    dynamic_array<Halo> m_Halos;
    PostLayerMaterial m_Material;
};

// The halo manager's lifetime as the render manager drives it.
void InitializeHaloManager();
void CleanupHaloManager();
// Whether the manager exists (between the two calls above).
bool IsHaloManagerInitialized();
// Null outside that time.
HaloManager* GetHaloManager();

// The colour of a halo of size s at camera-space depth z (z <= -s):
// unchanged from 2s in front on, dimmed towards the size; r, g and b moved to
// linear space when the active colour space is.
ColorRGBA32 CalculateHaloColor(const ColorRGBA32& color, float size, float z, bool linear);


class Halo : public Behaviour
{
    REGISTER_DERIVED_CLASS(Halo, Behaviour, 122, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    Halo(const MemLabelId& label, ObjectCreationMode mode);
    ~Halo() override {}

    static void InitializeClass();
    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    ColorRGBA32 GetColor() const { return m_Color; }
    void SetColor(const ColorRGBA32& color);
    float GetSize() const { return m_Size; }
    void SetSize(float size);
    // 0 while not registered.
    int GetHandle() const { return m_Handle; }

private:
    static void TransformChanged(void* receiver, int messageID, MessageData& data);
    void UpdateHalo();

    ColorRGBA32 m_Color = ColorRGBA32(128, 128, 128, 255);
    float m_Size = 5.0f;
    int m_Handle = 0;
};

class HaloLayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(HaloLayer, Behaviour, 125, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    HaloLayer(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~HaloLayer() override {}
    // Cameras draw halos with or without one.
    void AddToManager() override {}
    void RemoveFromManager() override {}
};
