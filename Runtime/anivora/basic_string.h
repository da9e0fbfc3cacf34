#pragma once
// A string of fixed capacity N, always terminated: at most N - 1
// characters are kept, whatever is assigned or appended. Plain data.
#include <cstddef>
#include <cstring>

namespace anivora
{
    template<size_t N>
    class basic_string
    {
    public:
        basic_string() { m_Data[0] = '\0'; }
        explicit basic_string(const char* text) { assign(text); }
        basic_string& assign(const char* text)
        {
            std::strncpy(m_Data, text, N);
            m_Data[N - 1] = '\0';
            return *this;
        }
        basic_string& append(const char* text)
        {
            const size_t length = size();
            std::strncat(m_Data, text, N - 1 - length);
            m_Data[N - 1] = '\0';
            return *this;
        }
        basic_string& operator=(const char* text) { return assign(text); }
        basic_string& operator+=(const char* text) { return append(text); }
        const char* c_str() const { return m_Data; }
        size_t size() const { return std::strlen(m_Data); }

    private:
        char m_Data[N];
    };
}
