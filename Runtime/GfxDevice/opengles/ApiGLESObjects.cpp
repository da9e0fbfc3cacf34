// The object helpers of the wrapper: shaders and programs with their error
// reports, framebuffers with completeness reports, and texture allocation.
// Each helper that binds an object to work on it binds back what was bound,
// through the cached binds, so the cache stays true.
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include <string>
#include <vector>
#include "Runtime/GfxDevice/opengles/GLEnumsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Writes text to the console one line per call, so a long shader source goes out in small
    // pieces. "a\nb" gives "a" and "b". Text that ends in a newline gives one more empty line, and
    // an empty string gives a single empty line, because the loop also runs when at equals the
    // size.
    void PrintLines(const char* text)
    {
        std::string all(text);
        size_t at = 0;
        while (at <= all.size())
        {
            const size_t end = all.find('\n', at);
            // The npos case is kept apart because end - at would be a meaningless length when no
            // newline is left; npos takes the rest of the text instead.
            printf_console("%s\n", all.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }

    // Gives the status text for the report in CheckFramebuffer. The returned strings are literals,
    // so nobody has to free them.
    const char* FramebufferStatusName(GLenum status)
    {
        switch (status)
        {
            case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "INCOMPLETE_ATTACHMENT";
            case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "INCOMPLETE_MISSING_ATTACHMENT";
            case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS: return "INCOMPLETE_DIMENSIONS";
            case 0x8CDA: return "INCOMPLETE_FORMATS";
            case 0x8CDB: return "INCOMPLETE_DRAW_BUFFER";
            case 0x8CDC: return "INCOMPLETE_READ_BUFFER";
            case GL_FRAMEBUFFER_UNSUPPORTED: return "UNSUPPORTED";
            case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
            default: return "unknown error";
        }
    }

    // CheckFramebuffer drops empty attachment points before it calls this, so there the last
    // return is reached just for a type that is neither texture nor renderbuffer.
    const char* AttachmentTypeName(GLint type)
    {
        if (type == GL_TEXTURE)
            return "GL_TEXTURE";
        if (type == GL_RENDERBUFFER)
            return "GL_RENDERBUFFER";
        return "GL_NONE";
    }
}

// Starts the compile and hands back the shader name without looking at the result. A caller learns
// of a failure through CheckShader, which must come before the shader is relied on.
GLuint ApiGLES::CreateShader(gl::ShaderStage stage, const char* source)
{
    const GLuint shader = glCreateShader(translate.GetShaderStage(stage));
    // A null length array tells GL that source ends at its null character, so source must be
    // terminated.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// Returns true and leaves the shader alone when it compiled. On failure it logs the source, the
// stage and the compiler's log, then deletes the shader, so the caller's variable holds
// kInvalidValue afterwards and must not be used as a shader name.
bool ApiGLES::CheckShader(GLuint& shader)
{
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 1)
        return true;
    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0)
    {
        GLint sourceLength = 0;
        glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &sourceLength);
        if (sourceLength > 0)
        {
            // The source is read back from GL because the caller's string is not at hand here. The
            // extra zero byte keeps the buffer terminated whatever GL writes into it.
            std::vector<char> source(sourceLength + 1, 0);
            glGetShaderSource(shader, sourceLength, nullptr, source.data());
            // The stage is also asked from GL, as a GLenum. One overload of GetShaderStage turns
            // it into the wrapper's stage, and the inner call's result then selects the title to
            // print.
            GLint type = 0;
            glGetShaderiv(shader, GL_SHADER_TYPE, &type);
            printf_console("-------- Shader compilation failed\n");
            PrintLines(source.data());
            printf_console("-------- failed compiling:\n");
            PrintLines(translate.GetShaderTitle(translate.GetShaderStage(static_cast<GLenum>(type))));
        }
        // One byte more than the reported length, filled with zeros, so c_str() ends at the log's
        // own end.
        std::string log(static_cast<size_t>(logLength) + 1, '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, &log[0]);
        printf_console("%s\n", log.c_str());
    }
    else
        ErrorString("GLSL compilation failed, no infolog provided");
    // Must stay after the queries above: they need the shader object to exist, and this call also
    // overwrites the name.
    DeleteShader(shader);
    return false;
}

// Deletes the shader and marks the caller's variable with kInvalidValue, which makes a second call
// with the same variable do nothing. GL keeps a shader that is still attached to a program until
// it is detached or the program goes, so deleting it after the link leaves the program working.
void ApiGLES::DeleteShader(GLuint& shader)
{
    if (shader == 0 || shader == kInvalidValue)
        return;
    glDeleteShader(shader);
    shader = kInvalidValue;
}

