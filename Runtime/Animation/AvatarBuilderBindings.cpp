/*
 * Makes avatars for scripts. Both entry points first resolve the game object, and with none they
 * set an exception and return null; otherwise they fill a HumanDescription and Options and pass
 * them to one shared helper. The helper creates the Avatar, runs the build, logs the error text if
 * there is one and returns the wrapper. A refused build therefore reaches the script as a log
 * entry plus an avatar, not as an exception.
 */
#include "Runtime/Animation/AvatarBuilderBindings.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/AvatarBuilder.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"

namespace AvatarBuilderBindings
{
namespace
{
    ScriptingObjectPtr CreateAvatar(GameObject& gameObject, const HumanDescription& description, const AvatarBuilder::Options& options)
    {
        Avatar* avatar = static_cast<Avatar*>(Object::Produce(Avatar::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        avatar->Reset();
        const KorviStr error = AvatarBuilder::BuildAvatar(*avatar, gameObject, description, options);
        if (!error.empty())
            ErrorString(error.c_str());
        // Runs after a refused build too, so a returned avatar has gone through the awake step
        // either way.
        avatar->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return Scripting::ScriptingWrapperFor(avatar);
    }
}

ScriptingObjectPtr BuildHumanAvatarMono(ScriptingObjectOfType<GameObject> go, MonoHumanDescription& monoDescription,
                                        ScriptingExceptionRecord& exception)
{
    GameObject* gameObject = go.GetPtr();
    if (gameObject == nullptr)
    {
        exception.NullObject();
        return nullptr;
    }
    HumanDescription description;
    HumanDescriptionFromMono(&monoDescription, description);
    AvatarBuilder::Options options;
    options.avatarType = kHumanoid;
    options.readTransform = false;
    options.useSkeletonFilter = true;
    return CreateAvatar(*gameObject, description, options);
}

ScriptingObjectPtr BuildGenericAvatar(ScriptingObjectOfType<GameObject> go, ICallString rootMotionTransformName,
                                      ScriptingExceptionRecord& exception)
{
    GameObject* gameObject = go.GetPtr();
    if (gameObject == nullptr)
    {
        exception.Null("go is null");
        return nullptr;
    }
    HumanDescription description;
    // A null script string becomes the empty name, which builds without root motion instead of
    // failing the lookup.
    description.rootMotionBoneName = rootMotionTransformName.IsNull() ? KorviStr() : KorviStr(std::string(rootMotionTransformName));
    AvatarBuilder::Options options;
    options.avatarType = kGeneric;
    return CreateAvatar(*gameObject, description, options);
}
}
