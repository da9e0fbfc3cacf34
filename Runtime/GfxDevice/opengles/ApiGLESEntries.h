/*
 * Builds the table of GL function pointers that ApiGLES inherits, out of lists that name each
 * entry once. A list applies the macro passed as X to its names, so the same core lists that
 * declare the members here also drive the look-ups in the loader. A name added to a core list is
 * therefore declared and loaded together, while an extra entry needs its own type and its own load
 * line. The core lists are split by version because the loader asks for them level by level.
 * Members carry the GL names, so an unqualified GL call inside a derived class goes through the
 * pointer.
 */
#pragma once
// The GL functions the device calls, one entry each. The extension forms
// (EXT, OES, NV, KHR, APPLE, IMG) fill the entry of the core function they
// stand in for, so the table names only core functions.
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>

// Desktop-only functions the wrapper may call on desktop levels.
typedef void (GL_APIENTRYP KorviPFNGLCLEARDEPTHPROC)(double depth);
// ES 3.2 core has no polygon mode, so the type is spelled out here and the loader asks for the
// function on desktop core levels only.
typedef void (GL_APIENTRYP KorviPFNGLPOLYGONMODEPROC)(GLenum face, GLenum mode);
// Takes one buffer, unlike the glDrawBuffers entry, which takes a count and an array.
typedef void (GL_APIENTRYP KorviPFNGLDRAWBUFFERPROC)(GLenum buffer);
// Extension-only functions with no core form in the ES headers.
typedef void (GL_APIENTRYP KorviPFNGLRESOLVEMULTISAMPLEFRAMEBUFFERPROC)();
// Same arguments as glFramebufferTexture2D with the sample count added last. The texture itself
// stays single-sampled, and the driver resolves into it.
typedef void (GL_APIENTRYP KorviPFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEPROC)(GLenum, GLenum, GLenum, GLuint, GLint, GLsizei);
// Target, level, x, y and z offset, width, height, depth, then commit: GL_TRUE backs the region
// with memory and GL_FALSE releases it. Regions are given in whole pages of the format, except
// where they reach the edge of the level.
typedef void (GL_APIENTRYP KorviPFNGLTEXPAGECOMMITMENTPROC)(GLenum, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLboolean);
// The store made this way is immutable: its size is fixed and glBufferData on the same buffer
// fails afterwards. The last argument holds storage flags, not a usage hint.
typedef void (GL_APIENTRYP KorviPFNGLBUFFERSTORAGEPROC)(GLenum, GLsizeiptr, const void*, GLbitfield);
typedef void (GL_APIENTRYP KorviPFNGLGETQUERYOBJECTUI64VPROC)(GLuint, GLenum, GLuint64*);
// A length of 0 means the marker string is null-terminated.
typedef void (GL_APIENTRYP KorviPFNGLPUSHGROUPMARKERPROC)(GLsizei, const GLchar*);
// Closes the group opened last, so pushes and pops have to be balanced.
typedef void (GL_APIENTRYP KorviPFNGLPOPGROUPMARKERPROC)();
// Not interchangeable with glObjectLabel despite the same argument shape: the extension has its
// own object type enums, and here a length of 0 means null-terminated, where glObjectLabel uses a
// negative length.
typedef void (GL_APIENTRYP KorviPFNGLLABELOBJECTPROC)(GLenum, GLuint, GLsizei, const GLchar*);
// Buffer size, then the written length, then the text. It takes the object type enums of
// glLabelObject, which is why it has an entry apart from glGetObjectLabel.
typedef void (GL_APIENTRYP KorviPFNGLGETOBJECTLABELEXTPROC)(GLenum, GLuint, GLsizei, GLsizei*, GLchar*);
typedef void (GL_APIENTRYP KorviPFNGLCLEARBUFFERSUBDATAPROC)(GLenum, GLenum, GLintptr, GLsizeiptr, GLenum, GLenum, const void*);
typedef void (GL_APIENTRYP KorviPFNGLCLEARBUFFERDATAPROC)(GLenum, GLenum, GLenum, GLenum, const void*);
// Maps the whole buffer and takes an access enum such as GL_WRITE_ONLY_OES, not the bit flags of
// glMapBufferRange. Null means that the mapping failed.
typedef void* (GL_APIENTRYP KorviPFNGLMAPBUFFERPROC)(GLenum, GLenum);
typedef void (GL_APIENTRYP KorviPFNGLVERTEXATTRIBLPOINTERPROC)(GLuint, GLint, GLenum, GLsizei, const void*);

