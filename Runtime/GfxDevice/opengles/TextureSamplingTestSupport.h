#pragma once
// Reads a cube map, a volume or a 2D texture the way a shader sees it: a
// small GLSL program of the test's own samples the texture at one coordinate
// (a direction for a cube map, s, t, r for a volume, s, t for a 2D texture) with point filtering
// as the texture's settings give it, into a 1 x 1 viewport of the current
// framebuffer, and the drawn pixel is read back; a whole 2D texture can be
// read texel by texel the same way, into a target of the program's own. Written in GLSL ES 3.00 on
// an ES 3.x context and in GLSL ES 1.00 (volumes through GL_OES_texture_3D)
// on an ES 2.0 one. The device's cached GL state is invalidated after each
// draw. Test code only.
//
// The expected texels come from OpenGL ES's cube-map coordinate
// rules, computed here on the CPU: TexelDirection gives the
// direction that lands on the centre of a chosen face texel, TexelCoord the
// volume coordinate of a chosen texel's centre.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

namespace sampling
{
    // The direction (not normalised) to the centre of texel (x, y) of a cube
    // face of size n; row y is the y-th row of the face's uploaded data.
    // Faces +X, -X, +Y, -Y, +Z, -Z: the inverse of the selection table
    // (major axis ma, sc, tc) of OpenGL ES's rules.
    inline void TexelDirection(int face, int x, int y, int n, float dir[3])
    {
        const float sc = 2.0f * (float(x) + 0.5f) / float(n) - 1.0f;
        const float tc = 2.0f * (float(y) + 0.5f) / float(n) - 1.0f;
        const float table[6][3] = {
            { 1.0f, -tc, -sc }, { -1.0f, -tc, sc }, { sc, 1.0f, tc }, { sc, -1.0f, -tc }, { sc, -tc, 1.0f }, { -sc, -tc, -1.0f },
        };
        memcpy(dir, table[face], sizeof(float) * 3);
    }

    // The coordinate of the centre of texel (x, y, z) of a w x h x d volume.
    inline void TexelCoord(int x, int y, int z, int w, int h, int d, float coord[3])
    {
        coord[0] = (float(x) + 0.5f) / float(w);
        coord[1] = (float(y) + 0.5f) / float(h);
        coord[2] = (float(z) + 0.5f) / float(d);
    }

    class SamplerProgramGLES
    {
    public:
        enum Kind { kCube, kVolume, k2D };

        SamplerProgramGLES(GfxDeviceGLES& device, Kind kind) : m_Device(device), m_Api(device.GetApi()), m_Kind(kind)
        {
            const char* version = reinterpret_cast<const char*>(m_Api.glGetString(GL_VERSION));
            const bool es3 = version != nullptr && std::strstr(version, "OpenGL ES 3") != nullptr;
            std::string vs, fs;
            if (es3)
            {
                vs = "#version 300 es\nin vec2 a_Pos;\nvoid main() { gl_Position = vec4(a_Pos, 0.0, 1.0); }\n";
                fs = std::string("#version 300 es\nprecision highp float;\nprecision highp ") + Sampler() + ";\nuniform " + Sampler() +
                     " u_Tex;\nuniform vec3 u_Coord;\nuniform vec2 u_Step;\nout vec4 o_Color;\nvoid main() { o_Color = texture(u_Tex, u_Coord" +
                     (kind == k2D ? kStepped2D : "") + "); }\n";
            }
            else
            {
                vs = "attribute vec2 a_Pos;\nvoid main() { gl_Position = vec4(a_Pos, 0.0, 1.0); }\n";
                fs = std::string(kind == kVolume ? "#extension GL_OES_texture_3D : require\n" : "") +
                     "precision highp float;\n" + (kind == kVolume ? "precision highp sampler3D;\n" : "") + "uniform " + Sampler() + " u_Tex;\nuniform vec3 u_Coord;\nuniform vec2 u_Step;\nvoid main() { gl_FragColor = " +
                     (kind == kVolume ? "texture3D(u_Tex, u_Coord" : kind == kCube ? "textureCube(u_Tex, u_Coord" : "texture2D(u_Tex, u_Coord" ) +
                     (kind == k2D ? kStepped2D : "") + "); }\n";
            }
            const GLuint v = Compile(GL_VERTEX_SHADER, vs);
            const GLuint f = Compile(GL_FRAGMENT_SHADER, fs);
            if (v != 0 && f != 0)
            {
                m_Program = m_Api.glCreateProgram();
                m_Api.glAttachShader(m_Program, v);
                m_Api.glAttachShader(m_Program, f);
                m_Api.glBindAttribLocation(m_Program, 0, "a_Pos");
                m_Api.glLinkProgram(m_Program);
                GLint linked = 0;
                m_Api.glGetProgramiv(m_Program, GL_LINK_STATUS, &linked);
                if (!linked)
                {
                    char log[1024] = {};
                    m_Api.glGetProgramInfoLog(m_Program, sizeof(log), nullptr, log);
                    m_Error = std::string("link: ") + log;
                    m_Api.glDeleteProgram(m_Program);
                    m_Program = 0;
                }
            }
            if (v != 0)
                m_Api.glDeleteShader(v);
            if (f != 0)
                m_Api.glDeleteShader(f);
        }
        ~SamplerProgramGLES()
        {
            if (m_Program != 0)
                m_Api.glDeleteProgram(m_Program);
            m_Device.InvalidateState();
        }
        SamplerProgramGLES(const SamplerProgramGLES&) = delete;
        SamplerProgramGLES& operator=(const SamplerProgramGLES&) = delete;

