// Filling the GL entry table. Core entries come from the system GLES library
// and are written unconditionally; extension entries come from
// eglGetProcAddress, only when the extension is present, and only into
// entries still empty, so a core function found earlier always wins (one
// exception: multisampled render-to-texture replaces the core
// renderbuffer-multisample entry).
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include <dlfcn.h>
#include "Runtime/GfxDevice/egl/EGLApi.h"

namespace
{
    // Opened on the first core look-up, shared by all later ones and not closed here, since the
    // table keeps pointers into the library.
    void* s_LibraryHandle = nullptr;
    // Runtime images carry only the versioned name; the unversioned one comes
    // with the development package.
    const char* const kLibraryNames[] = { "libGLESv2.so.2", "libGLESv2.so" };

    // Also stores null when the symbol is missing, which leaves the entry open for a LoadExt
    // further down.
    template<typename T>
    void LoadCore(T& entry, const char* name)
    {
        entry = reinterpret_cast<T>(gles::GetProcAddress_core(name));
    }

    // The first name that resolves wins, so the order of calls for one entry is the order of
    // preference. Callers test the extension first, because eglGetProcAddress may return a
    // non-null pointer even for a function the context does not support.
    template<typename T>
    void LoadExt(T& entry, const char* name)
    {
        if (entry != nullptr)
            return;
        if (void* f = gles::GetProcAddress(name))
            entry = reinterpret_cast<T>(f);
    }

    // A failed look-up keeps the entry as it was, so the core function is never lost to a null.
    template<typename T>
    void LoadExtReplacing(T& entry, const char* name)
    {
        if (void* f = gles::GetProcAddress(name))
            entry = reinterpret_cast<T>(f);
    }
}

// The result has to be tested by the caller: null stands both for a library that can't be opened
// and for a symbol it does not export.
void* gles::GetProcAddress_core(const char* name)
{
    if (s_LibraryHandle == nullptr)
    {
        for (const char* library : kLibraryNames)
        {
            // RTLD_NOW resolves the library's own symbols at once, so a broken library fails here
            // and the next name is tried, instead of failing at the first GL call.
            s_LibraryHandle = dlopen(library, RTLD_NOW);
            if (s_LibraryHandle != nullptr)
                break;
        }
        if (s_LibraryHandle == nullptr)
            return nullptr;
    }
    return dlsym(s_LibraryHandle, name);
}

void* gles::GetProcAddress(const char* name)
{
    return reinterpret_cast<void*>(GetEGLApi().GetProcAddress(name));
}

// The semicolon belongs to the macro because the lists put nothing between their items: glClear
// becomes LoadCore(glClear, "glClear"); with the member as the target.
#define KORVI_GL_LOAD_CORE(name) LoadCore(name, #name);
// Returns from the enclosing function at the first null entry, so it fits only in a function
// returning bool.
#define KORVI_GL_CHECK_CORE(name) if (name == nullptr) return false;

// Covers the ES 2.0 list alone; a null in a later list does not show here. A name added to that
// list becomes a requirement for Init to succeed.
bool ApiGLES::HasAllES20Entries() const
{
    KORVI_GLES20_ENTRIES(KORVI_GL_CHECK_CORE)
    return true;
}