// Builds a program from the given stages but does not link it. The caller runs LinkProgram and
// then CheckProgram. A stage that is not wanted is passed as 0, and kInvalidValue, as left by a
// failed CheckShader, is skipped in the same way.
GLuint ApiGLES::CreateGraphicsProgram(GLuint vertex, GLuint tessControl, GLuint tessEvaluation, GLuint geometry, GLuint fragment)
{
    const GLuint program = glCreateProgram();
    // The hint takes effect at the next link, so it has to be set here, before the caller links.
    // The entry point is tested as well as the cap.
    if (GetGraphicsCaps().gles.hasProgramBinaryRetrievableHint && glProgramParameteri != nullptr)
        glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    for (GLuint stage : { vertex, tessControl, tessEvaluation, geometry, fragment })
        if (stage != 0 && stage != kInvalidValue)
            glAttachShader(program, stage);
    return program;
}

// Unlike CreateGraphicsProgram this one links straight away, since there is just one stage to
// attach. The link result is still unchecked, so CheckProgram comes next.
GLuint ApiGLES::CreateComputeProgram(GLuint compute)
{
    const GLuint program = glCreateProgram();
    glAttachShader(program, compute);
    LinkProgram(program);
    return program;
}

// The counterpart of CheckShader for the link step: true leaves the program as it is, while a
// failure reports the info log, deletes the program and sets the caller's variable to
// kInvalidValue.
bool ApiGLES::CheckProgram(GLuint& program)
{
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == 1)
        return true;
    GLint logLength = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0)
    {
        std::string log(static_cast<size_t>(logLength) + 1, '\0');
        glGetProgramInfoLog(program, logLength, nullptr, &log[0]);
        ErrorStringMsg("-------- GLSL link error: %s\n\n", log.c_str());
    }
    else
        ErrorString("-------- GLSL link failed, no info log provided.");
    DeleteProgram(program);
    return false;
}

void ApiGLES::DeleteProgram(GLuint& program)
{
    if (program == 0 || program == kInvalidValue)
        return;
    // GL puts off deleting a program that is in use, and it may hand out a freed name again.
    // Binding 0 first lets the delete happen at once and keeps m_Program from holding a dead name
    // that a later program could share.
    if (m_Program == program)
        BindProgram(0, false);
    glDeleteProgram(program);
    program = kInvalidValue;
}

// Reserves a name and nothing more. GL creates the framebuffer object itself when the name is
// first bound.
GLuint ApiGLES::CreateFramebuffer()
{
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    return framebuffer;
}

// Tests the framebuffer for completeness on the draw binding and puts the earlier binding back.
// With report set, an incomplete one is logged with the status name and a line for each attachment
// point in use. The framebuffer is not deleted here; that is left to the caller.
bool ApiGLES::CheckFramebuffer(GLuint framebuffer, bool report)
{
    const GLuint previous = m_Framebuffers[gl::kDrawFramebuffer];
    BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    // GL_FRAMEBUFFER means the draw binding in this query, which is why the framebuffer was bound
    // there. The attachment queries below depend on the same binding.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE && report)
    {
        std::string text = std::string("Framebuffer fail: ") + FramebufferStatusName(status) + "\nDetailed description:\n";
        char line[128];
        // Adds one line for an attachment point. A null name selects the numbered color form, and
        // index is ignored when a name is given.
        auto describe = [this, &line, &text](GLenum attachment, const char* name, int index)
        {
            GLint type = GL_NONE, value = 0;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
            // An empty point has no object to name, and ES 2.0 raises an error when the name is
            // asked for, so the function leaves before the second query.
            if (type == GL_NONE)
                return;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &value);
            if (name == nullptr)
                snprintf(line, sizeof(line), "GL_COLOR_ATTACHMENT%d Type:%s Value:%d\n", index, AttachmentTypeName(type), value);
            else
                snprintf(line, sizeof(line), "%s Type:%s Value:%d\n", name, AttachmentTypeName(type), value);
            text += line;
        };
        for (int i = 0; i < GetGraphicsCaps().maxMRTs; i++)
            describe(GL_COLOR_ATTACHMENT0 + i, nullptr, i);
        describe(GL_DEPTH_ATTACHMENT, "GL_DEPTH_ATTACHMENT", -1);
        describe(GL_STENCIL_ATTACHMENT, "GL_STENCIL_ATTACHMENT", -1);
        ErrorString(text.c_str());
    }
    // kInvalidValue in the cache is no real framebuffer name and cannot be bound, so 0 is bound in
    // its place.
    BindFramebuffer(gl::kDrawFramebuffer, previous == kInvalidValue ? 0 : previous);
    return status == GL_FRAMEBUFFER_COMPLETE;
}

