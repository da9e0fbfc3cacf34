/*
 * Carries out the script's drawing, blitting, render target and light calls on the engine's
 * renderer. Arguments arrive as script objects, records and arrays; each function turns them into
 * native pointers, checks those it cannot do without, and passes the work on. Surface and compute
 * buffer addresses held by scripts may be out of date, so they are compared with the live ones
 * before anything is read through them. Immediate mesh draws also depend on state left by an
 * earlier material pass, namely the current shader and its channels. A refused call either logs an
 * error or fills in the exception record, then returns without drawing.
 */
#include "Runtime/Export/GraphicsBindings.h"
#include <cstring>
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/LiveRenderSurfaces.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/RenderTargetScripting.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kGraphicsBindingsSource[] = "artifacts/generated/common/runtime/GraphicsBindings.gen";
}

namespace
{
    // Copies the script's buffers, an address no device has alive replaced
    // by null, so the target checks refuse it with their own texts and
    // nothing is read through it.
    void CopyCheckedBuffer(const ScriptingRenderBuffer& from, ScriptingRenderBuffer& to)
    {
        // The instance ID is kept even when the pointer is dropped, so the later checks still see
        // which render texture the script meant.
        to.m_RenderTextureInstanceID = from.m_RenderTextureInstanceID;
        to.m_BufferPtr = IsLiveRenderSurface(from.m_BufferPtr) ? from.m_BufferPtr : nullptr;
    }

    // The script's colour buffers (at most the bound maximum), checked.
    int CopyCheckedColorBuffers(ScriptingArrayPtr colors, ScriptingRenderBuffer* out)
    {
        // A null array counts as length 0. The copy stops at the size of out, but the value
        // returned is the script's full length, so the target check judges the real count and not
        // the shortened one. Entries of out past the copied ones are not written.
        const int length = scripting_array_length_safe(colors);
        const int count = length < kMaxScriptingColorBuffers ? length : int(kMaxScriptingColorBuffers);
        for (int i = 0; i < count; i++)
            CopyCheckedBuffer(*static_cast<const ScriptingRenderBuffer*>(scripting_array_element_ptr(colors, i, sizeof(ScriptingRenderBuffer))), out[i]);
        return length;
    }

    // Queues a mesh for the render loop instead of drawing it at once. Both DrawMeshMatrix and
    // DrawMeshTR end here once they have a matrix. The anchor is a Transform's instance ID with 0
    // for none, and properties may be null.
    void AddRenderLoopMesh(const Matrix4x4f& matrix, int layer, int submeshIndex, int castShadows, int receiveShadows, int anchor, bool useLightProbes,
                           ShaderPropertySheet* properties, ScriptingObjectOfType<Material> material, ScriptingObjectOfType<Mesh> mesh,
                           ScriptingObjectOfType<Camera> camera)
    {
        // The thunk has refused a material of another class, so the checked
        // pointer is the wrapper's object (or null for a null or dead one).
        const Material* nativeMaterial = material.GetPtr();
        // The renderer is given the material by instance ID, not by pointer; ID 0 stands for no
        // material.
        const PPtr<Material> materialReference(nativeMaterial != nullptr ? nativeMaterial->GetInstanceID() : 0);
        MeshIntermediateRenderer* renderer = AddMeshIntermediateRenderer(matrix, mesh.GetPtr(), materialReference, layer,
                                                                         static_cast<ShadowCastingMode>(castShadows), receiveShadows != 0, submeshIndex,
                                                                         camera.GetPtr());
        // No renderer means nothing was queued, so there is nothing to set the options below on.
        if (renderer == nullptr)
            return;
        // Without an anchor both the probe anchor and the reflection probe usage keep the values
        // the renderer was made with.
        if (anchor != 0)
        {
            renderer->SetProbeAnchor(PPtr<Transform>(anchor));
            renderer->GetFlags().SetReflectionProbeUsage(GraphicsBindings::kReflectionProbeUsageFromAnchor);
        }
        if (useLightProbes)
            renderer->GetFlags().SetLightProbeUsage(GraphicsBindings::kLightProbeUsageBlend);
        if (properties != nullptr)
        {
            // A copy: later changes to the block leave this draw as it was.
            properties->ComputeHash();
            renderer->CopyCustomPropertiesFrom(*properties);
        }
    }