// Steps run from core to extensions, and within a step from the preferred name to the fallback.
// Because LoadExt keeps the first hit, moving a line can change which driver function an entry
// ends up with.
void ApiGLES::Load(GfxDeviceLevelGL level)
{
    m_Level = level;
    auto ext = [this](const char* name) { return QueryExtension(name); };
    const bool es = IsGfxLevelES(level);
    const bool es3 = IsGfxLevelES3(level);
    const bool es31 = level == kGfxLevelES31 || level == kGfxLevelES31AEP;

    // 1. ES 2.0 core.
    KORVI_GLES20_ENTRIES(KORVI_GL_LOAD_CORE)
    // 2. ES 3.0 core.
    if (es3 || IsGfxLevelCore(level))
    {
        // Not asked for at ES 2.0: the library may export these symbols even though the context
        // can't use them, and a filled entry would keep out the extension forms of step 8.
        KORVI_GLES30_ENTRIES(KORVI_GL_LOAD_CORE)
    }
    // ES 3.1 and 3.2 core: entries the enabled paths call, looked up so that a
    // flag never leads to a null entry. The 3.2 entries are asked only when the
    // context reports 3.2 (glGetString is loaded by now).
    if (es31 || IsGfxLevelCore(level))
    {
        KORVI_GLES31_ENTRIES(KORVI_GL_LOAD_CORE)
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        // 3.1 gives 31 and skips the list, 3.2 gives 32 and a desktop 4.5 gives 45. Both numbers
        // start at 0, so a query that writes nothing skips it too.
        if (major * 10 + minor >= 32)
        {
            KORVI_GLES32_ENTRIES(KORVI_GL_LOAD_CORE)
        }
    }
    if (IsGfxLevelCore(level))
    {
        LoadCore(glClearDepth, "glClearDepth");
        LoadCore(glPolygonMode, "glPolygonMode");
        LoadCore(glDrawBuffer, "glDrawBuffer");
    }

    // 3. Buffer storage.
    if (ext("GL_EXT_buffer_storage") || ext("GL_ARB_buffer_storage"))
    {
        // The ARB form has no suffix and the EXT form has one; the second call does nothing once
        // the first has filled the entry.
        LoadExt(glBufferStorage, "glBufferStorage");
        LoadExt(glBufferStorage, "glBufferStorageEXT");
    }
    // 4. Multisampled rendering.
    if (ext("GL_EXT_multisampled_render_to_texture"))
    {
        // Replaces the core function because the extension defines its own storage for implicitly
        // resolved rendering. Only the first extension found in this chain is used.
        LoadExtReplacing(glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleEXT");
        LoadExt(glFramebufferTexture2DMultisample, "glFramebufferTexture2DMultisampleEXT");
    }
    else if (ext("GL_IMG_multisampled_render_to_texture"))
    {
        // From ES 3.0 on the core entry is normally filled already, so this line matters mainly at
        // ES 2.0.
        LoadExt(glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleIMG");
        LoadExt(glFramebufferTexture2DMultisample, "glFramebufferTexture2DMultisampleIMG");
    }
    else if (ext("GL_APPLE_framebuffer_multisample"))
    {
        // This extension resolves explicitly, through the argument-less call loaded next, instead
        // of rendering into a texture with a sample count.
        LoadExt(glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleAPPLE");
        LoadExt(glResolveMultisampleFramebuffer, "glResolveMultisampleFramebufferAPPLE");
    }
    else if (level == kGfxLevelES2 && ext("GL_NV_framebuffer_multisample") && ext("GL_NV_framebuffer_blit"))
        LoadExt(glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleNV");
    // 5. Debug output.
    if (ext("GL_KHR_debug"))
    {
        // ES contexts export these functions with a KHR suffix and desktop GL without one:
        // glObjectLabel is looked up as glObjectLabelKHR on ES.
        const char* suffix = es ? "KHR" : "";
        // Every call overwrites the same static buffer, so a result has to be used up before the
        // next call, as each LoadExt here does. The longest name, glDebugMessageCallbackKHR, takes
        // 26 of the 64 bytes with its terminator.
        auto name = [suffix](const char* base) { static char buffer[64]; snprintf(buffer, sizeof(buffer), "%s%s", base, suffix); return buffer; };
        LoadExt(glDebugMessageControl, name("glDebugMessageControl"));
        LoadExt(glDebugMessageCallback, name("glDebugMessageCallback"));
        LoadExt(glDebugMessageInsert, name("glDebugMessageInsert"));
        LoadExt(glObjectLabel, name("glObjectLabel"));
        LoadExt(glGetObjectLabel, name("glGetObjectLabel"));
        LoadExt(glPushDebugGroup, name("glPushDebugGroup"));
        LoadExt(glPopDebugGroup, name("glPopDebugGroup"));
    }
    // A fallback for message output only: the ARB extension has no labels or groups, so those
    // entries stay as they are.
    if ((glDebugMessageControl == nullptr || glDebugMessageCallback == nullptr) && ext("GL_ARB_debug_output"))
    {
        LoadExt(glDebugMessageControl, "glDebugMessageControlARB");
        LoadExt(glDebugMessageCallback, "glDebugMessageCallbackARB");
        LoadExt(glDebugMessageInsert, "glDebugMessageInsertARB");
    }
    // 6. Markers and labels.
    if (ext("GL_EXT_debug_marker"))
    {
        LoadExt(glPushGroupMarker, "glPushGroupMarkerEXT");
        LoadExt(glPopGroupMarker, "glPopGroupMarkerEXT");
    }
    if (ext("GL_EXT_debug_label"))
    {
        LoadExt(glLabelObject, "glLabelObjectEXT");
        LoadExt(glGetObjectLabelEXT, "glGetObjectLabelEXT");
    }
    // 7. Timer queries: every entry the timer code calls, begin and end included.
    if (ext("GL_EXT_disjoint_timer_query"))
    {
        // From ES 3.0 on the core query functions stay in place and the 64-bit getter is what this
        // step adds.
        LoadExt(glGenQueries, "glGenQueriesEXT");
        LoadExt(glDeleteQueries, "glDeleteQueriesEXT");
        LoadExt(glBeginQuery, "glBeginQueryEXT");
        LoadExt(glEndQuery, "glEndQueryEXT");
        LoadExt(glGetQueryObjectuiv, "glGetQueryObjectuivEXT");
        LoadExt(glGetQueryObjectui64v, "glGetQueryObjectui64vEXT");
    }
    if (ext("GL_NV_timer_query"))
    {
        // The NV extension shares the EXT names for the query objects; only the 64-bit getter has
        // an NV name, and it yields to the EXT one when both extensions are present.
        LoadExt(glGenQueries, "glGenQueriesEXT");
        LoadExt(glDeleteQueries, "glDeleteQueriesEXT");
        LoadExt(glBeginQuery, "glBeginQueryEXT");
        LoadExt(glEndQuery, "glEndQueryEXT");
        LoadExt(glGetQueryObjectui64v, "glGetQueryObjectui64vNV");
    }
    // 8. ES 2.0 extension forms of ES 3.0 functions.
    if (level == kGfxLevelES2)
    {
        if (ext("GL_OES_texture_3D"))
        {
            LoadExt(glTexImage3D, "glTexImage3DOES");
            LoadExt(glTexSubImage3D, "glTexSubImage3DOES");
        }
        if (ext("GL_OES_vertex_array_object"))
        {
            LoadExt(glBindVertexArray, "glBindVertexArrayOES");
            LoadExt(glDeleteVertexArrays, "glDeleteVertexArraysOES");
            LoadExt(glGenVertexArrays, "glGenVertexArraysOES");
            LoadExt(glIsVertexArray, "glIsVertexArrayOES");
        }
        if (ext("GL_EXT_draw_buffers"))
            LoadExt(glDrawBuffers, "glDrawBuffersEXT");
        else if (ext("GL_NV_draw_buffers"))
            LoadExt(glDrawBuffers, "glDrawBuffersNV");
        if (ext("GL_NV_read_buffer"))
            LoadExt(glReadBuffer, "glReadBufferNV");
        if (ext("GL_NV_framebuffer_blit"))
            LoadExt(glBlitFramebuffer, "glBlitFramebufferNV");
        // The discard call takes the same target, count and attachment list as
        // glInvalidateFramebuffer, so it can stand in for it.
        if (ext("GL_EXT_discard_framebuffer"))
            LoadExt(glInvalidateFramebuffer, "glDiscardFramebufferEXT");
        if (ext("GL_EXT_map_buffer_range"))
        {
            LoadExt(glMapBufferRange, "glMapBufferRangeEXT");
            LoadExt(glFlushMappedBufferRange, "glFlushMappedBufferRangeEXT");
            // The range extension builds on the unmap of GL_OES_mapbuffer, so the OES name is
            // tried first.
            LoadExt(glUnmapBuffer, "glUnmapBufferOES");
            LoadExt(glUnmapBuffer, "glUnmapBufferEXT");
        }
        if (ext("GL_OES_mapbuffer"))
        {
            LoadExt(glMapBuffer, "glMapBufferOES");
            // Repeated for devices that have this extension without the range one; otherwise the
            // entry is already filled.
            LoadExt(glUnmapBuffer, "glUnmapBufferOES");
        }
        if (ext("GL_OES_get_program_binary"))
        {
            LoadExt(glGetProgramBinary, "glGetProgramBinaryOES");
            LoadExt(glProgramBinary, "glProgramBinaryOES");
        }
    }
    // 9. ES-level extensions.
    if (es)
    {
        if (ext("GL_OES_copy_image"))
            LoadExt(glCopyImageSubData, "glCopyImageSubDataOES");
        else if (ext("GL_EXT_copy_image"))
            LoadExt(glCopyImageSubData, "glCopyImageSubDataEXT");
        // Sets the number of vertices per patch. At ES 3.2 the core function is already in the
        // entry.
        if (ext("GL_OES_tessellation_shader"))
            LoadExt(glPatchParameteri, "glPatchParameteriOES");
        else if (ext("GL_EXT_tessellation_shader"))
            LoadExt(glPatchParameteri, "glPatchParameteriEXT");
        if (ext("GL_OES_draw_elements_base_vertex"))
        {
            LoadExt(glDrawElementsBaseVertex, "glDrawElementsBaseVertexOES");
            LoadExt(glDrawElementsInstancedBaseVertex, "glDrawElementsInstancedBaseVertexOES");
        }
        else if (ext("GL_EXT_draw_elements_base_vertex"))
        {
            LoadExt(glDrawElementsBaseVertex, "glDrawElementsBaseVertexEXT");
            LoadExt(glDrawElementsInstancedBaseVertex, "glDrawElementsInstancedBaseVertexEXT");
        }
        if (ext("GL_ARB_sparse_texture"))
            LoadExt(glTexPageCommitment, "glTexPageCommitmentARB");
        else if (ext("GL_EXT_sparse_texture"))
            LoadExt(glTexPageCommitment, "glTexPageCommitmentEXT");
        // Has an effect mainly at ES 2.0, as both functions are core from ES 3.0 on.
        if (ext("GL_EXT_texture_storage"))
        {
            LoadExt(glTexStorage2D, "glTexStorage2DEXT");
            LoadExt(glTexStorage3D, "glTexStorage3DEXT");
        }
        // Without coherent blending, overlapping draws with advanced equations need this barrier
        // between them; the KHR form is preferred to the NV one.
        if (ext("GL_KHR_blend_equation_advanced"))
            LoadExt(glBlendBarrier, "glBlendBarrierKHR");
        else if (ext("GL_NV_blend_equation_advanced"))
            LoadExt(glBlendBarrier, "glBlendBarrierNV");
    }
}