// Tells how many mip levels to allocate when the levels smaller than the format's block are
// dropped. It goes by mipCount and not by the size, so the result fits the block for a chain that
// runs down to 1 x 1. At least one level is kept when mipCount is 2 or more; smaller counts come
// back unchanged.
int ApiGLES::GetAllocatedLevels(gl::TexFormat format, const gl::FormatDesc& desc, TextureDimension dimension, int mipCount)
{
    if (mipCount < 2)
        return mipCount;
    // The side of the smallest level to keep. 1 means that nothing is dropped.
    int block = 1;
    if (format == 42 || format == 43 || format == 46 || format == 47)
        block = dimension == kTexDim2D ? 8 : 16;
    else if (format == 40 || format == 41 || format == 44 || format == 45)
        block = 16;
    else if (desc.flags & gl::kFormatBlockMipsStopAt4x4)
        block = 4;
    // b becomes the base 2 logarithm of block plus one: block 8 passes through 8, 4 and 2 and
    // gives 4, block 1 gives 1.
    int b = 1;
    for (int side = block; side > 1; side >>= 1)
        b++;
    // The result is mipCount minus the logarithm of the block. Ten levels with block 4 leave 10 -
    // 3 + 1 = 8, which is 512 down to 4. Two levels with block 4 would leave 0, so the second
    // branch returns 1.
    return b - 1 < mipCount ? mipCount - b + 1 : 1;
}

// Gives an existing texture name its storage and returns the number of levels from
// GetAllocatedLevels, which can be lower than mipCount. Formats with the immutable flag get their
// levels at once through glTexStorage; others get level 0 and, when uncompressed with mips, the
// rest from glGenerateMipmap. The texel contents are left for TextureImage to fill.
int ApiGLES::CreateTexture(GLuint texture, TextureDimension dimension, gl::TexFormat format, int mipCount, int width, int height, int depth)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCapsGLES& g = caps.gles;
    const gl::FormatDesc& desc = translate.GetFormatDesc(format);
    const int levels = GetAllocatedLevels(format, desc, dimension, mipCount);
    const GLenum target = translate.GetTextureTarget(dimension);
    // A negative active unit counts as unit 0 when the cached texture is looked up. The texture
    // and its dimension are saved together because the bind at the end needs both.
    const int unit = m_ActiveUnit < 0 ? 0 : m_ActiveUnit;
    const GLuint previous = m_Textures[unit];
    const TextureDimension previousDim = m_TextureDims[unit];
    BindTexture(texture, dimension);
    if (g.hasTextureStorage)
    {
        // A texture with immutable storage cannot be allocated a second time; GL would raise an
        // error. Such a texture keeps what it has, and the binding is restored on this early way
        // out too. The query itself exists only with texture storage, hence the cap.
        GLint immutable = 0;
        glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
        if (immutable == 1)
        {
            BindTexture(previous, previousDim);
            return levels;
        }
    }
    // GL's default minification filter uses mips, which makes a texture with one level incomplete.
    // A filter without mips is therefore chosen when mipCount is below 2.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, mipCount < 2 ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (g.hasTextureBaseLevel)
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // Without this limit GL would expect the dropped levels too and treat the texture as
    // incomplete. It also has to come before glGenerateMipmap, which stops at this level.
    if (caps.hasMipMaxLevel)
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
    // Dimensions 3 and 5 are the volume and array cases, the two whose storage takes a depth.
    const bool threeD = dimension == 3 || dimension == 5;
    if ((desc.flags & gl::kFormatImmutableStorage) && glTexStorage2D != nullptr)
    {
        if (threeD && glTexStorage3D != nullptr)
            glTexStorage3D(target, levels, desc.internalFormat, width, height, depth);
        else
            glTexStorage2D(target, levels, desc.internalFormat, width, height);
    }
    else
    {
        // In ES 2.0 the internal format of glTexImage2D must equal the pixel format, so the
        // unsized format is passed there. TextureImage makes the same choice, and the two have to
        // agree.
        const bool es2 = GetLevel() == kGfxLevelES2;
        const GLint internal = es2 ? GLint(desc.format) : GLint(desc.internalFormat);
        // A cube has no storage call of its own at this level: the six faces are specified one by
        // one, and their targets are consecutive values from GL_TEXTURE_CUBE_MAP_POSITIVE_X.
        const bool cube = dimension == 4;
        if (desc.flags & gl::kFormatCompressed)
        {
            if (dimension == 3 && glCompressedTexImage3D != nullptr)
                glCompressedTexImage3D(target, 0, desc.internalFormat, width, height, depth, 0, 0, nullptr);
            else if (cube)
                for (int face = 0; face < 6; face++)
                    glCompressedTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, desc.internalFormat, width, height, 0, 0, nullptr);
            else if (dimension == kTexDim2D)
                glCompressedTexImage2D(target, 0, desc.internalFormat, width, height, 0, 0, nullptr);
        }
        else
        {
            if (threeD && glTexImage3D != nullptr)
                glTexImage3D(target, 0, internal, width, height, depth, 0, desc.format, desc.type, nullptr);
            else if (cube)
                for (int face = 0; face < 6; face++)
                    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internal, width, height, 0, desc.format, desc.type, nullptr);
            else
                glTexImage2D(target, 0, internal, width, height, 0, desc.format, desc.type, nullptr);
            // glTexImage defined level 0 alone. Generating mips here creates the smaller levels,
            // so the texture is complete before they are uploaded.
            if (mipCount > 1)
                glGenerateMipmap(target);
        }
    }
    BindTexture(previous, previousDim);
    return levels;
}

