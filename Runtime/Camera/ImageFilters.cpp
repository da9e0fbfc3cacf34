#include "Runtime/Camera/ImageFilters.h"
#include <algorithm>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
    bool IsSameImageFilter(const ImageFilter& a, const ImageFilter& b)
    {
        return a.behaviour == b.behaviour && a.callback == b.callback;
    }

    // The index of the filter's component on its game object, -1 without one.
    int ImageFilterOrderKey(const ImageFilter& filter)
    {
        GameObject* gameObject = filter.behaviour != nullptr ? filter.behaviour->GetGameObjectPtr() : nullptr;
        return gameObject != nullptr ? gameObject->GetComponentIndex(filter.behaviour) : -1;
    }

    // Whether the filter may still be called: a filter of no component
    // always may; a component's only while it lives on a game object.
    bool IsImageFilterAlive(const ImageFilter& filter)
    {
        if (filter.behaviour == nullptr)
            return true;
        Object* object = Object::IDToPointer(filter.behaviourInstanceID);
        return object != nullptr && object == static_cast<Object*>(filter.behaviour) &&
               filter.behaviour->GetGameObjectPtr() != nullptr;
    }

    void EraseImageFilter(ImageFilters::FilterList& list, const ImageFilter& filter)
    {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const ImageFilter& f) { return IsSameImageFilter(f, filter); }),
                   list.end());
    }
}

void ImageFilters::AddImageFilter(const ImageFilter& added)
{
    ImageFilter filter = added;
    filter.behaviourInstanceID = filter.behaviour != nullptr ? filter.behaviour->GetInstanceID() : 0;
    RemoveImageFilter(filter);
    FilterList& list = filter.afterOpaque ? m_OpaqueFilters : m_FinalFilters;
    // After the last entry whose key is not greater than its own; at the
    // front when there is none.
    const int key = ImageFilterOrderKey(filter);
    FilterList::iterator position = list.begin();
    for (FilterList::iterator i = list.end(); i != list.begin();)
    {
        --i;
        if (ImageFilterOrderKey(*i) <= key)
        {
            position = i + 1;
            break;
        }
    }
    list.insert(position, filter);
}

void ImageFilters::RemoveImageFilter(const ImageFilter& filter)
{
    EraseImageFilter(m_OpaqueFilters, filter);
    EraseImageFilter(m_FinalFilters, filter);
}

void ImageFilters::DoRender(RenderTexture* source, RenderTexture* destination, bool afterOpaque, ImageFilterTargets& targets)
{
    const FilterList filters = afterOpaque ? m_OpaqueFilters : m_FinalFilters;
    // Two temporaries take turns as source and output; a temporary may be
    // null (no texture could be made), so ownership is tracked apart.
    RenderTexture* current = source;
    bool currentIsTemporary = false;
    RenderTexture* spare = nullptr;
    bool haveSpare = false;
    for (size_t i = 0; i < filters.size(); i++)
    {
        const bool last = i + 1 == filters.size();
        RenderTexture* output = destination;
        if (!last)
        {
            output = haveSpare ? spare : targets.GetTemporary();
            haveSpare = false;
        }
        if (!IsImageFilterAlive(filters[i]))
        {
            // Gone since the chain began: the filter is left out. Its unused
            // output becomes the spare; when it was the last, the image
            // still reaches the destination.
            if (!last)
            {
                if (output != nullptr)
                {
                    spare = output;
                    haveSpare = true;
                }
                continue;
            }
            if (current != destination && g_SharedPassContext != nullptr)
                Blit(*g_SharedPassContext, current, destination);
            if (currentIsTemporary)
                targets.ReleaseTemporary(current);
            continue;
        }
        filters[i].callback(filters[i].behaviour, current, output);
        if (currentIsTemporary)
        {
            if (haveSpare)
                targets.ReleaseTemporary(spare);
            spare = current;
            haveSpare = true;
        }
        current = output;
        currentIsTemporary = !last;
    }
    if (haveSpare)
        targets.ReleaseTemporary(spare);
}