        bool IsValid() const { return m_Program != 0; }
        const std::string& Error() const { return m_Error; }

        // Draws the texture sampled at coord into pixel (0, 0) of the bound
        // framebuffer and reads it back; false when GL reported an error.
        bool Sample(GLuint texture, const float coord[3], uint8_t rgba[4])
        {
            static const float kNoStep[2] = { 0.0f, 0.0f };
            return Draw(texture, coord, kNoStep, 1, 1, rgba);
        }

        // Level 0 of a width x height 2D texture (a k2D program), texel by
        // texel at the texel centres, as RGBA8 rows from the bottom: drawn
        // into an RGBA8 target of the program's own, then read back, so
        // formats no framebuffer takes (alpha-only ones on ES 2.0) read too.
        // False when GL reported an error or the target is incomplete.
        bool ReadTexture2D(GLuint texture, int width, int height, std::vector<uint8_t>& rgba)
        {
            if (m_Kind != k2D || width <= 0 || height <= 0)
                return false;
            rgba.assign(size_t(width) * height * 4, 0);
            const GLuint previousRead = m_Api.GetFramebufferBinding(gl::kReadFramebuffer);
            const GLuint previousDraw = m_Api.GetFramebufferBinding(gl::kDrawFramebuffer);
            GLuint target = m_Api.CreateTexture(kTexDim2D, gl::kTexFormatRGBA8, width, height, 1);
            GLuint fbo = m_Api.CreateFramebuffer();
            m_Api.BindFramebuffer(gl::kDrawFramebuffer, fbo);
            m_Api.BindFramebuffer(gl::kReadFramebuffer, fbo);
            m_Api.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
            bool ok = m_Api.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
            const float first[3] = { 0.5f / float(width), 0.5f / float(height), 0.0f };
            const float step[2] = { 1.0f / float(width), 1.0f / float(height) };
            ok = ok && Draw(texture, first, step, width, height, rgba.data());
            m_Api.BindFramebuffer(gl::kReadFramebuffer, previousRead == ApiGLES::kInvalidValue ? 0 : previousRead);
            m_Api.BindFramebuffer(gl::kDrawFramebuffer, previousDraw == ApiGLES::kInvalidValue ? 0 : previousDraw);
            m_Api.DeleteFramebuffer(fbo, 0);
            m_Api.DeleteTexture(target);
            m_Device.InvalidateState();
            return ok;
        }

    private:
        // The texture sampled at coord + (pixel - (0, 0)) x step over a
        // width x height viewport of the bound framebuffer, read back.
        bool Draw(GLuint texture, const float coord[3], const float step[2], int width, int height, uint8_t* rgba)
        {
            static const float kTriangle[6] = { -1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f };
            if (m_Program == 0)
                return false;
            while (m_Api.glGetError() != GL_NO_ERROR)
            {
            }
            if (m_Api.glBindVertexArray != nullptr)
                m_Api.glBindVertexArray(0);
            m_Api.glBindBuffer(GL_ARRAY_BUFFER, 0);
            m_Api.glDisable(GL_BLEND);
            m_Api.glDisable(GL_DEPTH_TEST);
            m_Api.glDisable(GL_SCISSOR_TEST);
            m_Api.glDisable(GL_STENCIL_TEST);
            m_Api.glDisable(GL_CULL_FACE);
            m_Api.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            m_Api.glViewport(0, 0, width, height);
            m_Api.glUseProgram(m_Program);
            m_Api.glActiveTexture(GL_TEXTURE0);
            m_Api.glBindTexture(m_Kind == kCube ? GL_TEXTURE_CUBE_MAP : m_Kind == kVolume ? GL_TEXTURE_3D : GL_TEXTURE_2D, texture);
            if (m_Api.glBindSampler != nullptr)
                m_Api.glBindSampler(0, 0);
            m_Api.glUniform1i(m_Api.glGetUniformLocation(m_Program, "u_Tex"), 0);
            m_Api.glUniform3fv(m_Api.glGetUniformLocation(m_Program, "u_Coord"), 1, coord);
            m_Api.glUniform2fv(m_Api.glGetUniformLocation(m_Program, "u_Step"), 1, step);
            m_Api.glEnableVertexAttribArray(0);
            m_Api.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kTriangle);
            m_Api.glDrawArrays(GL_TRIANGLES, 0, 3);
            m_Api.glDisableVertexAttribArray(0);
            m_Api.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            const bool ok = m_Api.glGetError() == GL_NO_ERROR;
            m_Device.InvalidateState();
            return ok;
        }

        // A 2D sample steps from its first coordinate by the pixel drawn.
        static constexpr const char* kStepped2D = ".xy + (gl_FragCoord.xy - vec2(0.5)) * u_Step";
        const char* Sampler() const { return m_Kind == kCube ? "samplerCube" : m_Kind == kVolume ? "sampler3D" : "sampler2D"; }
        GLuint Compile(GLenum stage, const std::string& source)
        {
            const GLuint shader = m_Api.glCreateShader(stage);
            const char* text = source.c_str();
            m_Api.glShaderSource(shader, 1, &text, nullptr);
            m_Api.glCompileShader(shader);
            GLint compiled = 0;
            m_Api.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
            if (compiled)
                return shader;
            char log[1024] = {};
            m_Api.glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            m_Error += std::string(stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + log;
            m_Api.glDeleteShader(shader);
            return 0;
        }

        GfxDeviceGLES& m_Device;
        ApiGLES& m_Api;
        Kind m_Kind;
        GLuint m_Program = 0;
        std::string m_Error;
    };
}