// Makes the name as well as the storage, with a depth of 1. The level count of the other overload
// is dropped, so a caller who needs it uses that one or GetAllocatedLevels.
GLuint ApiGLES::CreateTexture(TextureDimension dimension, gl::TexFormat format, int width, int height, int mipCount)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    CreateTexture(texture, dimension, format, mipCount, width, height, 1);
    return texture;
}

// Creates a framebuffer, attaches count entries, checks it and sets its draw buffers. It returns
// kInvalidValue when the framebuffer is incomplete, with the object already deleted. In both cases
// the earlier draw framebuffer is bound again on return.
GLuint ApiGLES::CreateFramebuffer(int count, const AttachmentDescGLES* attachments, bool report)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    const GLuint previous = m_Framebuffers[gl::kDrawFramebuffer] == kInvalidValue ? 0 : m_Framebuffers[gl::kDrawFramebuffer];
    GLuint framebuffer = CreateFramebuffer();
    BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    int colorCount = 0;
    const bool autoResolve = GetGraphicsCaps().hasMultiSampleAutoResolve && glFramebufferTexture2DMultisample != nullptr;
    for (int i = 0; i < count; i++)
    {
        const AttachmentDescGLES& a = attachments[i];
        // Counts the color points that really have an object. The draw buffer list below is built
        // from this count as attachments 0, 1, 2 and so on, so color attachments must be packed
        // from 0 without gaps.
        if (a.attachment >= GL_COLOR_ATTACHMENT0 && a.attachment < GL_COLOR_ATTACHMENT0 + 8 && a.name != 0)
            colorCount++;
        GLenum points[2] = { a.attachment, GL_NONE };
        // ES 2.0 has no combined attachment point: depth and stencil separately.
        if (a.attachment == GL_DEPTH_STENCIL_ATTACHMENT && GetLevel() == kGfxLevelES2)
        {
            points[0] = GL_DEPTH_ATTACHMENT;
            points[1] = GL_STENCIL_ATTACHMENT;
        }
        for (GLenum point : points)
        {
            // The second slot stays GL_NONE unless depth and stencil were split above, so other
            // attachments are attached once.
            if (point == GL_NONE)
                continue;
            // type is either GL_RENDERBUFFER or the texture target handed to GL. Multisampled
            // attachment of a texture needs at least 2 samples as well as the cap and the entry
            // point; otherwise the texture is attached plainly.
            if (a.type == GL_RENDERBUFFER)
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, a.name);
            else if (a.samples >= 2 && autoResolve)
                glFramebufferTexture2DMultisample(GL_FRAMEBUFFER, point, a.type, a.name, a.level, a.samples);
            else
                glFramebufferTexture2D(GL_FRAMEBUFFER, point, a.type, a.name, a.level);
        }
    }
    // The framebuffer is already the draw binding, so the restore inside CheckFramebuffer leaves
    // it bound for the draw buffer setup that follows.
    if (!CheckFramebuffer(framebuffer, report))
    {
        DeleteFramebuffer(framebuffer, previous);
        BindFramebuffer(gl::kDrawFramebuffer, previous);
        return kInvalidValue;
    }
    // Draw buffers are part of the framebuffer object's state, so setting them once here is enough
    // for later binds.
    if (colorCount == 0 && g.needsDrawBufferNone)
    {
        const GLenum none = GL_NONE;
        BindFramebufferDrawBuffers(framebuffer, 1, &none);
    }
    else if (g.hasDrawBuffers && colorCount > 0)
    {
        GLenum buffers[8];
        for (int i = 0; i < colorCount && i < 8; i++)
            buffers[i] = GL_COLOR_ATTACHMENT0 + i;
        BindFramebufferDrawBuffers(framebuffer, colorCount, buffers);
    }
    BindFramebuffer(gl::kDrawFramebuffer, previous);
    return framebuffer;
}