    // The native buffer of a script's compute buffer, or null when the object
    // is null, released, or its field holds an address no live buffer has
    // (nothing is read through such an address).
    ComputeBuffer* LiveComputeBuffer(ScriptingObjectWithIntPtrField<ComputeBuffer> buffer)
    {
        ComputeBuffer* native = buffer.GetPtr();
        return ComputeBuffer::IsLive(native) ? native : nullptr;
    }

    // The last pass's shader is remembered as an instance ID and looked up on each call, so no
    // pointer to it is kept between calls. An object that is not a Shader gives null.
    Shader* CurrentScriptShader() { return dynamic_pptr_cast<Shader*>(InstanceIDToObject(s_ScriptingCurrentShader)); }

    // The immediate draw of a mesh with the channels of the last script pass
    // set-up, seen by the current camera when there is one.
    template<class Placement>
    void DrawMeshNow(ScriptingObjectOfType<Mesh> mesh, int materialIndex, ScriptingExceptionRecord& exception, const Placement& draw)
    {
        // The draw callbacks dereference the current channels, so this test must come before them.
        // It also comes before the mesh test: with both a missing pass and a null mesh, the script
        // gets the logged error and no exception.
        if (CurrentScriptShader() == nullptr || s_ScriptingCurrentChannels == nullptr)
        {
            KORVI_BINDING_ERROR(kGraphicsBindingsSource, "%s", "DrawMesh requires material.SetPass before!");
            return;
        }
        Mesh* native = mesh.GetPtr();
        if (native == nullptr)
        {
            exception.NullObject();
            return;
        }
        GfxDevice& device = GetGfxDevice();
        // A copy, not a reference, because the device's view matrix may be replaced on the next
        // lines and has to be put back after the draw. Both early returns lie above this point, so
        // they leave the view untouched.
        const Matrix4x4f savedView = device.GetViewMatrix();
        // With no current camera the mesh is drawn with whatever view matrix the device already
        // has.
        if (Camera* camera = GetRenderManager().GetCurrentCamera())
            device.SetViewMatrix(camera->GetWorldToCameraMatrix());
        draw(*native, materialIndex);
        device.SetViewMatrix(savedView);
    }

    // The field of the managed DrawTexture record, at the runtime's offset.
    struct DrawTextureLayout
    {
        MonoClassField* screenRect = nullptr;
        MonoClassField* texture = nullptr;
        MonoClassField* sourceRect = nullptr;
        MonoClassField* leftBorder = nullptr;
        MonoClassField* rightBorder = nullptr;
        MonoClassField* topBorder = nullptr;
        MonoClassField* bottomBorder = nullptr;
        MonoClassField* color = nullptr;
        MonoClassField* mat = nullptr;
        // One missing field makes the whole layout unusable: eight fields found and mat absent
        // still gives false, since ReadField needs a real field for each read.
        bool IsComplete() const
        {
            return screenRect && texture && sourceRect && leftBorder && rightBorder && topBorder && bottomBorder && color && mat;
        }
    };

    DrawTextureLayout FindDrawTextureLayout()
    {
        DrawTextureLayout layout;
        // If the class is not found, the layout goes back with every field null, which IsComplete
        // reports in the same way as a missing field.
        ScriptingClassPtr klass = GetBuiltinScriptingClass("InternalDrawTextureArguments", "KorviEngine", true);
        if (klass == nullptr)
            return layout;
        layout.screenRect = mono_class_get_field_from_name(klass, "screenRect");
        layout.texture = mono_class_get_field_from_name(klass, "texture");
        layout.sourceRect = mono_class_get_field_from_name(klass, "sourceRect");
        layout.leftBorder = mono_class_get_field_from_name(klass, "leftBorder");
        layout.rightBorder = mono_class_get_field_from_name(klass, "rightBorder");
        layout.topBorder = mono_class_get_field_from_name(klass, "topBorder");
        layout.bottomBorder = mono_class_get_field_from_name(klass, "bottomBorder");
        layout.color = mono_class_get_field_from_name(klass, "color");
        layout.mat = mono_class_get_field_from_name(klass, "mat");
        return layout;
    }

