/*
 * Fills the GraphicsCaps record with what the current GL context can do, working from the version,
 * driver strings, extension list and loaded entry points. InitCaps runs first: it settles the
 * feature level, then derives device flags, workarounds, limits and texture formats, with later
 * steps reading flags set by earlier ones. InitRenderTextureFormatSupport runs afterwards, because
 * it reads the level and flags stored by InitCaps and creates real framebuffers to test
 * render-texture formats. The three helpers exported from the gles namespace are plain
 * calculations on their arguments and touch no GL state. Under the force-clamped argument, many
 * extension tests answer false, so features come mostly from the level itself.
 */
#include "Runtime/GfxDevice/opengles/CapsGLES.h"
#include "Runtime/GfxDevice/opengles/ShaderCacheGLES.h"
#include <sys/sysinfo.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GLEnumsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Matched as case-sensitive substrings of the renderer string, so one entry covers a family:
    // "Adreno (TM) 2" matches "Adreno (TM) 220" as well as "Adreno (TM) 205". InitCaps consults
    // the list only at the ES 2 level, where a match lowers shaderHardwareTier from 1 to 0.
    const char* const kLowEndRenderers[] =
    {
        "Mali-200", "Mali-300", "Mali-400", "Mali-450", "PowerVR SGX", "Adreno (TM) 2", "Tegra 3", "Tegra 4",
        "Vivante GC1000", "VideoCore IV", "Bluestacks"
    };

    bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

    // Total RAM of the machine in whole megabytes. When sysinfo fails, the answer is 1024, from
    // which ComputeVideoMemoryMB makes 64.
    int PhysicalMemoryMB()
    {
        struct sysinfo info;
        if (sysinfo(&info) != 0)
            return 1024;
        // totalram counts units of mem_unit bytes. The cast to 64 bits comes before the
        // multiplication because both factors can be 32 bits wide, and a product of 4 GB or more
        // would wrap. The shift by 20 turns bytes into megabytes.
        return static_cast<int>((static_cast<uint64_t>(info.totalram) * info.mem_unit) >> 20);
    }

    // Splits the version string at spaces into at most four parts. "OpenGL ES 3.2 build 7" gives
    // "OpenGL", "ES", "3.2" and "build 7", so versionFromString becomes 3 and driverLibraryString
    // "build 7". A string without the "OpenGL ES" start, as desktop drivers return, leaves
    // versionFromString at 0 and the library at "n/a". driverVersionString must be set before the
    // call.
    void ParseVersionString(GraphicsCaps& caps)
    {
        GraphicsCapsGLES& g = caps.gles;
        caps.driverLibraryString = "n/a";
        g.versionFromString = 0;
        const std::string& version = caps.driverVersionString;
        std::string parts[4];
        int count = 0;
        size_t at = 0;
        while (count < 4 && at < version.size())
        {
            // Skips runs of spaces, so doubled or leading spaces make no empty parts. The check
            // after it ends the loop when only trailing spaces were left.
            while (at < version.size() && version[at] == ' ')
                at++;
            if (at >= version.size())
                break;
            // The fourth part takes the rest of the string with its spaces, since driver build
            // text often holds several words.
            if (count == 3)
            {
                parts[count++] = version.substr(at);
                break;
            }
            const size_t end = version.find(' ', at);
            parts[count++] = version.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? version.size() : end + 1;
        }
        if (count >= 3 && parts[0] == "OpenGL" && parts[1] == "ES")
        {
            // atoi stops at the first character that is not a digit, so "3.2" gives 3 and the
            // minor version is dropped.
            g.versionFromString = atoi(parts[2].c_str());
            if (count == 4)
                caps.driverLibraryString = parts[3];
        }
        // Makes the fixed string start with "OpenGL" in both cases: "4.1 Build 9" becomes "OpenGL
        // 4.1 Build 9", while a string whose first word is already "OpenGL" is kept unchanged. The
        // count test covers an empty version string, which has no first part to compare.
        caps.fixedVersionString = (count > 0 && parts[0] == "OpenGL") ? version : "OpenGL " + version;
    }
}