// Describes the framebuffer bound for drawing, so the caller binds the one of interest first. The
// slots are red, green, blue, alpha, depth and stencil bits, then sample buffers and samples, then
// coverage samples and coverage buffers.
void ApiGLES::GetFramebufferInfo(GLint info[10])
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Slots whose query is skipped for lack of support below must still read as 0.
    for (int i = 0; i < 10; i++)
        info[i] = 0;
    glGetIntegerv(GL_RED_BITS, &info[0]);
    glGetIntegerv(GL_GREEN_BITS, &info[1]);
    glGetIntegerv(GL_BLUE_BITS, &info[2]);
    glGetIntegerv(GL_ALPHA_BITS, &info[3]);
    glGetIntegerv(GL_DEPTH_BITS, &info[4]);
    if (caps.supportsStencil)
        glGetIntegerv(GL_STENCIL_BITS, &info[5]);
    if (caps.hasMultiSample)
    {
        glGetIntegerv(GL_SAMPLE_BUFFERS, &info[6]);
        glGetIntegerv(GL_SAMPLES, &info[7]);
    }
    if (caps.gles.hasNVCoverageSample)
    {
        glGetIntegerv(0x8ED4 /* GL_COVERAGE_SAMPLES_NV */, &info[8]);
        glGetIntegerv(0x8ED3 /* GL_COVERAGE_BUFFERS_NV */, &info[9]);
    }
}

// Creates a renderbuffer with storage. A samples value of 0 or 1, or missing multisample support,
// gives plain storage, so the result may have fewer samples than asked for. The renderbuffer
// binding is 0 on return.
GLuint ApiGLES::CreateRenderbuffer(int samples, gl::TexFormat format, int width, int height)
{
    GLuint renderbuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    const GLenum internal = translate.GetFormatDesc(format).internalFormat;
    if (samples > 1 && GetGraphicsCaps().hasMultiSample && glRenderbufferStorageMultisample != nullptr)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internal, width, height);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, internal, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return renderbuffer;
}

// GL detaches a deleted renderbuffer from the currently bound framebuffer alone, so framebuffers
// that use it are best deleted first. The caller's variable becomes kInvalidValue, which makes a
// repeated call do nothing.
void ApiGLES::DeleteRenderbuffer(GLuint& renderbuffer)
{
    if (renderbuffer == 0 || renderbuffer == kInvalidValue)
        return;
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glDeleteRenderbuffers(1, &renderbuffer);
    renderbuffer = kInvalidValue;
}

// Copies a rectangle from src to dst, scaling it if the sizes differ. A multisampled source that
// must be scaled goes through resolve in two steps unless the scaled resolve is supported, and
// resolve must then be single-sampled and cover the source rectangle. Both framebuffer bindings,
// the read buffer and the sRGB state are put back at the end.
void ApiGLES::BlitFramebuffer(GLuint src, int read, GLuint dst, GLuint resolve, int srcX, int srcY, int srcW, int srcH,
    int dstX, int dstY, int dstW, int dstH, gl::FramebufferMask mask)
{
    if (glBlitFramebuffer == nullptr)
        return;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCapsGLES& g = caps.gles;
    const GLuint previousDraw = m_Framebuffers[gl::kDrawFramebuffer] == kInvalidValue ? 0 : m_Framebuffers[gl::kDrawFramebuffer];
    const GLuint previousRead = m_Framebuffers[gl::kReadFramebuffer] == kInvalidValue ? 0 : m_Framebuffers[gl::kReadFramebuffer];
    // GL_SAMPLE_BUFFERS is answered for the draw framebuffer, so src is bound there for a moment
    // just to learn whether it is multisampled.
    BindFramebuffer(gl::kDrawFramebuffer, src);
    const bool multisampled = Get(GL_SAMPLE_BUFFERS) != 0;
    if (g.requiresBlitRebind)
    {
        BindFramebuffer(gl::kReadFramebuffer, previousRead);
        BindFramebuffer(gl::kDrawFramebuffer, previousDraw);
    }
    const GLbitfield bits = translate.FramebufferMask(mask);
    // sRGB conversion matters for color alone, so the state is left untouched when the mask has no
    // color bit or the switch is already off.
    const bool srgbOff = caps.hasSRGBReadWrite && caps.disableSRGBWriteForBlit && IsEnabled(gl::kFramebufferSRGB) && (bits & GL_COLOR_BUFFER_BIT);
    if (srgbOff)
        Disable(gl::kFramebufferSRGB);
    // The read buffer belongs to the framebuffer bound for reading. It is fetched before src is
    // bound, so the value is that of the earlier read framebuffer.
    const GLint previousReadBuffer = glReadBuffer != nullptr ? Get(GL_READ_BUFFER) : 0;
    BindFramebuffer(gl::kReadFramebuffer, src);
    // A read value of 1 means that src keeps the read buffer it has.
    const bool changeReadBuffer = read != 1 && glReadBuffer != nullptr;
    // Framebuffer 0 has no color attachments to name, so 2 is translated in place of the caller's
    // read value.
    if (changeReadBuffer)
        glReadBuffer(translate.FramebufferRead(src == 0 ? 2 : read));
    const bool sameSize = srcW == dstW && srcH == dstH;
    if (sameSize || !multisampled || g.hasBlitScaled)
    {
        BindFramebuffer(gl::kDrawFramebuffer, dst);
        // Equal sizes use nearest, since texels map one to one. A 4 x 4 to 8 x 8 blit uses linear
        // when src is single-sampled and the scaled resolve filter when it is multisampled. GL
        // accepts those two for color alone, so a scaled blit must not carry depth or stencil
        // bits.
        const GLenum filter = sameSize ? GL_NEAREST : (multisampled ? 0x90BA /* GL_SCALED_RESOLVE_NICEST_EXT */ : GL_LINEAR);
        glBlitFramebuffer(srcX, srcY, srcX + srcW, srcY + srcH, dstX, dstY, dstX + dstW, dstY + dstH, bits, filter);
    }
    else
    {
        // Core GL does not resolve samples and scale in one blit. The first blit resolves at the
        // same position and size; the second then reads the single-sampled copy and scales it.
        BindFramebuffer(gl::kDrawFramebuffer, resolve);
        glBlitFramebuffer(srcX, srcY, srcX + srcW, srcY + srcH, srcX, srcY, srcX + srcW, srcY + srcH, bits, GL_NEAREST);
        BindFramebuffer(gl::kReadFramebuffer, resolve);
        BindFramebuffer(gl::kDrawFramebuffer, dst);
        glBlitFramebuffer(srcX, srcY, srcX + srcW, srcY + srcH, dstX, dstY, dstX + dstW, dstY + dstH, bits, GL_LINEAR);
    }
    // The read framebuffer must be back before glReadBuffer runs, or the saved value would be
    // written into the source's state.
    BindFramebuffer(gl::kReadFramebuffer, previousRead);
    if (changeReadBuffer)
        glReadBuffer(previousReadBuffer);
    BindFramebuffer(gl::kDrawFramebuffer, previousDraw);
    if (srgbOff)
        Enable(gl::kFramebufferSRGB);
}

