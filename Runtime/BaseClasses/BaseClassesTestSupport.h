#pragma once
// Test classes and helpers shared by the object-model tests. The classes get
// IDs the player does not use (310-313) and are registered by the test
// environment before the derivation table is built.
#include <cstdarg>
#include <cstdio>
#include <string>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/Utilities/LogAssert.h"

class TestBaseObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(TestBaseObject, EditorExtension, 310, false, false)
public:
    TestBaseObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    ~TestBaseObject() override { ++s_Destructed; }
    void MainThreadCleanup() override { ++s_MainThreadCleanups; }
    static int s_Destructed;
    static int s_MainThreadCleanups;
};

class TestDerivedObject : public TestBaseObject
{
    REGISTER_DERIVED_CLASS(TestDerivedObject, TestBaseObject, 311, false, false)
public:
    TestDerivedObject(const MemLabelId& label, ObjectCreationMode mode) : TestBaseObject(label, mode) {}
};

class TestAbstractObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(TestAbstractObject, EditorExtension, 312, true, false)
public:
    TestAbstractObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
};

class TestLeafObject : public TestDerivedObject
{
    REGISTER_DERIVED_CLASS(TestLeafObject, TestDerivedObject, 313, false, true)
public:
    TestLeafObject(const MemLabelId& label, ObjectCreationMode mode) : TestDerivedObject(label, mode) {}
};

enum { kTestBaseID = 310, kTestDerivedID = 311, kTestAbstractID = 312, kTestLeafID = 313 };

// Collects console lines while alive.
class ConsoleCapture
{
public:
    ConsoleCapture() { s_Text.clear(); SetLogEntryHandler(Capture); }
    ~ConsoleCapture() { SetLogEntryHandler(nullptr); }
    const std::string& Text() const { return s_Text; }
    bool Contains(const std::string& text) const { return s_Text.find(text) != std::string::npos; }

private:
    static bool Capture(LogType, const char* format, va_list args)
    {
        char line[2048];
        vsnprintf(line, sizeof(line), format, args);
        s_Text += line;
        return false;
    }
    static std::string s_Text;
};

// Produces a run-time object of the class (registered, with a new ID).
template<class T>
T* NewTestObject()
{
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}
