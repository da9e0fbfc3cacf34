#pragma once
// A recorder of every GL call the device makes, with its arguments: while
// one lives, each entry of the device's GL table goes through a shim that
// appends the entry and its argument bytes. Pointers are recorded as their
// values (offsets into bound buffers), except the value arrays of the
// glUniform*v entries, whose contents are recorded. Two runs of the same
// device calls can then be compared call for call. Test code only.
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"

namespace glrecord
{
    enum Entry
    {
#define KORVI_GLRECORD_ENUM(name) k_##name,
#define KORVI_GLRECORD_ENUM_EXTRA(type, name) k_##name,
        KORVI_GLES20_ENTRIES(KORVI_GLRECORD_ENUM) KORVI_GLES30_ENTRIES(KORVI_GLRECORD_ENUM) KORVI_GLES31_ENTRIES(KORVI_GLRECORD_ENUM)
        KORVI_GLES32_ENTRIES(KORVI_GLRECORD_ENUM) KORVI_GL_EXTRA_ENTRIES(KORVI_GLRECORD_ENUM_EXTRA)
        kEntryCount
    };
    inline const char* EntryName(int entry)
    {
        static const char* const kNames[] = {
#define KORVI_GLRECORD_NAME(name) #name,
#define KORVI_GLRECORD_NAME_EXTRA(type, name) #name,
            KORVI_GLES20_ENTRIES(KORVI_GLRECORD_NAME) KORVI_GLES30_ENTRIES(KORVI_GLRECORD_NAME) KORVI_GLES31_ENTRIES(KORVI_GLRECORD_NAME)
            KORVI_GLES32_ENTRIES(KORVI_GLRECORD_NAME) KORVI_GL_EXTRA_ENTRIES(KORVI_GLRECORD_NAME_EXTRA)
        };
        return entry >= 0 && entry < kEntryCount ? kNames[entry] : "?";
    }

    struct Call
    {
        int entry;
        std::vector<uint8_t> args;
        bool operator==(const Call& o) const { return entry == o.entry && args == o.args; }
        bool operator!=(const Call& o) const { return !(*this == o); }
    };

    inline std::vector<Call>*& Sink()
    {
        static std::vector<Call>* s_Sink = nullptr;
        return s_Sink;
    }

    // 32-bit words per array element of the entries whose last argument is
    // a value array of (second argument) elements; 0 for every other entry.
    constexpr int ValueWords(int entry)
    {
        return entry == k_glUniform1fv || entry == k_glUniform1iv ? 1
            : entry == k_glUniform2fv || entry == k_glUniform2iv ? 2
            : entry == k_glUniform3fv || entry == k_glUniform3iv ? 3
            : entry == k_glUniform4fv || entry == k_glUniform4iv ? 4
            : entry == k_glUniformMatrix3fv ? 9
            : entry == k_glUniformMatrix4fv ? 16 : 0;
    }

    template<typename T> void AppendBytes(std::vector<uint8_t>& out, const T& value)
    {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
        out.insert(out.end(), bytes, bytes + sizeof(T));
    }

    template<int N, typename T> void AppendArgument(std::vector<uint8_t>& out, const T& value, long count)
    {
        if constexpr (std::is_pointer_v<T>)
        {
            if constexpr (ValueWords(N) > 0)
            {
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(value);
                if (bytes != nullptr && count > 0)
                    out.insert(out.end(), bytes, bytes + static_cast<size_t>(count) * ValueWords(N) * 4);
                return;
            }
            AppendBytes(out, reinterpret_cast<uintptr_t>(value));
        }
        else
            AppendBytes(out, value);
    }

    template<int N, typename F> struct Shim;
    template<int N, typename R, typename... A> struct Shim<N, R (GL_APIENTRYP)(A...)>
    {
        static inline R (GL_APIENTRYP real)(A...) = nullptr;
        static R GL_APIENTRY Call(A... a)
        {
            if (std::vector<glrecord::Call>* sink = Sink())
            {
                glrecord::Call call{ N, {} };
                long count = 0;
                if constexpr (sizeof...(A) >= 2)
                    if constexpr (std::is_integral_v<std::tuple_element_t<1, std::tuple<A...>>>)
                        count = static_cast<long>(std::get<1>(std::tuple<A...>(a...)));
                (AppendArgument<N>(call.args, a, count), ...);
                sink->push_back(std::move(call));
            }
            return real(a...);
        }
    };

    template<int N, typename F> void Install(F& entry)
    {
        if (entry == nullptr || entry == &Shim<N, F>::Call)
            return;
        Shim<N, F>::real = entry;
        entry = &Shim<N, F>::Call;
    }
    template<int N, typename F> void Remove(F& entry)
    {
        if (entry == &Shim<N, F>::Call)
            entry = Shim<N, F>::real;
    }
}

// Records into calls every GL call made through api's table while it lives.
class GLCallRecorder
{
public:
    GLCallRecorder(GLESFunctions& api, std::vector<glrecord::Call>& calls) : m_Api(api)
    {
#define KORVI_GLRECORD_INSTALL(name) glrecord::Install<glrecord::k_##name>(api.name);
#define KORVI_GLRECORD_INSTALL_EXTRA(type, name) glrecord::Install<glrecord::k_##name>(api.name);
        KORVI_GLES20_ENTRIES(KORVI_GLRECORD_INSTALL) KORVI_GLES30_ENTRIES(KORVI_GLRECORD_INSTALL)
        KORVI_GLES31_ENTRIES(KORVI_GLRECORD_INSTALL) KORVI_GLES32_ENTRIES(KORVI_GLRECORD_INSTALL)
        KORVI_GL_EXTRA_ENTRIES(KORVI_GLRECORD_INSTALL_EXTRA)
        glrecord::Sink() = &calls;
    }
    ~GLCallRecorder()
    {
        glrecord::Sink() = nullptr;
#define KORVI_GLRECORD_REMOVE(name) glrecord::Remove<glrecord::k_##name>(m_Api.name);
#define KORVI_GLRECORD_REMOVE_EXTRA(type, name) glrecord::Remove<glrecord::k_##name>(m_Api.name);
        KORVI_GLES20_ENTRIES(KORVI_GLRECORD_REMOVE) KORVI_GLES30_ENTRIES(KORVI_GLRECORD_REMOVE)
        KORVI_GLES31_ENTRIES(KORVI_GLRECORD_REMOVE) KORVI_GLES32_ENTRIES(KORVI_GLRECORD_REMOVE)
        KORVI_GL_EXTRA_ENTRIES(KORVI_GLRECORD_REMOVE_EXTRA)
    }
    GLCallRecorder(const GLCallRecorder&) = delete;
    GLCallRecorder& operator=(const GLCallRecorder&) = delete;

private:
    GLESFunctions& m_Api;
};

// The calls as lines of entry names, for a failure message.
inline std::string DescribeGLCalls(const std::vector<glrecord::Call>& calls)
{
    std::string text;
    for (const glrecord::Call& c : calls)
    {
        text += glrecord::EntryName(c.entry);
        text += " (";
        text += std::to_string(c.args.size());
        text += " argument bytes)\n";
    }
    return text;
}