// Copies width x height from origin to origin. The sizes are equal, so the two-step path cannot be
// taken and 0 is enough for resolve.
void ApiGLES::BlitFramebuffer(GLuint src, int read, GLuint dst, int width, int height, gl::FramebufferMask mask)
{
    if (!GetGraphicsCaps().gles.hasBlitFramebuffer)
        return;
    BlitFramebuffer(src, read, dst, 0, 0, 0, width, height, 0, 0, width, height, mask);
}

// Rebuilds the smaller levels from the base level. The texture is bound on the active unit for the
// call, and the unit's earlier texture comes back afterwards.
void ApiGLES::GenerateMipmap(GLuint texture, TextureDimension dimension)
{
    const int unit = m_ActiveUnit < 0 ? 0 : m_ActiveUnit;
    const GLuint previous = m_Textures[unit];
    const TextureDimension previousDim = m_TextureDims[unit];
    BindTexture(texture, dimension);
    glGenerateMipmap(translate.GetTextureTarget(dimension));
    BindTexture(previous, previousDim);
}

// Uploads one whole level of one face or layer. face picks the cube side for dimension 4 and the
// layer for dimension 5. imageSize is used for compressed formats alone, and depth for volumes
// alone.
void ApiGLES::TextureImage(GLuint texture, TextureDimension dimension, int face, gl::TexFormat format, int level,
    int width, int height, int depth, int imageSize, const void* data)
{
    const gl::FormatDesc& desc = translate.GetFormatDesc(format);
    const int unit = m_ActiveUnit < 0 ? 0 : m_ActiveUnit;
    const GLuint previous = m_Textures[unit];
    const TextureDimension previousDim = m_TextureDims[unit];
    BindTexture(texture, dimension);
    const GLenum target = dimension == 4 ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : translate.GetTextureTarget(dimension);
    const bool compressed = (desc.flags & gl::kFormatCompressed) != 0;
    const bool array = dimension == 5;
    const bool threeD = dimension == 3;
    // Immutable storage cannot be specified again, so data for these formats goes in through the
    // sub-image calls, at offset 0 and with the full level size.
    if (desc.flags & gl::kFormatImmutableStorage)
    {
        if (compressed)
        {
            if (array)
                glCompressedTexSubImage3D(target, level, 0, 0, face, width, height, 1, desc.internalFormat, imageSize, data);
            else
                glCompressedTexSubImage2D(target, level, 0, 0, width, height, desc.internalFormat, imageSize, data);
        }
        else if (threeD || array)
            glTexSubImage3D(target, level, 0, 0, threeD ? 0 : face, width, height, threeD ? depth : 1, desc.format, desc.type, data);
        else
            glTexSubImage2D(target, level, 0, 0, width, height, desc.format, desc.type, data);
    }
    else
    {
        // The mutable path may redefine the level. Arrays still use the sub-image call, because
        // glTexImage3D would replace the level with all its layers while the data holds just one.
        const GLint internal = GetLevel() == kGfxLevelES2 ? GLint(desc.format) : GLint(desc.internalFormat);
        if (compressed)
        {
            if (array)
                glCompressedTexSubImage3D(target, level, 0, 0, face, width, height, 1, desc.internalFormat, imageSize, data);
            else
                glCompressedTexImage2D(target, level, desc.internalFormat, width, height, 0, imageSize, data);
        }
        else if (threeD)
            glTexImage3D(target, level, internal, width, height, depth, 0, desc.format, desc.type, data);
        else if (array)
            glTexSubImage3D(target, level, 0, 0, face, width, height, 1, desc.format, desc.type, data);
        else
            glTexImage2D(target, level, internal, width, height, 0, desc.format, desc.type, data);
    }
    BindTexture(previous, previousDim);
}