    template<class T>
    T ReadField(const MonoInternalDrawTextureArguments& args, MonoClassField* field)
    {
        // A value type's field offsets count the object header, which the
        // unboxed record has not.
        T value;
        // In a 64-bit process the object header is 16 bytes, so a field that Mono places at offset
        // 16 is read from byte 0 of the record, and one at offset 32 from byte 16. T has to match
        // the field's managed type, because exactly sizeof(T) bytes are copied.
        memcpy(&value, reinterpret_cast<const uint8_t*>(&args) + mono_field_get_offset(field) - sizeof(MonoObject), sizeof(T));
        return value;
    }
}

namespace GraphicsBindings
{
    void DrawMeshMatrix(MonoInternal_DrawMeshMatrixArguments& args, ScriptingObjectWithIntPtrField<ShaderPropertySheet> properties,
                        ScriptingObjectOfType<Material> material, ScriptingObjectOfType<Mesh> mesh, ScriptingObjectOfType<Camera> camera,
                        ScriptingExceptionRecord&)
    {
        AddRenderLoopMesh(args.matrix, args.layer, args.submeshIndex, args.castShadows, args.receiveShadows, args.reflectionProbeAnchorInstanceID,
                          args.useLightProbes, properties.GetPtr(), material, mesh, camera);
    }

    void DrawMeshTR(MonoInternal_DrawMeshTRArguments& args, ScriptingObjectWithIntPtrField<ShaderPropertySheet> properties,
                    ScriptingObjectOfType<Material> material, ScriptingObjectOfType<Mesh> mesh, ScriptingObjectOfType<Camera> camera,
                    ScriptingExceptionRecord&)
    {
        Matrix4x4f matrix;
        // The matrix is built from position and rotation alone, so this form cannot scale the
        // mesh; a scaled draw has to come through DrawMeshMatrix.
        matrix.SetTR(args.position, args.rotation);
        AddRenderLoopMesh(matrix, args.layer, args.submeshIndex, args.castShadows, args.receiveShadows, args.reflectionProbeAnchorInstanceID,
                          args.useLightProbes, properties.GetPtr(), material, mesh, camera);
    }

    void DrawMeshNow1(ScriptingObjectOfType<Mesh> mesh, Vector3f& position, Quaternionf& rotation, int materialIndex, ScriptingExceptionRecord& exception)
    {
        // The lambda holds references to this call's arguments, which is sound because DrawMeshNow
        // runs it before returning and does not keep it. It reads the channels only after
        // DrawMeshNow has found them set.
        DrawMeshNow(mesh, materialIndex, exception, [&](Mesh& native, int subMesh) {
            DrawUtil::DrawMesh(*s_ScriptingCurrentChannels, native, position, rotation, subMesh);
        });
    }

    void DrawMeshNow2(ScriptingObjectOfType<Mesh> mesh, Matrix4x4f& matrix, int materialIndex, ScriptingExceptionRecord& exception)
    {
        // Shares the checks and the view handling with DrawMeshNow1; only the placement differs, a
        // full matrix in place of position and rotation.
        DrawMeshNow(mesh, materialIndex, exception, [&](Mesh& native, int subMesh) {
            DrawUtil::DrawMesh(*s_ScriptingCurrentChannels, native, matrix, subMesh);
        });
    }

    void DrawProceduralIndirect(GfxPrimitiveType topology, ScriptingObjectWithIntPtrField<ComputeBuffer> bufferWithArgs, int argsOffset,
                                ScriptingExceptionRecord&)
    {
        // A null object, a released buffer and an address that is no longer live all end in the
        // same logged message, and no exception is raised.
        ComputeBuffer* buffer = LiveComputeBuffer(bufferWithArgs);
        if (buffer == nullptr)
        {
            KORVI_BINDING_ERROR(kGraphicsBindingsSource, "%s", "Graphics.DrawProceduralIndirect with null buffer");
            return;
        }
        DrawUtil::DrawProceduralIndirect(topology, buffer->GetBufferID(), static_cast<uint32_t>(argsOffset));
    }

