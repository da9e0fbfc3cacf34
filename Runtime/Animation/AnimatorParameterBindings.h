#pragma once
// The parameter calls scripts make by name or by hash, one form for the
// Animator and the controller playable: the owner's operation with the
// hash, then, only when it did not succeed, the owner's report of the
// result under the name (converted from the managed string only then) or
// "Hash <id>". Failed gets answer the owner's cleared value.
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Mono/MonoUtility.h"

namespace AnimatorBindings
{
    int HashOf(ICallString name);

    template<class Owner>
    struct ParameterCalls
    {
        static void Report(Owner& owner, int result, int id)
        {
            if (result != kGetSetSuccess)
                owner.ValidateParameterID(result, id);
        }
        static void Report(Owner& owner, int result, ICallString name)
        {
            if (result != kGetSetSuccess)
                owner.ValidateParameterString(result, name.ToCoreString().c_str());
        }
        static int Id(int id) { return id; }
        static int Id(ICallString name) { return HashOf(name); }

        template<class Key>
        static void SetFloat(Owner& owner, Key key, float value) { Report(owner, owner.SetFloat(Id(key), value), key); }
        template<class Key>
        static void SetBool(Owner& owner, Key key, bool value) { Report(owner, owner.SetBool(Id(key), value), key); }
        template<class Key>
        static void SetInteger(Owner& owner, Key key, int value) { Report(owner, owner.SetInteger(Id(key), value), key); }
        template<class Key>
        static void SetTrigger(Owner& owner, Key key) { Report(owner, owner.SetTrigger(Id(key)), key); }
        template<class Key>
        static void ResetTrigger(Owner& owner, Key key) { Report(owner, owner.ResetTrigger(Id(key)), key); }
        template<class Key>
        static float GetFloat(Owner& owner, Key key)
        {
            float value = 0.0F;
            Report(owner, owner.GetFloat(Id(key), value), key);
            return value;
        }
        template<class Key>
        static bool GetBool(Owner& owner, Key key)
        {
            bool value = false;
            Report(owner, owner.GetBool(Id(key), value), key);
            return value;
        }
        template<class Key>
        static int GetInteger(Owner& owner, Key key)
        {
            int value = 0;
            Report(owner, owner.GetInteger(Id(key), value), key);
            return value;
        }
        // True only for a curve-driven parameter; success answers false
        // silently, anything else is reported.
        template<class Key>
        static bool ControlledByCurve(Owner& owner, Key key)
        {
            const int result = owner.ParameterControlledByCurve(Id(key));
            if (result == kParameterIsControlledByCurve)
                return true;
            Report(owner, result, key);
            return false;
        }
    };
}