// Replaces a rectangle inside a level that must already have storage. z and depth count for
// dimension 3 alone, imageSize for compressed formats alone. GL wants compressed rectangles
// aligned to the format's blocks.
void ApiGLES::TextureSubImage(GLuint texture, TextureDimension dimension, gl::TexFormat format, int level,
    int x, int y, int z, int width, int height, int depth, int imageSize, const void* data)
{
    const gl::FormatDesc& desc = translate.GetFormatDesc(format);
    const int unit = m_ActiveUnit < 0 ? 0 : m_ActiveUnit;
    const GLuint previous = m_Textures[unit];
    const TextureDimension previousDim = m_TextureDims[unit];
    BindTexture(texture, dimension);
    const GLenum target = translate.GetTextureTarget(dimension);
    if (desc.flags & gl::kFormatCompressed)
        glCompressedTexSubImage2D(target, level, x, y, width, height, desc.internalFormat, imageSize, data);
    else if (dimension == 3)
        glTexSubImage3D(target, level, x, y, z, width, height, depth, desc.format, desc.type, data);
    else
        glTexSubImage2D(target, level, x, y, width, height, desc.format, desc.type, data);
    BindTexture(previous, previousDim);
}

// Sets the sampling state on whatever texture is bound to the target on the active unit. The
// texture argument is not used, so the caller has to bind the texture first.
void ApiGLES::TextureSampler(GLuint texture, TextureDimension dimension, TextureFilterMode filter, TextureWrapMode wrap,
    int anisotropy, float mipBias, bool hasMips, ShadowSamplingMode shadowMode)
{
    (void)texture;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GLenum target = translate.GetTextureTarget(dimension);
    const GLint wrapMode = TranslateGLES::Wrap(wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrapMode);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrapMode);
    if (caps.supports3DTextures)
        glTexParameteri(target, GL_TEXTURE_WRAP_R, wrapMode);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, TranslateGLES::FilterMag(filter));
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, TranslateGLES::FilterMin(filter, hasMips));
    // The request is capped by the device: 16 with a limit of 8 sets 8. With 0 or less the
    // parameter is not touched, so an earlier value stays.
    if (caps.hasAnisoFilter && anisotropy > 0)
        glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(anisotropy < caps.maxAnisoLevel ? anisotropy : caps.maxAnisoLevel));
    if (caps.hasMipLevelBias)
        glTexParameterf(target, 0x8501 /* GL_TEXTURE_LOD_BIAS */, mipBias);
    if (caps.hasNativeShadowMap)
    {
        // Mode 0 turns depth comparison on, mode 1 turns it off, and other values leave the
        // texture's comparison state as it was.
        if (shadowMode == 0)
        {
            glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
            glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        }
        else if (shadowMode == 1)
            glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    }
}

// Like TextureSampler this changes the texture bound to the target and ignores the texture
// argument, so the bind must come first.
void ApiGLES::TextureSwizzle(GLuint texture, TextureDimension dimension, gl::TextureSwizzleFunc swizzle)
{
    (void)texture;
    GLint channels[4];
    translate.GetTextureSwizzle(swizzle, channels);
    const GLenum target = translate.GetTextureTarget(dimension);
    glTexParameteri(target, GL_TEXTURE_SWIZZLE_R, channels[0]);
    glTexParameteri(target, GL_TEXTURE_SWIZZLE_G, channels[1]);
    glTexParameteri(target, GL_TEXTURE_SWIZZLE_B, channels[2]);
    glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, channels[3]);
}

// Creates a sampler object, whose settings replace those of the texture on the unit where it is
// bound. The entry points are not tested here, so the caller must know that sampler objects are
// supported.
GLuint ApiGLES::CreateSampler(TextureFilterMode filter, TextureWrapMode wrap, int anisotropy)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    const GLint wrapMode = TranslateGLES::Wrap(wrap);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrapMode);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrapMode);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, wrapMode);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, TranslateGLES::FilterMag(filter));
    // Passing false for mips gives a filter that reads the base level, even from a texture that
    // has mips.
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, TranslateGLES::FilterMin(filter, false));
    if (caps.hasAnisoFilter && anisotropy > 0)
        glSamplerParameteri(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy < caps.maxAnisoLevel ? anisotropy : caps.maxAnisoLevel);
    return sampler;
}