    void DrawTexture(MonoInternalDrawTextureArguments& args, ScriptingExceptionRecord&)
    {
        // The fields are looked up once, on the first call, and the result is kept. An incomplete
        // layout is kept too, so every later call logs the error again without a new search.
        static const DrawTextureLayout s_Layout = FindDrawTextureLayout();
        if (!s_Layout.IsComplete())
        {
            KORVI_BINDING_ERROR(kGraphicsBindingsSource, "%s", "The engine assembly has no complete InternalDrawTextureArguments.");
            return;
        }
        // Null or destroyed textures and materials are passed as null.
        Texture* texture = ScriptingObjectOfType<Texture>(ReadField<MonoObject*>(args, s_Layout.texture)).GetPtr();
        // The record is read as raw memory, so the object fields come out as plain managed
        // pointers and need the typed wrapper to reach the native object.
        Material* material = ScriptingObjectOfType<Material>(ReadField<MonoObject*>(args, s_Layout.mat)).GetPtr();
        DrawGUITexture(ReadField<Rectf>(args, s_Layout.screenRect), texture, ReadField<Rectf>(args, s_Layout.sourceRect),
                       ReadField<int32_t>(args, s_Layout.leftBorder), ReadField<int32_t>(args, s_Layout.rightBorder),
                       ReadField<int32_t>(args, s_Layout.topBorder), ReadField<int32_t>(args, s_Layout.bottomBorder),
                       ReadField<ColorRGBA32>(args, s_Layout.color), material);
    }

    void ExecuteCommandBuffer(ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception)
    {
        RenderingCommandBuffer* native = buffer.GetPtr();
        // The native pointer is tested before the queue is made, as all three steps below go
        // through it.
        if (native == nullptr)
        {
            exception.Null("GetRef");
            return;
        }
        // The same queue and pass context go first to the flattening and then to the execution, so
        // these two calls must stay in this order. The queue lives until the function returns and
        // thus outlasts Cleanup.
        RenderNodeQueue queue(kMemTempAlloc);
        native->FlattenCommandBuffer(*g_SharedPassContext, queue);
        native->ExecuteCommandBuffer(*g_SharedPassContext, queue);
        native->Cleanup();
    }

    void BlitMaterial(ScriptingObjectOfType<Texture> source, ScriptingObjectOfType<RenderTexture> dest, ScriptingObjectOfType<Material> material,
                      int pass, bool setRT, ScriptingExceptionRecord& exception)
    {
        Material* native = material.GetPtr();
        // The material is the one argument this call insists on; source and destination are handed
        // on as they are, null included.
        if (native == nullptr)
        {
            exception.Argument("material is null");
            return;
        }
        ImageFilters::Blit(*g_SharedPassContext, source.GetPtr(), dest.GetPtr(), native, pass, setRT, -1, Vector2f(1, 1), Vector2f(0, 0));
    }

    void BlitMultiTap(ScriptingObjectOfType<Texture> source, ScriptingObjectOfType<RenderTexture> dest, ScriptingObjectOfType<Material> material,
                      ScriptingArrayPtr offsets, ScriptingExceptionRecord& exception)
    {
        Material* native = material.GetPtr();
        // The material is tested before the offsets, so a call with both null reports the
        // material.
        if (native == nullptr)
        {
            exception.Argument("material is null");
            return;
        }
        if (offsets == nullptr)
        {
            exception.Argument("offsets is null");
            return;
        }
        const int count = scripting_array_length(offsets);
        // An empty array is passed on as a count of 0 with a null pointer, since it has no first
        // element whose address could be taken. Otherwise the taps are read in place from the
        // script's array, without a copy.
        const Vector2f* taps = count != 0 ? static_cast<const Vector2f*>(scripting_array_element_ptr(offsets, 0, sizeof(Vector2f))) : nullptr;
        ImageFilters::BlitMultiTap(*g_SharedPassContext, source.GetPtr(), dest.GetPtr(), native, count, taps, -1);
    }

    void SetRTSimple(ScriptingRenderBuffer& color, ScriptingRenderBuffer& depth, int mip, int face, int depthSlice, ScriptingExceptionRecord& exception)
    {
        // The checks work on local copies, so dropping a dead address does not alter the script's
        // own records.
        ScriptingRenderBuffer checkedColor, checkedDepth;
        CopyCheckedBuffer(color, checkedColor);
        CopyCheckedBuffer(depth, checkedDepth);
        // A result of 0 means the buffers were refused, and the current render target is then left
        // as it is.
        if (CheckRenderBuffersFromScript(1, &checkedColor, &checkedDepth, exception) == 0)
            return;
        SetRenderTargetFromScript(1, &checkedColor, checkedDepth, mip, face, depthSlice);
    }

