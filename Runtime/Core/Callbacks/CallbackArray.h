#pragma once
// Fixed-capacity lists of functions that an event's owner invokes in
// registration order. A function is stored either plain, or in the form that
// takes a user-data pointer first; the arguments of the event follow.
// Arrays are used from the main thread and are not locked.

// Reports a registration past kMaxCallback (one error line).
void ReportCallbackRegistrationFailed();

template<typename Function, typename FunctionWithUserData>
class CallbackArrayBase
{
public:
    enum { kMaxCallback = 64 };

    struct Callback
    {
        union
        {
            Function plain;
            FunctionWithUserData withUserData;
        };
        void* userData;
        bool hasUserData;
    };

    constexpr CallbackArrayBase() : m_Callbacks{}, m_Count(0) {}

    // Stores function when it is not null, else functionWithUserData with
    // userData. False (and one error line) when the array is full.
    bool Register(Function function, FunctionWithUserData functionWithUserData, void* userData)
    {
        if (m_Count >= kMaxCallback)
        {
            ReportCallbackRegistrationFailed();
            return false;
        }
        Callback& entry = m_Callbacks[m_Count++];
        entry.userData = userData;
        if (function != nullptr)
        {
            entry.plain = function;
            entry.hasUserData = false;
        }
        else
        {
            entry.withUserData = functionWithUserData;
            entry.hasUserData = true;
        }
        return true;
    }
    bool Register(Function function) { return Register(function, nullptr, nullptr); }

    // Removes the first entry holding the function; later entries move down.
    void Unregister(Function function) { UnregisterAt(Find(function)); }
    void Unregister(FunctionWithUserData function) { UnregisterAt(Find(function)); }

    void Clear()
    {
        for (int i = 0; i < kMaxCallback; i++)
            m_Callbacks[i] = Callback();
        m_Count = 0;
    }

    constexpr int GetNumRegistered() const { return m_Count; }
    bool IsRegistered(Function function) const { return Find(function) >= 0; }
    bool IsRegistered(FunctionWithUserData function) const { return Find(function) >= 0; }

protected:
    int Find(Function function) const
    {
        for (int i = 0; i < m_Count; i++)
            if (!m_Callbacks[i].hasUserData && m_Callbacks[i].plain == function)
                return i;
        return -1;
    }
    int Find(FunctionWithUserData function) const
    {
        for (int i = 0; i < m_Count; i++)
            if (m_Callbacks[i].hasUserData && m_Callbacks[i].withUserData == function)
                return i;
        return -1;
    }

    void UnregisterAt(int index)
    {
        if (index < 0)
            return;
        for (int i = index; i + 1 < m_Count; i++)
            m_Callbacks[i] = m_Callbacks[i + 1];
        m_Count--;
        m_Callbacks[m_Count] = Callback();
    }

    Callback m_Callbacks[kMaxCallback];
    int m_Count;
};

// The user-data form registered on its own.
template<typename Function, typename FunctionWithUserData>
class CallbackArraySubBase : public CallbackArrayBase<Function, FunctionWithUserData>
{
    typedef CallbackArrayBase<Function, FunctionWithUserData> Base;
public:
    using Base::Register;
    bool Register(FunctionWithUserData function, void* userData) { return Base::Register(nullptr, function, userData); }
};

// An array whose event passes Args.
template<typename... Args>
class CallbackArrayN : public CallbackArraySubBase<void (*)(Args...), void (*)(void* userData, Args...)>
{
public:
    typedef void (*FunctionType)(Args...);
    typedef void (*FunctionWithUserDataType)(void* userData, Args...);

    void Invoke(Args... args) const
    {
        for (int i = 0; i < this->m_Count; i++)
        {
            const typename CallbackArrayN::Callback& entry = this->m_Callbacks[i];
            if (entry.hasUserData)
                entry.withUserData(entry.userData, args...);
            else
                entry.plain(args...);
        }
    }
};

typedef CallbackArrayN<> CallbackArray;
template<typename A> using CallbackArray1 = CallbackArrayN<A>;
template<typename A, typename B> using CallbackArray2 = CallbackArrayN<A, B>;
template<typename A, typename B, typename C> using CallbackArray3 = CallbackArrayN<A, B, C>;
template<typename A, typename B, typename C, typename D> using CallbackArray4 = CallbackArrayN<A, B, C, D>;
