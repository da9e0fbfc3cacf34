#pragma once
// Test-only conveniences for core::string: comparison with a literal on the
// left (as EXPECT_EQ(expected, actual) writes it), concatenation and printing
// in failure messages.
#include <ostream>
#include <string>
#include "Runtime/Core/Containers/String.h"

namespace core
{
    inline bool operator==(const char* a, const string& b) { return b == a; }
    inline bool operator!=(const char* a, const string& b) { return b != a; }
    inline string operator+(const string& a, const string& b) { string r(a); r += b; return r; }
    inline string operator+(const string& a, const char* b) { string r(a); r += b; return r; }
    inline string operator+(const char* a, const string& b) { string r(a); r += b; return r; }
    inline void PrintTo(const string& s, std::ostream* out) { *out << '"' << s.c_str() << '"'; }
    inline std::ostream& operator<<(std::ostream& out, const string& s) { return out << s.c_str(); }
}

inline std::string ToStd(const core::string& s) { return std::string(s.c_str(), s.size()); }