    void SetMRTSimple(ScriptingArrayPtr colors, ScriptingRenderBuffer& depth, int mip, int face, int depthSlice, ScriptingExceptionRecord& exception)
    {
        ScriptingRenderBuffer checkedColors[kMaxScriptingColorBuffers], checkedDepth;
        const int length = CopyCheckedColorBuffers(colors, checkedColors);
        CopyCheckedBuffer(depth, checkedDepth);
        // A null or empty array is shown to the check as a null pointer, not as the unfilled local
        // array.
        if (CheckRenderBuffersFromScript(length, length != 0 ? checkedColors : nullptr, &checkedDepth, exception) == 0)
            return;
        SetRenderTargetFromScript(length, checkedColors, checkedDepth, mip, face, depthSlice);
    }

    void SetMRTFullSetup(ScriptingArrayPtr colors, ScriptingRenderBuffer& depth, int mip, int face, int depthSlice, ScriptingArrayPtr colorLoadActions,
                         ScriptingArrayPtr colorStoreActions, int depthLoadAction, int depthStoreAction, ScriptingExceptionRecord& exception)
    {
        ScriptingRenderBuffer checkedColors[kMaxScriptingColorBuffers], checkedDepth;
        const int length = CopyCheckedColorBuffers(colors, checkedColors);
        CopyCheckedBuffer(depth, checkedDepth);
        // The number of colour buffers accepted by the check, not the script's array length, sets
        // how many actions are read and how many buffers are bound.
        const int used = CheckRenderBuffersFromScript(length, length != 0 ? checkedColors : nullptr, &checkedDepth, exception);
        if (used == 0)
            return;
        // One action per bound colour buffer; a shorter array leaves the rest at 0.
        uint8_t loads[kMaxScriptingColorBuffers] = {}, stores[kMaxScriptingColorBuffers] = {};
        // Either action array may be null; it then counts as length 0 and all its actions stay at
        // 0.
        const int loadCount = scripting_array_length_safe(colorLoadActions), storeCount = scripting_array_length_safe(colorStoreActions);
        for (int i = 0; i < used; i++)
        {
            // With three buffers in use and one load action given, loads[0] comes from the script
            // while loads[1] and loads[2] remain 0. The script's elements are 32-bit integers, and
            // each is narrowed to the byte the target set-up takes.
            if (i < loadCount)
                loads[i] = static_cast<uint8_t>(*static_cast<const int32_t*>(scripting_array_element_ptr(colorLoadActions, i, sizeof(int32_t))));
            if (i < storeCount)
                stores[i] = static_cast<uint8_t>(*static_cast<const int32_t*>(scripting_array_element_ptr(colorStoreActions, i, sizeof(int32_t))));
        }
        SetRenderTargetFromScript(used, checkedColors, checkedDepth, mip, face, depthSlice, loads, stores, static_cast<uint8_t>(depthLoadAction),
                                  static_cast<uint8_t>(depthStoreAction));
    }

    void GetActiveColorBuffer(ScriptingRenderBuffer& buffer, ScriptingExceptionRecord&)
    {
        // The ID and the surface come from two sources: the active render texture and the device.
        // With no active texture the ID is 0, but the surface is still the one the device is
        // drawing to.
        RenderTexture* active = RenderTexture::GetActive(0);
        buffer.m_RenderTextureInstanceID = active != nullptr ? active->GetInstanceID() : 0;
        buffer.m_BufferPtr = GetGfxDevice().GetActiveRenderColorSurface(0).object;
    }

    void GetActiveDepthBuffer(ScriptingRenderBuffer& buffer, ScriptingExceptionRecord&)
    {
        // The ID is that of the texture active in slot 0, as for the colour buffer, so both
        // records name the same render texture and differ only in the surface.
        RenderTexture* active = RenderTexture::GetActive(0);
        buffer.m_RenderTextureInstanceID = active != nullptr ? active->GetInstanceID() : 0;
        buffer.m_BufferPtr = GetGfxDevice().GetActiveRenderDepthSurface().object;
    }

