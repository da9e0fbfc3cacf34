#pragma once
// The sprite tests' fixture: the texture tests' device and engine, and
// sprites made by the test, destroyed at its end.
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/TextureTestSupport.h"

class SpriteTestBase : public TextureDeviceTest
{
protected:
    void TearDown() override
    {
        for (Sprite* sprite : m_Sprites)
            DestroySingleObject(sprite);
        m_Sprites.clear();
        TextureDeviceTest::TearDown();
    }
    Sprite& MakeSprite()
    {
        Sprite* sprite = static_cast<Sprite*>(Object::Produce(Sprite::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        m_Sprites.push_back(sprite);
        return *sprite;
    }
    std::vector<Sprite*> m_Sprites;
};
