/*
 * Each reported change restarts one timer, and the save runs when it expires: changes at 0, 1000
 * and 2000 ms give one save at about 3500 ms.
 */
#include "StateAutosave.h"

namespace orvo::app
{
namespace
{
constexpr int stillMsBeforeSaving = 1500;
} // namespace

StateAutosave::StateAutosave (Controller& controllerToWatch, std::function<void()> saveState)
    : controller (controllerToWatch), save (std::move (saveState))
{
    controller.addListener (*this);
}

StateAutosave::~StateAutosave()
{
    controller.removeListener (*this);
}

// Each change starts the wait again.
void StateAutosave::controlChanged (const core::ControlReport&)
{
    startTimer (stillMsBeforeSaving);
}

void StateAutosave::timerCallback()
{
    // JUCE timers repeat until stopped.
    stopTimer();
    save();
}
} // namespace orvo::app