namespace gles
{
// Maps the level to the shader target number stored in caps.shaderLevel. Levels are listed by name
// instead of compared by order, so a level missing from the lists, including one added later,
// falls through to 30.
int GetShaderTargetLevel(GfxDeviceLevelGL level)
{
    if (level == kGfxLevelCore43 || level == kGfxLevelCore44 || level == kGfxLevelCore45 || level == kGfxLevelES31 || level == kGfxLevelES31AEP)
        return 50;
    if (level == kGfxLevelCore41 || level == kGfxLevelCore42)
        return 41;
    if (level == kGfxLevelCore32 || level == kGfxLevelCore33 || level == kGfxLevelCore40 || level == kGfxLevelES3)
        return 40;
    return 30;
}

// Estimates video memory from system memory m, both in MB. p is m rounded up to a power of two;
// the result is the smaller of p/4 and p - m, but at least m/16. For m = 3000, p is 4096, the
// candidates are 1024 and 1096, and the result is 1024. For m = 3900 the gap is only 196, so the
// floor of 243 wins. An exact power such as 2048 has no gap and gives 128.
int ComputeVideoMemoryMB(int m)
{
    if (m <= 0)
        return 0;
    // m - 1 keeps an exact power of two from being rounded up to the next one. The case m == 1 is
    // split off because __builtin_clz(0) is undefined.
    const unsigned p = m == 1 ? 1u : 1u << (32 - __builtin_clz(static_cast<unsigned>(m - 1)));
    const int quarter = static_cast<int>(p / 4);
    const int rest = static_cast<int>(p) - m;
    const int low = quarter < rest ? quarter : rest;
    return low > m / 16 ? low : m / 16;
}

// Lowers the requested level to what the context version offers and never raises it. A request for
// kGfxLevelCore45 on a 4.1 context gives kGfxLevelCore41, and an ES request on a 3.0 context gives
// at most kGfxLevelES3. Versions without a branch, such as ES 3.1 or desktop 4.6, leave limit at
// kGfxLevelCount, so the request stands. The comparison relies on the levels of each family being
// numbered in ascending order.
GfxDeviceLevelGL ClampLevelToVersion(GfxDeviceLevelGL requested, int major, int minor)
{
    GfxDeviceLevelGL limit = kGfxLevelCount;
    if (IsGfxLevelES(requested) || requested == kGfxLevelLegacy)
    {
        if (major == 2)
            limit = kGfxLevelES2;
        else if (major == 3 && minor == 0)
            limit = kGfxLevelES3;
    }
    else if (IsGfxLevelCore(requested))
    {
        // Desktop 3.x has just two possible limits: 3.3 and above give kGfxLevelCore33, lower
        // minors kGfxLevelCore32. For 4.x the minor number is added to kGfxLevelCore40, which
        // needs the levels from Core40 to Core45 to be consecutive.
        if (major == 3)
            limit = minor > 2 ? kGfxLevelCore33 : kGfxLevelCore32;
        else if (major == 4 && minor >= 0 && minor <= 5)
            limit = kGfxLevelCore40 + minor;
    }
    return requested < limit ? requested : limit;
}

// Needs a current GL context and an api whose entry points are already loaded, since it queries GL
// and tests those pointers. level is both input and output: the caller gets back the level after
// clamping. The sections depend on their order, so moving a block up can make it read a flag that
// is not yet set.
void InitCaps(ApiGLES* api, GraphicsCaps* capsPtr, GfxDeviceLevelGL& level)
{
    GraphicsCaps& caps = *capsPtr;
    GraphicsCapsGLES& g = caps.gles;
    // The global points into the caller's record instead of at a copy, so the record has to
    // outlive its users. It is set before anything else, and so already valid when
    // InitShaderCacheGLES is called further down.
    g_GraphicsCapsGLES = &g;

    // 1. Version and level.
    if (level == kGfxLevelES2)
    {
        // GL_MAJOR_VERSION and GL_MINOR_VERSION do not exist in ES 2.0, where asking for them
        // raises a GL error, so the version is written directly.
        g.majorVersion = 2;
        g.minorVersion = 0;
    }
    else
    {
        g.majorVersion = api->Get(GL_MAJOR_VERSION);
        g.minorVersion = api->Get(GL_MINOR_VERSION);
        // If both numbers are zero, the driver did not answer the query, and the requested level
        // is kept as it is.
        if (g.majorVersion != 0 || g.minorVersion != 0)
            level = ClampLevelToVersion(level, g.majorVersion, g.minorVersion);
    }
    // Stored after clamping; InitRenderTextureFormatSupport takes its level from here.
    g.featureLevel = level;
    // Two-digit form of the context version, so 4.5 becomes 45. It comes from the context and not
    // from the clamped level, so the two can differ.
    const int V = g.majorVersion * 10 + g.minorVersion;

    const bool es = IsGfxLevelES(level);
    const bool es2 = level == kGfxLevelES2;
    const bool es3 = IsGfxLevelES3(level);
    const bool es31 = level == kGfxLevelES31 || level == kGfxLevelES31AEP;
    const bool aep = level == kGfxLevelES31AEP;
    const bool desktop = IsGfxLevelCore(level);
    // Enum order alone would not separate the families, so each of these range tests also asks for
    // a desktop level.
    const bool core33up = level >= kGfxLevelCore33 && desktop;
    const bool core40up = level >= kGfxLevelCore40 && desktop;
    const bool core41up = level >= kGfxLevelCore41 && desktop;
    const bool core42up = level >= kGfxLevelCore42 && desktop;
    const bool core43up = level >= kGfxLevelCore43 && desktop;
    const bool core44up = level >= kGfxLevelCore44 && desktop;

    // 2. Strings.
    caps.vendorString = api->GetDriverString(gl::kDriverQueryVendor);
    caps.rendererString = api->GetDriverString(gl::kDriverQueryRenderer);
    caps.driverVersionString = api->GetDriverString(gl::kDriverQueryVersion);
    // Has to be read before the lambdas below are made, because uext captures the flag by value.
    g.forceClamped = HasARGV("force-clamped");
    // Sets versionFromString, which the texture storage decision below reads.
    ParseVersionString(caps);

    const bool clamped = g.forceClamped;
    auto ext = [api](const char* name) { return api->QueryExtension(name); };
    // An "unclamped" test: false for every name under force-clamped.
    auto uext = [api, clamped](const char* name) { return !clamped && api->QueryExtension(name); };
    // Tests that hold unless clamped on a level other than ES 3.1 AEP.
    const bool aepAllowed = !clamped || aep;

    const std::string& renderer = caps.rendererString;
    // Substring tests on driver text, not exclusive by construction. Vivante is the exception in
    // its source: it is looked up in the vendor string instead of the renderer string.
    g.isPowerVR = Contains(renderer, "PowerVR");
    g.isMali = Contains(renderer, "Mali");
    g.isAdreno = Contains(renderer, "Adreno");
    g.isTegra = Contains(renderer, "Tegra");
    g.isIntel = Contains(renderer, "Intel");
    g.isNvidia = Contains(renderer, "NVIDIA");
    g.isAMD = Contains(renderer, "AMD") || Contains(renderer, "ATI");
    g.isVivante = Contains(caps.vendorString, "Vivante");
    g.isLowEndGPU = false;
    if (es2)
        for (const char* name : kLowEndRenderers)
            g.isLowEndGPU = g.isLowEndGPU || Contains(renderer, name);
    g.useAdrenoFramebufferWorkaround = g.isAdreno;
    g.useTiledClearWorkaround = g.isPowerVR || g.isMali;

    // The driver's limit is cut to the number ApiGLES supports. Texture units, uniform buffer,
    // storage buffer and atomic counter bindings are limited the same way further down.
    g.maxVertexAttributes = api->Get(GL_MAX_VERTEX_ATTRIBS);
    if (g.maxVertexAttributes > ApiGLES::kMaxVertexAttribs)
        g.maxVertexAttributes = ApiGLES::kMaxVertexAttribs;
    g.hasVertexTextures = api->Get(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS) > 0;
    // ES 2 reports this limit in four-component vectors and later versions in single components.
    // The factor 4 puts both in one unit: 128 vectors become 512 components.
    g.maxVertexUniforms = es2 ? 4 * api->Get(GL_MAX_VERTEX_UNIFORM_VECTORS) : api->Get(GL_MAX_VERTEX_UNIFORM_COMPONENTS);

    g.shaderRendererTagCount = 0;
    if (desktop)
        g.shaderRendererTags[g.shaderRendererTagCount++] = "glcore ";
    else if (es2)
        g.shaderRendererTags[g.shaderRendererTagCount++] = "gles ";
    else if (es3)
        g.shaderRendererTags[g.shaderRendererTagCount++] = "gles3 ";

    // Already false under force-clamped because it is built with uext. It is computed early since
    // the sRGB flag, hasS3TCCompression and three texture formats reuse it.
    const bool s3tc = uext("GL_EXT_texture_compression_s3tc") || uext("WEBGL_compressed_texture_s3tc") || uext("WEBKIT_WEBGL_compressed_texture_s3tc");
    g.hasSRGB = desktop || es3 || uext("GL_EXT_sRGB") || uext("GL_EXT_texture_sRGB");
    g.hasSRGBDecode = uext("GL_EXT_texture_sRGB_decode");
    g.hasS3TCSRGB = (desktop && s3tc) || ext("GL_NV_sRGB_formats");
    g.hasPVRTCSRGB = es && ext("GL_EXT_pvrtc_sRGB");
    g.hasES3Compatibility = desktop && ext("GL_ARB_ES3_compatibility");
    g.hasES31Compatibility = desktop && ext("GL_ARB_ES3_1_compatibility");
    // Uses ext behind aepAllowed instead of uext, so a clamped run at the ES 3.1 AEP level still
    // finds these extensions. Tessellation, ASTC and advanced blending follow the same rule.
    g.hasGeometryShader = desktop || (aepAllowed && (ext("GL_ARB_geometry_shader4") || ext("GL_OES_geometry_shader") || ext("GL_EXT_geometry_shader")));
    g.hasTessellationShader = core40up || (aepAllowed && (ext("GL_ARB_tessellation_shader") || ext("GL_OES_tessellation_shader") || ext("GL_EXT_tessellation_shader")));
    // Tessellation needs its patch entry.
    g.hasTessellationShader = g.hasTessellationShader && api->glPatchParameteri != nullptr;
    g.hasUniformBuffer = desktop || es3 || uext("GL_ARB_uniform_buffer_object");
    g.hasBufferStorage = core44up || ((uext("GL_ARB_buffer_storage") || uext("GL_EXT_buffer_storage")) && api->glBufferStorage != nullptr);
    // The extension name is not enough: each debug entry has to be loaded too, so code that sees
    // the flag can call them without its own null tests. Marker and label support fall back to the
    // EXT extensions when this is false.
    g.hasDebugKHR = ext("GL_KHR_debug") && api->glDebugMessageControl && api->glDebugMessageCallback && api->glDebugMessageInsert
        && api->glObjectLabel && api->glGetObjectLabel && api->glPushDebugGroup && api->glPopDebugGroup;
    g.debugStateVerification = false;
    g.hasDebugMarker = g.hasDebugKHR || (ext("GL_EXT_debug_marker") && api->glPushGroupMarker && api->glPopGroupMarker);
    g.hasDebugLabel = g.hasDebugKHR || (ext("GL_EXT_debug_label") && api->glLabelObject != nullptr);
    g.hasBlitFramebuffer = (desktop || es3 || (uext("GL_NV_framebuffer_blit") && uext("GL_NV_read_buffer")) || uext("GL_ARB_framebuffer_blit"))
        && api->glBlitFramebuffer != nullptr;
    // A resolve can go through a framebuffer blit or through Apple's own resolve entry, so this
    // depends on hasBlitFramebuffer, set just above.
    g.hasMultisampleResolve = g.hasBlitFramebuffer || (ext("GL_APPLE_framebuffer_multisample") && api->glResolveMultisampleFramebuffer);
    g.drawFramebufferTarget = (g.hasMultisampleResolve && g.isVivante) ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER;
    g.hasSRGBWriteControl = desktop || uext("GL_EXT_sRGB_write_control") || uext("GL_ARB_framebuffer_sRGB");
    g.hasBlitScaled = uext("GL_EXT_framebuffer_multisample_blit_scaled");
    g.hasInvalidateFramebuffer = (core43up || es3 || uext("GL_ARB_invalidate_subdata") || uext("GL_EXT_discard_framebuffer"))
        && api->glInvalidateFramebuffer != nullptr;
    if (es3 || desktop)
        g.hasDrawBuffers = true;
    else if (es2)
        g.hasDrawBuffers = (ext("WEBGL_draw_buffers") || (ext("GL_NV_draw_buffers") && ext("GL_NV_fbo_color_attachments")));
    else
        g.hasDrawBuffers = false;
    g.hasDrawBuffers = g.hasDrawBuffers && api->glDrawBuffers != nullptr;
    // Without GL_ARB_ES2_compatibility, a desktop framebuffer counts as incomplete when its draw
    // buffer names an attachment that is not there. A depth-only framebuffer then needs its draw
    // buffer set to GL_NONE. On Intel and AMD the flag is set on desktop whatever the extension
    // list says.
    g.needsDrawBufferNone = desktop && (!ext("GL_ARB_ES2_compatibility") || g.isIntel || g.isAMD);
    g.hasDepth24 = es2 ? ext("GL_OES_depth24") : true;

    // 3. Texture swizzle.
    if (Contains(renderer, "Radeon HD 2") || Contains(renderer, "Radeon HD 3") || Contains(renderer, "Radeon HD 4"))
        g.textureSwizzleSupport = 0;
    else if (core33up || es3)
        g.textureSwizzleSupport = 2;
    else if (level == kGfxLevelCore32)
        g.textureSwizzleSupport = 1;
    else if (clamped)
        g.textureSwizzleSupport = 0;
    else if (ext("GL_ARB_texture_swizzle") || ext("GL_EXT_texture_swizzle"))
        g.textureSwizzleSupport = 2;
    else if (ext("GL_APPLE_texture_format_BGRA8888") || ext("GL_EXT_texture_format_BGRA8888") || ext("GL_IMG_texture_format_BGRA8888"))
        g.textureSwizzleSupport = 1;
    else
        g.textureSwizzleSupport = 0;

    // 4. Texture storage.
    if (core42up || es3)
        g.hasTextureStorage = true;
    else if (clamped)
        g.hasTextureStorage = false;
    else if (ext("GL_ARB_texture_storage"))
        g.hasTextureStorage = true;
    else if (ext("GL_EXT_texture_storage"))
        g.hasTextureStorage = !es || ext("GL_APPLE_texture_max_level") || g.versionFromString > 2;
    else
        g.hasTextureStorage = false;
    // Whatever branch was taken, the flag holds only with a loaded glTexStorage2D. In the
    // GL_EXT_texture_storage branch an ES context needs GL_APPLE_texture_max_level or a version
    // string above 2: an ES 2 level on a driver reporting "OpenGL ES 3.0" passes through its
    // parsed 3, while "OpenGL ES 2.0" needs the Apple extension.
    g.hasTextureStorage = g.hasTextureStorage && api->glTexStorage2D != nullptr;

    g.isNonDesktopLevel = !desktop;
    g.hasTextureMultisample = desktop || es31 || uext("GL_ARB_texture_multisample");
    g.hasTextureBaseLevel = !es2;
    g.hasCopyImage = (core43up || aep || uext("GL_ARB_copy_image") || uext("GL_OES_copy_image") || uext("GL_EXT_copy_image"))
        && api->glCopyImageSubData != nullptr;
    g.hasDesktopContext = desktop || HasARGV("force-desktop-glcontext");
    g.hasES2TextureStorage = es2 && g.hasTextureStorage;
    g.hasSamplerObjects = (core33up || es3 || uext("GL_ARB_sampler_objects")) && api->glGenSamplers != nullptr && api->glBindSampler != nullptr;
    g.hasMapBuffer = (desktop || uext("GL_OES_mapbuffer") || uext("GL_ARB_vertex_buffer_object")) && api->glMapBuffer != nullptr;
    g.hasMapBufferRange = (desktop || es3 || uext("GL_EXT_map_buffer_range") || uext("GL_ARB_map_buffer_range")) && api->glMapBufferRange != nullptr;
    g.hasQueryBuffer = core44up || uext("GL_ARB_query_buffer_object") || uext("GL_AMD_query_buffer_object");
    g.hasCopyBuffer = (desktop || es3 || uext("GL_ARB_copy_buffer")) && api->glCopyBufferSubData != nullptr;
    g.hasIndirectParameters = uext("GL_ARB_indirect_parameters");
    g.hasClearBuffer = (core44up || uext("GL_ARB_clear_buffer_object")) && api->glClearBufferSubData != nullptr;
    g.hasMapBufferRangeForDynamics = g.hasMapBufferRange;
    // The desktop core profile has no usable default vertex array, so drawing there requires one
    // to be bound.
    g.usesDefaultVertexArray = (desktop || es31) && api->glBindVertexArray != nullptr;
    g.hasDrawIndirect = (core40up || es31 || uext("GL_ARB_draw_indirect")) && api->glDrawArraysIndirect != nullptr;
    g.hasMultiDrawIndirect = core43up || uext("GL_EXT_multi_draw_indirect") || uext("GL_ARB_multi_draw_indirect");
    g.hasDrawBaseVertex = (desktop || uext("GL_EXT_draw_elements_base_vertex") || uext("GL_OES_draw_elements_base_vertex")
        || uext("GL_ARB_draw_elements_base_vertex")) && api->glDrawElementsBaseVertex != nullptr;
    if (desktop || es3)
        g.hasPackedDepthStencil = true;
    else if (es2)
        g.hasPackedDepthStencil = ext("GL_OES_packed_depth_stencil") || ext("GL_EXT_packed_depth_stencil");
    else
        g.hasPackedDepthStencil = false;
    g.hasStencilTexturing = core43up || es31 || uext("GL_ARB_stencil_texturing");
    g.hasFenceSync = (desktop || es3) && api->glFenceSync != nullptr;
    g.hasES3DrawPath = desktop || es3;
    // Tests the context version, so an AMD 4.5 context sets this even when a lower level was
    // requested.
    g.requiresBlitRebind = V >= 45 && g.isAMD;
    g.rebindProgramEachUse = false;
    if (es2)
    {
        // High precision is optional in ES 2 fragment shaders, and a driver without it reports
        // zero for range and precision. Starting from zeros means a call that writes nothing also
        // counts as unsupported. Other levels take the support for granted.
        GLint range[2] = { 0, 0 };
        GLint precision = 0;
        api->glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, range, &precision);
        g.hasFragmentHighPrecision = range[0] != 0 || range[1] != 0 || precision != 0;
    }
    else
        g.hasFragmentHighPrecision = true;
    g.hasShaderTextureLOD = es2 ? ext("GL_EXT_shader_texture_lod") : true;
    g.hasFaultyShaderTextureLOD = false;
    g.unbindBufferAfterUse = false;
    g.noBinariesWithGeometry = false;
    g.vivanteFormatWorkaround = g.isVivante;
    g.disableInvalidateAttachments = false;
    g.bindBuffersToOwnTarget = g.isMali;
    g.clearBeforePresent = true;
    g.finishBeforeTextureUpload = false;
    g.useBlendForNoColorWrite = false;
    g.rebindArrayBufferAfterElementArray = false;
    g.prepareFramebufferOnActivate = false;
    g.hasPolygonMode = desktop && api->glPolygonMode != nullptr;
    g.hasClearDepthf = core41up || es || uext("GL_ARB_ES2_compatibility");
    // Timer queries: begin, end and the results are all needed, not only names.
    g.hasDisjointTimerQuery = !g.isNvidia && !g.isTegra && !g.isAdreno && !clamped && ext("GL_EXT_disjoint_timer_query");
    // ES levels always get the flag. On desktop it comes with GL 4.1, or below that with
    // GL_ARB_ES2_compatibility, and Intel is excluded in both cases.
    if (es)
        g.hasBGRAReadback = true;
    else if (core41up)
        g.hasBGRAReadback = !g.isIntel;
    else
        g.hasBGRAReadback = uext("GL_ARB_ES2_compatibility") && !g.isIntel;
    g.hasInternalFormatQuery2 = core43up || uext("GL_ARB_internalformat_query2");
    g.hasDirectStateAccess = level == kGfxLevelCore45 || uext("GL_ARB_direct_state_access");
    g.hasNVDepthNonlinear = uext("GL_NV_depth_nonlinear");
    g.hasNVCoverageSample = uext("GL_NV_coverage_sample");
    g.supportsRenderToMipLevels = true;
    // The copy-write binding point takes no part in drawing, so buffer updates through it leave
    // the vertex bindings alone. Without buffer copies, updates have to go through the array
    // buffer binding and replace what was bound there.
    g.memoryBufferTarget = g.hasCopyBuffer ? gl::kCopyWriteBuffer : gl::kArrayBuffer;

