#pragma once

#include "control/Controller.h"

#include <functional>

namespace orvo::app
{
// Saves the state shortly after the controls stop changing, so that a crash
// or power cut loses only the last moments. It hears of changes from the
// controller's feed: nothing runs while nothing changes.
class StateAutosave final : private Controller::Listener,
                            private juce::Timer
{
public:
    StateAutosave (Controller& controllerToWatch, std::function<void()> saveState);
    ~StateAutosave() override;

private:
    void controlChanged (const core::ControlReport&) override;
    void timerCallback() override;

    Controller& controller;
    const std::function<void()> save;
};
} // namespace orvo::app