// OpenGL ES 2.0 core: looked up from the library at every level.
#define KORVI_GLES20_ENTRIES(X) \
    X(glActiveTexture) X(glAttachShader) X(glBindAttribLocation) X(glBindBuffer) X(glBindFramebuffer) \
    X(glBindRenderbuffer) X(glBindTexture) X(glBlendEquation) X(glBlendEquationSeparate) X(glBlendFuncSeparate) \
    X(glBufferData) X(glBufferSubData) X(glCheckFramebufferStatus) X(glClear) X(glClearColor) X(glClearDepthf) \
    X(glClearStencil) X(glColorMask) X(glCompileShader) X(glCompressedTexImage2D) X(glCompressedTexSubImage2D) \
    X(glCopyTexImage2D) X(glCopyTexSubImage2D) X(glCreateProgram) X(glCreateShader) X(glCullFace) X(glDeleteBuffers) \
    X(glDeleteFramebuffers) X(glDeleteProgram) X(glDeleteRenderbuffers) X(glDeleteShader) X(glDeleteTextures) \
    X(glDepthFunc) X(glDepthMask) X(glDisable) X(glDisableVertexAttribArray) X(glDrawArrays) X(glDrawElements) \
    X(glIsEnabled) X(glEnable) X(glEnableVertexAttribArray) X(glFinish) X(glFlush) X(glFramebufferRenderbuffer) \
    X(glFramebufferTexture2D) X(glFrontFace) X(glGenBuffers) X(glGenerateMipmap) X(glGenFramebuffers) \
    X(glGenRenderbuffers) X(glGenTextures) X(glGetActiveAttrib) X(glGetActiveUniform) X(glGetAttribLocation) \
    X(glGetError) X(glGetFramebufferAttachmentParameteriv) X(glGetIntegerv) X(glGetProgramiv) X(glGetProgramInfoLog) \
    X(glValidateProgram) X(glGetShaderiv) X(glGetShaderSource) X(glGetShaderInfoLog) X(glGetShaderPrecisionFormat) \
    X(glGetString) X(glGetTexParameteriv) X(glGetUniformiv) X(glGetUniformLocation) X(glGetVertexAttribfv) \
    X(glGetVertexAttribiv) X(glGetVertexAttribPointerv) X(glLinkProgram) X(glPixelStorei) X(glPolygonOffset) \
    X(glReadPixels) X(glRenderbufferStorage) X(glScissor) X(glShaderSource) X(glStencilFunc) X(glStencilFuncSeparate) \
    X(glStencilMask) X(glStencilOp) X(glStencilOpSeparate) X(glTexImage2D) X(glTexParameterf) X(glTexParameteri) \
    X(glTexParameteriv) X(glTexSubImage2D) X(glUniform1fv) X(glUniform1i) X(glUniform1iv) X(glUniform2fv) \
    X(glUniform2iv) X(glUniform3fv) X(glUniform3iv) X(glUniform4fv) X(glUniform4iv) X(glUniformMatrix3fv) \
    X(glUniformMatrix4fv) X(glUseProgram) X(glVertexAttrib4f) X(glVertexAttribPointer) X(glViewport)

// OpenGL ES 3.0 core: only at ES 3.0, 3.1 and 3.1 AEP.
#define KORVI_GLES30_ENTRIES(X) \
    X(glGenQueries) X(glDeleteQueries) X(glBeginQuery) X(glEndQuery) X(glBindVertexArray) X(glIsVertexArray) \
    X(glDeleteVertexArrays) X(glGenVertexArrays) X(glBeginTransformFeedback) X(glEndTransformFeedback) \
    X(glTransformFeedbackVaryings) X(glBindTransformFeedback) X(glDeleteTransformFeedbacks) X(glGenTransformFeedbacks) \
    X(glTexImage3D) X(glTexSubImage3D) X(glCompressedTexSubImage3D) X(glTexStorage2D) X(glTexStorage3D) \
    X(glBlitFramebuffer) X(glRenderbufferStorageMultisample) X(glGetStringi) X(glGetIntegeri_v) X(glMapBufferRange) \
    X(glUnmapBuffer) X(glFlushMappedBufferRange) X(glInvalidateFramebuffer) X(glDrawArraysInstanced) \
    X(glDrawElementsInstanced) X(glCopyBufferSubData) X(glDrawBuffers) X(glReadBuffer) X(glFramebufferTextureLayer) \
    X(glBindBufferBase) X(glGetActiveUniformsiv) X(glGetUniformBlockIndex) X(glGetActiveUniformBlockiv) \
    X(glGetActiveUniformBlockName) X(glUniformBlockBinding) X(glVertexAttribIPointer) X(glGetProgramBinary) \
    X(glProgramBinary) X(glProgramParameteri) X(glGenSamplers) X(glDeleteSamplers) X(glBindSampler) \
    X(glSamplerParameteri) X(glGetInternalformativ) X(glFenceSync) X(glClientWaitSync) X(glDeleteSync) \
    X(glGetQueryObjectuiv)