    void SetRandomWriteTargetBuffer(int index, ScriptingObjectWithIntPtrField<ComputeBuffer> uav, bool preserveCounterValue,
                                    ScriptingExceptionRecord& exception)
    {
        ComputeBuffer* buffer = LiveComputeBuffer(uav);
        // Unlike DrawProceduralIndirect, a dead or null buffer raises an exception here, and the
        // counter and the device are not touched.
        if (buffer == nullptr)
        {
            exception.Null("GetRef");
            return;
        }
        // The counter is reset before the buffer is bound, so the first draw using it starts
        // counting from 0 unless the script asked to keep the old value.
        if (!preserveCounterValue)
            buffer->SetCounterValue(0);
        GetGfxDevice().SetRandomWriteTargetBuffer(index, buffer->GetBufferID());
    }

    void SetupVertexLights(ScriptingArrayPtr lights, ScriptingExceptionRecord& exception)
    {
        if (lights == nullptr)
        {
            exception.NullObject();
            return;
        }
        const int count = scripting_array_length(lights);
        // The list keeps the script's order and length: a null or destroyed light is added as a
        // null pointer, not skipped, so entry i of the list is entry i of the array. Reserving the
        // full count first means that adding the lights does not grow the list.
        dynamic_array<Light*> list(kMemTempAlloc);
        list.reserve(count);
        for (int i = 0; i < count; i++)
            list.push_back(ScriptingObjectOfType<Light>(GetScriptingArrayObjectElement(lights, i)).GetPtr());
        ::SetupVertexLights(list, *g_SharedPassContext);
    }

    // The shared gate for the load and store action calls. The address is looked up among the live
    // surfaces before it is cast, and a caller that gets null must return at once, as the
    // exception has already been filled in.
    RenderSurfaceBase* LiveSurface(const ScriptingRenderBuffer& buffer, ScriptingExceptionRecord& exception)
    {
        if (!IsLiveRenderSurface(buffer.m_BufferPtr))
        {
            exception.NullObject();
            return nullptr;
        }
        return static_cast<RenderSurfaceBase*>(buffer.m_BufferPtr);
    }

    int GetLoadAction(ScriptingRenderBuffer& buffer, ScriptingExceptionRecord& exception)
    {
        RenderSurfaceBase* surface = LiveSurface(buffer, exception);
        // The 0 for a dead surface is only a filler; the exception record is what tells the script
        // that the call failed.
        return surface != nullptr ? surface->loadAction : 0;
    }

    void SetLoadAction(ScriptingRenderBuffer& buffer, int action, ScriptingExceptionRecord& exception)
    {
        // The action is written into the surface itself, so it stays in force for later uses of
        // that surface and is what GetLoadAction then returns.
        if (RenderSurfaceBase* surface = LiveSurface(buffer, exception))
            surface->loadAction = static_cast<uint8_t>(action);
    }

    int GetStoreAction(ScriptingRenderBuffer& buffer, ScriptingExceptionRecord& exception)
    {
        RenderSurfaceBase* surface = LiveSurface(buffer, exception);
        // A failed call returns 0 here as well, with the exception set by LiveSurface.
        return surface != nullptr ? surface->storeAction : 0;
    }

    void SetStoreAction(ScriptingRenderBuffer& buffer, int action, ScriptingExceptionRecord& exception)
    {
        if (RenderSurfaceBase* surface = LiveSurface(buffer, exception))
            surface->storeAction = static_cast<uint8_t>(action);
    }

    void GetNativeRenderBufferPtr(void* surface, void*& value, ScriptingExceptionRecord& exception)
    {
        // Cleared first, so that the refusal below leaves the caller with null and not an old
        // value.
        value = nullptr;
        // This call gets a bare address and not a buffer record, so it makes the same live test
        // itself before the cast.
        if (!IsLiveRenderSurface(surface))
        {
            exception.NullObject();
            return;
        }
        value = GetGfxDevice().GetNativeRenderSurfacePointer(static_cast<RenderSurfaceBase*>(surface));
    }
}
