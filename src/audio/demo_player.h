// What the window drives once per frame.
#pragma once

class DemoPlayer {
public:
    virtual ~DemoPlayer() = default;
    virtual void draw() = 0;
    virtual void update() = 0;
};