// OpenGL ES 3.1 core: entries that compute, indirect draws and program
// interfaces call; loaded at ES 3.1 and 3.1 AEP.
#define KORVI_GLES31_ENTRIES(X) \
    X(glDispatchCompute) X(glDispatchComputeIndirect) X(glMemoryBarrier) X(glBindImageTexture) \
    X(glDrawArraysIndirect) X(glDrawElementsIndirect) X(glGetProgramInterfaceiv) X(glGetProgramResourceiv) \
    X(glGetProgramResourceName) X(glGetProgramResourceIndex) X(glProgramUniform1i) X(glCompressedTexImage3D) \
    X(glTexStorage2DMultisample) \
    X(glProgramUniform1fv) X(glProgramUniform2fv) X(glProgramUniform3fv) X(glProgramUniform4fv) \
    X(glProgramUniform1iv) X(glProgramUniform2iv) X(glProgramUniform3iv) X(glProgramUniform4iv) \
    X(glProgramUniform1uiv) X(glProgramUniform2uiv) X(glProgramUniform3uiv) X(glProgramUniform4uiv) \
    X(glProgramUniformMatrix2fv) X(glProgramUniformMatrix2x3fv) X(glProgramUniformMatrix2x4fv) \
    X(glProgramUniformMatrix3x2fv) X(glProgramUniformMatrix3fv) X(glProgramUniformMatrix3x4fv) \
    X(glProgramUniformMatrix4x2fv) X(glProgramUniformMatrix4x3fv) X(glProgramUniformMatrix4fv)

// OpenGL ES 3.2 core, looked up when the context reports 3.2.
#define KORVI_GLES32_ENTRIES(X) \
    X(glFramebufferTexture) X(glBlendBarrier) X(glCopyImageSubData) X(glPatchParameteri) \
    X(glDrawElementsBaseVertex) X(glDrawElementsInstancedBaseVertex) \
    X(glDebugMessageControl) X(glDebugMessageCallback) X(glDebugMessageInsert) X(glObjectLabel) \
    X(glGetObjectLabel) X(glPushDebugGroup) X(glPopDebugGroup)

// Entries filled only from extensions (or desktop GL), with our own types.
#define KORVI_GL_EXTRA_ENTRIES(X) \
    X(KorviPFNGLCLEARDEPTHPROC, glClearDepth) X(KorviPFNGLPOLYGONMODEPROC, glPolygonMode) \
    X(KorviPFNGLDRAWBUFFERPROC, glDrawBuffer) X(KorviPFNGLRESOLVEMULTISAMPLEFRAMEBUFFERPROC, glResolveMultisampleFramebuffer) \
    X(KorviPFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEPROC, glFramebufferTexture2DMultisample) \
    X(KorviPFNGLTEXPAGECOMMITMENTPROC, glTexPageCommitment) X(KorviPFNGLBUFFERSTORAGEPROC, glBufferStorage) \
    X(KorviPFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v) X(KorviPFNGLPUSHGROUPMARKERPROC, glPushGroupMarker) \
    X(KorviPFNGLPOPGROUPMARKERPROC, glPopGroupMarker) X(KorviPFNGLLABELOBJECTPROC, glLabelObject) \
    X(KorviPFNGLGETOBJECTLABELEXTPROC, glGetObjectLabelEXT) X(KorviPFNGLCLEARBUFFERSUBDATAPROC, glClearBufferSubData) \
    X(KorviPFNGLCLEARBUFFERDATAPROC, glClearBufferData) X(KorviPFNGLMAPBUFFERPROC, glMapBuffer) \
    X(KorviPFNGLVERTEXATTRIBLPOINTERPROC, glVertexAttribLPointer)

// Takes the pointer type from the prototype in the GL headers, so a signature can't drift from the
// header. For glClear it gives a member glClear of type pointer to the global ::glClear. The
// leading :: names the global function rather than the member being declared, and decltype doesn't
// evaluate its operand, so this creates no link dependency on the GL library.
#define KORVI_GL_DECLARE_CORE(name) decltype(&::name) name;
// The type is passed in because the included ES core headers have no prototype of that name to
// take it from.
#define KORVI_GL_DECLARE_EXTRA(type, name) type name;

// The table itself: plain function pointers, zeroed on construction, so a
// test can put a counting shim in front of any entry.
struct GLESFunctions
{
    // Only the declarations are generated here. A null entry means not available: the loader's
    // extension passes fill only null entries, and calling one crashes, so code that uses an
    // optional entry has to depend on the level or capability that goes with it.
    KORVI_GLES20_ENTRIES(KORVI_GL_DECLARE_CORE)
    KORVI_GLES30_ENTRIES(KORVI_GL_DECLARE_CORE)
    KORVI_GLES31_ENTRIES(KORVI_GL_DECLARE_CORE)
    KORVI_GLES32_ENTRIES(KORVI_GL_DECLARE_CORE)
    KORVI_GL_EXTRA_ENTRIES(KORVI_GL_DECLARE_EXTRA)
};