    // GraphicsCaps rules.
    caps.extraVertexChannels = 0x86;
    caps.shaderLevel = GetShaderTargetLevel(level);
    caps.vendorID = 0;
    caps.rendererID = 0;
    caps.maxVSyncCount = 1;
    caps.usesOpenGLTextureCoords = true;
    caps.hasTiledGPU = g.isPowerVR || g.isAdreno || g.isMali || g.isVivante;
    caps.hasHiddenSurfaceRemovalGPU = g.isPowerVR;
    caps.videoMemoryMB = static_cast<float>(ComputeVideoMemoryMB(PhysicalMemoryMB()));
    caps.hasStereoscopic3D = false;
    if (desktop)
    {
        // Asked on desktop only, because ES has no such query. The zero start makes a failed query
        // read as no stereo.
        GLint stereo = 0;
        api->glGetIntegerv(0x0C33 /* GL_STEREO */, &stereo);
        caps.hasStereoscopic3D = stereo == 1;
    }
    // Below GL 4.3 and ES 3.1, all three extensions are needed together. Both entry points are
    // required in every case, the core levels included.
    caps.supportsComputeShaders = (core43up || es31 || (uext("GL_ARB_compute_shader") && uext("GL_ARB_shader_image_load_store")
        && uext("GL_ARB_shader_storage_buffer_object"))) && api->glDispatchCompute != nullptr && api->glMemoryBarrier != nullptr;
    caps.hasMultiSampleAutoResolve = (uext("GL_EXT_multisampled_render_to_texture") || uext("GL_IMG_multisampled_render_to_texture"))
        && api->glFramebufferTexture2DMultisample != nullptr;
    // Rendering to a texture with automatic resolve also counts as multisampling, so
    // hasMultiSampleAutoResolve must be decided first.
    caps.hasMultiSample = (desktop || es3 || caps.hasMultiSampleAutoResolve || uext("GL_ARB_framebuffer_object")
        || uext("GL_APPLE_framebuffer_multisample") || (uext("GL_NV_framebuffer_multisample") && uext("GL_NV_framebuffer_blit")))
        && api->glRenderbufferStorageMultisample != nullptr;
    g.maxSamples = 1;
    if (caps.hasMultiSample || caps.hasMultiSampleAutoResolve)
    {
        // The IMG extension has its own enum for the sample limit. A reported limit of 0 switches
        // both multisample flags off again, and maxSamples goes back to 1, so it is not left at 0.
        g.maxSamples = api->Get(ext("GL_IMG_multisampled_render_to_texture") ? GL_MAX_SAMPLES_IMG : GL_MAX_SAMPLES);
        if (g.maxSamples == 0)
        {
            caps.hasMultiSample = caps.hasMultiSampleAutoResolve = false;
            g.maxSamples = 1;
        }
    }
    caps.disableSRGBWriteForBlit = false;
    caps.srgbWriteOnlyToBackBuffer = false;
    caps.hasMipLevelBias = desktop;
    caps.hasMipMaxLevel = es2 ? ext("GL_APPLE_texture_max_level") : true;
    const int npot = (desktop || es3 || uext("GL_OES_texture_npot") || uext("GL_ARB_texture_non_power_of_two")) ? 2 : 1;
    caps.npot = static_cast<NPOTCaps>(npot);
    caps.sparseTextureSupport = (uext("GL_ARB_sparse_texture") || uext("GL_EXT_sparse_texture")) && api->glTexPageCommitment != nullptr ? 1 : 0;
    caps.supports3DTextures = (es2 ? ext("GL_OES_texture_3D") : true) && api->glTexImage3D != nullptr;
    caps.supports2DArrayTextures = !g.isVivante && !es2;
    caps.hasHalfFloatFilter = !es2 || ext("GL_OES_texture_half_float_linear") || ext("GL_ARB_texture_float");
    caps.hasFloatFilter = desktop || ext("GL_OES_texture_float_linear") || ext("GL_ARB_texture_float");
    caps.isNonESLevel = !es;
    int units = api->Get(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    if (units > ApiGLES::kMaxTextureUnits)
        units = ApiGLES::kMaxTextureUnits;
    caps.maxTexUnits = caps.maxTexImageUnits = caps.maxTexCoords = units;
    caps.maxTextureSize = api->Get(GL_MAX_TEXTURE_SIZE);
    caps.maxCubeMapSize = api->Get(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    // The layer limit is queried only where array textures are supported, since ES 2 does not know
    // the enum. The anisotropy query below is guarded in the same way, and its fallback of 1 makes
    // hasAnisoFilter false.
    caps.maxTextureArraySlices = caps.supports2DArrayTextures ? api->Get(GL_MAX_ARRAY_TEXTURE_LAYERS) : 1;
    caps.maxAnisoLevel = (uext("GL_EXT_texture_filter_anisotropic") || uext("WEBKIT_EXT_texture_filter_anisotropic"))
        ? api->Get(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT) : 1;
    caps.hasAnisoFilter = caps.maxAnisoLevel > 1;
    caps.copyTextureSupport = g.hasCopyImage ? 31 : 0;
    // supportsRenderTextures is an input here: this method reads it but does not assign it, so it
    // must hold its final value before the call. It also decides hasRenderTo3D and whether
    // maxRenderTextureSize is written.
    caps.hasRenderTextureMips = caps.supportsRenderTextures;
    caps.hasRenderTo3D = caps.supportsRenderTextures && caps.supports3DTextures && caps.supports2DArrayTextures;
    // Below ES 3, only Adreno has to list the cube map depth extension; other GPUs are taken to
    // support it.
    caps.hasRenderToCubemapDepth = (desktop || es3) ? true : (!g.isAdreno || ext("GL_OES_depth_texture_cube_map"));
    caps.supportsDepthTexture = !es2 || ext("GL_OES_depth_texture") || ext("GL_GOOGLE_depth_texture") || ext("WEBGL_depth_texture")
        || ext("GL_WEBGL_depth_texture") || ext("GL_ARB_depth_texture");
    caps.hasStencilInDepthTexture = caps.supportsDepthTexture && caps.hasRenderToCubemapDepth && g.hasPackedDepthStencil;
    caps.supportsHDR = !es2;
    if (g.hasDrawBuffers)
    {
        int mrts = api->Get(GL_MAX_COLOR_ATTACHMENTS);
        // Keeps the count between 1 and 8: a reported 0 becomes 1 and 16 becomes 8.
        caps.maxMRTs = mrts < 1 ? 1 : (mrts > 8 ? 8 : mrts);
    }
    else
        caps.maxMRTs = 1;
    caps.npotRT = npot;
    caps.isES2Level = es2;
    caps.isDesktopGLLevel = desktop;
    caps.hasSRGBReadWrite = false;
    if (caps.supportsRenderTextures)
        caps.maxRenderTextureSize = api->Get(GL_MAX_RENDERBUFFER_SIZE);
    caps.supportsShadows = es2 ? caps.supportsDepthTexture : true;
    caps.hasNativeShadowMap = !es2;
    caps.hasHalfVertexFormat = desktop || es3 || uext("GL_OES_vertex_half_float");
    caps.hasRawShadowDepthSampling = caps.supportsShadows;
    // Non-ES levels get 2. ES levels get 1, or 0 when an ES 2 renderer matched the low-end list.
    caps.shaderHardwareTier = !es ? 2 : (es2 && g.isLowEndGPU ? 0 : 1);
    caps.isGLESLevel = es;
    caps.hasTransformFeedback = false;
    if (es2)
        g.maxTransformFeedbackBuffers = 0;
    else if (core40up)
    {
        // The query for the buffer count arrived with GL 4.0, so lower desktop levels and ES 3 use
        // a fixed 1. The result is limited to 4, and a missing glBeginTransformFeedback then sets
        // it to 0, which also turns off hasTransformFeedback and GPU skinning.
        g.maxTransformFeedbackBuffers = api->Get(GL_MAX_TRANSFORM_FEEDBACK_BUFFERS);
        if (g.maxTransformFeedbackBuffers > 4)
            g.maxTransformFeedbackBuffers = 4;
    }
    else
        g.maxTransformFeedbackBuffers = (desktop || es3) ? 1 : 0;
    if (api->glBeginTransformFeedback == nullptr)
        g.maxTransformFeedbackBuffers = 0;
    caps.hasTransformFeedback = g.maxTransformFeedbackBuffers > 0;
    // The skinning programs are GLSL ES 3.00 with integer attributes.
    caps.hasGPUSkinning = caps.hasTransformFeedback && !es2 && !desktop;
    // Without uniform buffers both limits keep the values they had before the call, so check
    // hasUniformBuffer before using them. The compute limits below behave alike with
    // supportsComputeShaders.
    if (g.hasUniformBuffer)
    {
        g.maxUniformBufferBindings = api->Get(GL_MAX_UNIFORM_BUFFER_BINDINGS);
        if (g.maxUniformBufferBindings > ApiGLES::kMaxUniformBufferBindings)
            g.maxUniformBufferBindings = ApiGLES::kMaxUniformBufferBindings;
        g.maxUniformBlockSize = api->Get(GL_MAX_UNIFORM_BLOCK_SIZE);
    }
    if (caps.supportsComputeShaders)
    {
        g.maxShaderStorageBufferBindings = api->Get(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS);
        if (g.maxShaderStorageBufferBindings > ApiGLES::kMaxStorageBufferBindings)
            g.maxShaderStorageBufferBindings = ApiGLES::kMaxStorageBufferBindings;
        g.maxAtomicCounterBufferBindings = api->Get(GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS);
        if (g.maxAtomicCounterBufferBindings > ApiGLES::kMaxAtomicCounterBindings)
            g.maxAtomicCounterBufferBindings = ApiGLES::kMaxAtomicCounterBindings;
    }
    // Starts from uniform buffer support and is then narrowed. Levels that are neither desktop nor
    // ES 3 need an instancing extension and no clamping, desktop needs GL 4.1 or later, and ES 3
    // passes as it is. Last, both instanced draw entries must be loaded.
    caps.supportsInstancing = g.hasUniformBuffer;
    if (!desktop && !es3)
    {
        if (clamped || !(ext("GL_NV_draw_instanced") || ext("GL_EXT_draw_instanced") || ext("GL_ARB_draw_instanced") || ext("ANGLE_instanced_arrays")))
            caps.supportsInstancing = false;
    }
    else if (desktop && !core41up)
        caps.supportsInstancing = false;
    caps.supportsInstancing = caps.supportsInstancing && api->glDrawArraysInstanced != nullptr && api->glDrawElementsInstanced != nullptr;
    caps.hasSeparateAlphaBlend = true;
    caps.hasBlendSub = true;
    caps.hasBlendMinMax = es2 ? ext("GL_EXT_blend_minmax") : true;
    caps.hasBlendAdvanced = aepAllowed && (ext("GL_KHR_blend_equation_advanced") || ext("GL_NV_blend_equation_advanced"));
    caps.hasBlendAdvancedCoherent = uext("GL_KHR_blend_equation_advanced_coherent") || uext("GL_NV_blend_equation_advanced_coherent");
    // Without coherent blending, overlapping draws need a barrier between them to read correct
    // colors. If glBlendBarrier is missing, there is no way to order them, so advanced blending is
    // dropped.
    if (caps.hasBlendAdvanced && !caps.hasBlendAdvancedCoherent && api->glBlendBarrier == nullptr)
        caps.hasBlendAdvanced = false;
    caps.hasTimerQuery = core33up || uext("GL_ARB_timer_query") || uext("GL_NV_timer_query") || g.hasDisjointTimerQuery;
    // Every entry the timer queries call must have resolved.
    caps.hasTimerQuery = caps.hasTimerQuery && api->glGenQueries && api->glDeleteQueries && api->glBeginQuery && api->glEndQuery
        && api->glGetQueryObjectui64v;
    caps.hasS3TCCompression = s3tc;

    // 8. Texture formats.
    const bool pvrtc = uext("GL_IMG_texture_compression_pvrtc") || uext("WEBGL_compressed_texture_pvrtc");
    const bool atc = uext("GL_AMD_compressed_ATC_texture") || uext("GL_ATI_texture_compression_atitc") || uext("WEBGL_compressed_texture_atc");
    const bool astc = aepAllowed && (ext("GL_KHR_texture_compression_astc_ldr") || ext("WEBGL_compressed_texture_astc_ldr"));
    // AMD is excluded even on levels where GL requires ETC2, such as 4.3. There f[41] to f[47] are
    // off, and f[34] depends on the ETC1 extensions alone.
    const bool etc2 = g.isAMD ? false : (core43up || es3 || uext("GL_ARB_ES3_compatibility") || uext("WEBGL_compressed_texture_es3"));
    const bool rg = desktop || es3 || uext("GL_EXT_texture_rg") || uext("GL_ARB_texture_rg");
    const bool floatTex = desktop || es3 || uext("GL_OES_texture_float") || uext("GL_ARB_texture_float");
    const bool halfTex = desktop || es3 || uext("GL_OES_texture_half_float") || uext("GL_ARB_texture_float");
    const bool norm16 = es ? ext("GL_EXT_texture_norm16") : true;
    // Indexed by the engine's texture format number. Entries not written below, such as 1, 3 and
    // 4, keep the value they had before the call.
    bool* f = caps.supportsTextureFormat;
    f[2] = f[5] = f[6] = false;
    f[7] = true;
    f[8] = desktop;
    // Requires swizzle support of exactly 2, while f[14] further down accepts 1 as well.
    f[9] = norm16 && g.textureSwizzleSupport == 2;
    // Each of the three formats also has extensions of its own. A driver that lists only
    // GL_EXT_texture_compression_dxt1 gets f[10] but not f[11] or f[12].
    f[10] = !clamped && (s3tc || ext("GL_EXT_texture_compression_dxt1") || ext("GL_ANGLE_texture_compression_dxt1"));
    f[11] = !clamped && (s3tc || ext("GL_CHROMIUM_texture_compression_dxt3") || ext("GL_ANGLE_texture_compression_dxt3"));
    f[12] = !clamped && (s3tc || ext("GL_CHROMIUM_texture_compression_dxt5") || ext("GL_ANGLE_texture_compression_dxt5"));
    f[14] = g.textureSwizzleSupport != 0;
    f[15] = f[16] = halfTex && rg;
    f[17] = halfTex;
    f[18] = f[19] = rg && floatTex;
    f[20] = floatTex;
    for (int i = 30; i <= 33; i++) f[i] = pvrtc;
    f[34] = etc2 || uext("GL_OES_compressed_ETC1_RGB8_texture") || uext("WEBGL_compressed_texture_etc1");
    f[35] = f[36] = atc;
    for (int i = 41; i <= 47; i++) f[i] = etc2;
    for (int i = 48; i <= 59; i++) f[i] = astc;
    // Cleared first because the loops below only set entries to true. With compute support six
    // formats are enabled on all levels, and desktop adds six more.
    std::memset(caps.supportsRandomWriteFormat, 0, sizeof(caps.supportsRandomWriteFormat));
    if (caps.supportsComputeShaders)
    {
        for (int i : { 0, 2, 11, 14, 17, 19 }) caps.supportsRandomWriteFormat[i] = true;
        if (desktop)
            for (int i : { 8, 12, 13, 15, 16, 18 }) caps.supportsRandomWriteFormat[i] = true;
    }

    // The default render-texture format follows a 565 back buffer.
    g.defaultRenderTextureFormat = 0;
    // GL answers the bit counts for the framebuffer bound at this moment, so the back buffer must
    // be bound here. Desktop is skipped because the core profile has dropped these queries.
    if (!desktop && api->Get(GL_RED_BITS) == 5 && api->Get(GL_GREEN_BITS) == 6 && api->Get(GL_BLUE_BITS) == 5)
        g.defaultRenderTextureFormat = 4;

    // 5. Program binaries (the binary cache itself is set up with the programs).
    g.hasProgramBinary = false;
    // A driver can expose the entry points and still offer zero binary formats, in which case no
    // program could be stored, so the format count must be above 0. Vivante and renderers
    // containing "Immersion" are excluded before anything is queried.
    if (!Contains(renderer, "Immersion") && !g.isVivante
        && (core41up || es3 || (!clamped && (ext("GL_OES_get_program_binary") || ext("GL_ARB_get_program_binary")))))
        g.hasProgramBinary = api->Get(GL_NUM_PROGRAM_BINARY_FORMATS) > 0 && api->glGetProgramBinary != nullptr && api->glProgramBinary != nullptr;
    // The retrievable hint belongs to GL 4.1, ES 3 and the ARB extension.
    // GL_OES_get_program_binary does not define it, so a driver with that extension alone has
    // binaries but no hint.
    g.hasProgramBinaryRetrievableHint = g.hasProgramBinary && (core41up || es3 || ext("GL_ARB_get_program_binary"));
    if (g.hasProgramBinary)
        InitShaderCacheGLES(*api);

    // Engine-wide facts the device layer reads.
    caps.glLevel = level;
    caps.usesOpenGLDepthRange = true;
    caps.hasNativeQuads = false;

    // 10. Console output.
    printf_console("Renderer: %s\n", caps.rendererString.c_str());
    printf_console("Vendor:   %s\n", caps.vendorString.c_str());
    printf_console("Version:  %s\n", caps.driverVersionString.c_str());
    // Prints the major version parsed from the driver string, which is 0 for strings that do not
    // start with "OpenGL ES".
    printf_console("GLES:     %d\n", g.versionFromString);
    const std::string extensions = api->GetExtensionString();
    if (extensions.empty())
        printf_console("glGetString(GL_EXTENSIONS) - failure\n");
    else
    {
        size_t at = 0;
        while (at < extensions.size())
        {
            // Steps over repeated spaces so that no blank lines are printed. With trailing spaces,
            // at reaches the end of the string, find returns npos, and the loop stops without
            // printing.
            while (at < extensions.size() && extensions[at] == ' ')
                at++;
            const size_t end = extensions.find(' ', at);
            if (at < extensions.size())
                printf_console("%s\n", extensions.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
            at = end == std::string::npos ? extensions.size() : end + 1;
        }
    }
}

namespace
{
    // Tests one format by attaching a 16x16 texture to a temporary framebuffer and asking GL
    // whether it is complete. Formats with no GL translation return false before anything is
    // created. Only the linear variant is tested, so the answer does not cover sRGB.
    bool ProbeRenderTextureFormat(ApiGLES* api, RenderTextureFormat format)
    {
        const gl::TexFormat code = api->translate.GetRenderTextureFormat(format, kTexColorSpaceLinear);
        if (code == gl::kTexFormatNone)
            return false;
        GLuint texture = api->CreateTexture(kTexDim2D, code, 16, 16, 1);
        GLuint framebuffer = api->CreateFramebuffer();
        // The attach call works on whatever framebuffer is bound, so the new one must be bound
        // first.
        api->BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
        api->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        const bool complete = api->CheckFramebuffer(framebuffer, false);
        // Framebuffer 0 is bound before the temporary one is deleted. The caller's earlier
        // framebuffer binding is not restored.
        api->BindFramebuffer(gl::kDrawFramebuffer, 0);
        api->BindTexture(0, kTexDim2D);
        api->DeleteFramebuffer(framebuffer, 0);
        api->DeleteTexture(texture);
        return complete;
    }
}

// Call after InitCaps, whose featureLevel, forceClamped, supportsDepthTexture and
// hasNativeShadowMap are read here. It changes GL bindings through the probes, and its closing
// loop also discards errors that were pending before the call.
void InitRenderTextureFormatSupport(ApiGLES* api, GraphicsCaps* capsPtr)
{
    GraphicsCaps& caps = *capsPtr;
    const int level = caps.gles.featureLevel;
    const bool desktop = IsGfxLevelCore(level);
    const bool es3 = IsGfxLevelES3(level);
    const bool es2 = level == kGfxLevelES2;
    const bool clamped = caps.gles.forceClamped;
    auto ext = [api](const char* name) { return api->QueryExtension(name); };
    auto uext = [api, clamped](const char* name) { return !clamped && api->QueryExtension(name); };
    // The same condition as rg in InitCaps, so a change to one belongs in both.
    const bool rg = desktop || es3 || uext("GL_EXT_texture_rg") || uext("GL_ARB_texture_rg");
    // Being able to sample a float texture does not mean it can be rendered to, so these tests use
    // the color buffer extensions. On ES 3 the condition passes without an extension, and the
    // probe gives the real answer.
    const bool colorFloat = desktop || es3 || uext("GL_EXT_color_buffer_float") || uext("GL_ARB_texture_float") || uext("WEBGL_color_buffer_float");
    const bool colorHalf = desktop || es3 || uext("GL_EXT_color_buffer_half_float") || uext("GL_ARB_texture_float");
    const bool packedFloat = desktop || es3 || (!clamped && ((ext("GL_APPLE_color_buffer_packed_float") && ext("GL_APPLE_texture_packed_float")) || ext("GL_EXT_packed_float")));
    const bool rgb10a2 = es2 ? ext("GL_EXT_texture_type_2_10_10_10_REV") : true;
    auto probe = [api](int format) { return ProbeRenderTextureFormat(api, format); };

    // The index is the same number that is passed to probe. Where a condition stands before the
    // probe, a false result skips it, so no objects are created for formats already ruled out.
    bool* r = caps.supportsRenderTextureFormat;
    r[0] = true;
    r[1] = caps.supportsDepthTexture;
    r[3] = caps.hasNativeShadowMap;
    // These three have no extension condition; the probe alone decides.
    r[4] = probe(4);
    r[5] = probe(5);
    r[6] = probe(6);
    r[11] = colorFloat && probe(11);
    r[12] = rg && colorFloat && probe(12);
    r[14] = rg && colorFloat && probe(14);
    r[13] = rg && colorHalf && probe(13);
    r[15] = rg && colorHalf && probe(15);
    r[2] = colorHalf && probe(2);
    r[8] = rgb10a2 && probe(8);
    r[17] = !es2 && probe(17);
    r[18] = !es2 && probe(18);
    r[19] = !es2 && probe(19);
    r[16] = rg;
    r[10] = false;
    r[22] = packedFloat && probe(22);
    r[7] = r[9] = true;
    r[20] = r[21] = false;
    // A probe leaves GL errors behind on formats the driver refuses.
    while (api->glGetError() != GL_NO_ERROR) {}
}
}
