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
    void PrintLines(const char* text)
    {
        std::string all(text);
        size_t at = 0;
        while (at <= all.size())
        {
            const size_t end = all.find('\n', at);
            printf_console("%s\n", all.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }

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

    const char* AttachmentTypeName(GLint type)
    {
        if (type == GL_TEXTURE)
            return "GL_TEXTURE";
        if (type == GL_RENDERBUFFER)
            return "GL_RENDERBUFFER";
        return "GL_NONE";
    }
}

GLuint ApiGLES::CreateShader(gl::ShaderStage stage, const char* source)
{
    const GLuint shader = glCreateShader(translate.GetShaderStage(stage));
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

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
            std::vector<char> source(sourceLength + 1, 0);
            glGetShaderSource(shader, sourceLength, nullptr, source.data());
            GLint type = 0;
            glGetShaderiv(shader, GL_SHADER_TYPE, &type);
            printf_console("-------- Shader compilation failed\n");
            PrintLines(source.data());
            printf_console("-------- failed compiling:\n");
            PrintLines(translate.GetShaderTitle(translate.GetShaderStage(static_cast<GLenum>(type))));
        }
        std::string log(static_cast<size_t>(logLength) + 1, '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, &log[0]);
        printf_console("%s\n", log.c_str());
    }
    else
        ErrorString("GLSL compilation failed, no infolog provided");
    DeleteShader(shader);
    return false;
}

void ApiGLES::DeleteShader(GLuint& shader)
{
    if (shader == 0 || shader == kInvalidValue)
        return;
    glDeleteShader(shader);
    shader = kInvalidValue;
}

GLuint ApiGLES::CreateGraphicsProgram(GLuint vertex, GLuint tessControl, GLuint tessEvaluation, GLuint geometry, GLuint fragment)
{
    const GLuint program = glCreateProgram();
    if (GetGraphicsCaps().gles.hasProgramBinaryRetrievableHint && glProgramParameteri != nullptr)
        glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    for (GLuint stage : { vertex, tessControl, tessEvaluation, geometry, fragment })
        if (stage != 0 && stage != kInvalidValue)
            glAttachShader(program, stage);
    return program;
}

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
    if (m_Program == program)
        BindProgram(0, false);
    glDeleteProgram(program);
    program = kInvalidValue;
}

GLuint ApiGLES::CreateFramebuffer()
{
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    return framebuffer;
}

bool ApiGLES::CheckFramebuffer(GLuint framebuffer, bool report)
{
    const GLuint previous = m_Framebuffers[gl::kDrawFramebuffer];
    BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE && report)
    {
        std::string text = std::string("Framebuffer fail: ") + FramebufferStatusName(status) + "\nDetailed description:\n";
        char line[128];
        auto describe = [this, &line, &text](GLenum attachment, const char* name, int index)
        {
            GLint type = GL_NONE, value = 0;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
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
    BindFramebuffer(gl::kDrawFramebuffer, previous == kInvalidValue ? 0 : previous);
    return status == GL_FRAMEBUFFER_COMPLETE;
}

int ApiGLES::GetAllocatedLevels(gl::TexFormat format, const gl::FormatDesc& desc, TextureDimension dimension, int mipCount)
{
    if (mipCount < 2)
        return mipCount;
    int block = 1;
    if (format == 42 || format == 43 || format == 46 || format == 47)
        block = dimension == kTexDim2D ? 8 : 16;
    else if (format == 40 || format == 41 || format == 44 || format == 45)
        block = 16;
    else if (desc.flags & gl::kFormatBlockMipsStopAt4x4)
        block = 4;
    int b = 1;
    for (int side = block; side > 1; side >>= 1)
        b++;
    return b - 1 < mipCount ? mipCount - b + 1 : 1;
}

int ApiGLES::CreateTexture(GLuint texture, TextureDimension dimension, gl::TexFormat format, int mipCount, int width, int height, int depth)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCapsGLES& g = caps.gles;
    const gl::FormatDesc& desc = translate.GetFormatDesc(format);
    const int levels = GetAllocatedLevels(format, desc, dimension, mipCount);
    const GLenum target = translate.GetTextureTarget(dimension);
    const int unit = m_ActiveUnit < 0 ? 0 : m_ActiveUnit;
    const GLuint previous = m_Textures[unit];
    const TextureDimension previousDim = m_TextureDims[unit];
    BindTexture(texture, dimension);
    if (g.hasTextureStorage)
    {
        GLint immutable = 0;
        glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
        if (immutable == 1)
        {
            BindTexture(previous, previousDim);
            return levels;
        }
    }
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, mipCount < 2 ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (g.hasTextureBaseLevel)
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    if (caps.hasMipMaxLevel)
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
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
        const bool es2 = GetLevel() == kGfxLevelES2;
        const GLint internal = es2 ? GLint(desc.format) : GLint(desc.internalFormat);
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
            if (mipCount > 1)
                glGenerateMipmap(target);
        }
    }
    BindTexture(previous, previousDim);
    return levels;
}

GLuint ApiGLES::CreateTexture(TextureDimension dimension, gl::TexFormat format, int width, int height, int mipCount)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    CreateTexture(texture, dimension, format, mipCount, width, height, 1);
    return texture;
}