// The buffer helpers from CreateBuffer to FlushBuffer end with this call, so on devices with the
// cap no buffer stays bound to the target after them.
void ApiGLES::AfterBufferUse(gl::BufferTarget target)
{
    if (GetGraphicsCaps().gles.unbindBufferAfterUse)
        UnbindMemoryBuffer(target);
}

// Creates a buffer and its storage. With null data GL reserves size bytes whose contents are
// undefined.
GLuint ApiGLES::CreateBuffer(gl::BufferTarget target, GLsizeiptr size, const void* data, GLenum usage)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    const GLenum glTarget = BindMemoryBuffer(buffer, target);
    glBufferData(glTarget, size, data, usage);
    AfterBufferUse(target);
    return buffer;
}

// Gives the same buffer name new storage, so the size may change and the old contents are gone
// even when data is null.
void ApiGLES::RecreateBuffer(GLuint buffer, gl::BufferTarget target, GLsizeiptr size, const void* data, GLenum usage)
{
    glBufferData(BindMemoryBuffer(buffer, target), size, data, usage);
    AfterBufferUse(target);
}

// Writes into existing storage without changing its size; offset plus size must stay within the
// buffer.
void ApiGLES::UploadBufferSubData(GLuint buffer, gl::BufferTarget target, GLintptr offset, GLsizeiptr size, const void* data)
{
    glBufferSubData(BindMemoryBuffer(buffer, target), offset, size, data);
    AfterBufferUse(target);
}

// Maps a range and returns its address, or null when GL refuses. The mapping belongs to the buffer
// object and not to the binding, so the pointer stays valid after the unbind. UnmapBuffer must
// follow before GL uses the data.
void* ApiGLES::MapBuffer(GLuint buffer, gl::BufferTarget target, GLintptr offset, GLsizeiptr size, GLbitfield access)
{
    void* pointer = glMapBufferRange(BindMemoryBuffer(buffer, target), offset, size, access);
    AfterBufferUse(target);
    return pointer;
}

// Binds the buffer again because MapBuffer may have unbound it.
void ApiGLES::UnmapBuffer(GLuint buffer, gl::BufferTarget target)
{
    glUnmapBuffer(BindMemoryBuffer(buffer, target));
    AfterBufferUse(target);
}

// offset counts from the start of the mapped range and not from the start of the buffer. GL
// requires that the range was mapped with the explicit flush bit.
void ApiGLES::FlushBuffer(GLuint buffer, gl::BufferTarget target, GLintptr offset, GLsizeiptr size)
{
    glFlushMappedBufferRange(BindMemoryBuffer(buffer, target), offset, size);
    AfterBufferUse(target);
}

// Uses the copy binding points, which leaves the vertex and index bindings alone. When src and dst
// are the same buffer, GL does not allow the two ranges to overlap.
void ApiGLES::CopyBufferSubData(GLuint src, GLuint dst, GLintptr srcOffset, GLintptr dstOffset, GLsizeiptr size)
{
    SetBufferBinding(gl::kCopyWriteBuffer, dst);
    BindReadBuffer(src);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, srcOffset, dstOffset, size);
}

// Zeroes whole 32-bit words, so the last size % 4 bytes stay as they were: a size of 7 clears 4
// bytes. offset must be a multiple of 4. With neither buffer clears nor range mapping the call
// does nothing and reports nothing.
void ApiGLES::ClearBufferSubData(GLuint buffer, gl::BufferTarget target, GLintptr offset, GLsizeiptr size)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    const GLuint zero = 0;
    if (g.hasClearBuffer && glClearBufferSubData != nullptr)
    {
        glClearBufferSubData(BindMemoryBuffer(buffer, target), GL_R32UI, offset, size & ~GLsizeiptr(3), GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        return;
    }
    if (!g.hasMapBufferRange)
        return;
    // Rounds down as the mask in the clear path does, so both paths clear the same bytes. Zero
    // words end here because GL rejects an empty mapping.
    const GLsizeiptr words = size / 4;
    if (words == 0)
        return;
    // The old contents may be thrown away because the loop overwrites every word of the mapped
    // range.
    uint32_t* mapped = static_cast<uint32_t*>(MapBuffer(buffer, target, offset, words * 4, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT));
    if (mapped == nullptr)
        return;
    for (GLsizeiptr i = 0; i < words; i++)
        mapped[i] = 0;
    UnmapBuffer(buffer, target);
}
