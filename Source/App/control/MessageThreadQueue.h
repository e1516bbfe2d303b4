#pragma once

// What a surface's own thread hears (a packet, a page's message), handed to
// the message thread: handled there one at a time, in the order it came. A
// queue with a capacity drops what comes beyond it, and says how much before
// the next item is handled.

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <limits>

namespace orvo::app
{
template <typename Item>
class MessageThreadQueue final : private juce::AsyncUpdater
{
public:
    struct Handlers
    {
        std::function<void (Item&)> item;
        std::function<void (int count)> dropped = {};
    };

    explicit MessageThreadQueue (Handlers handlersToUse, size_t capacityToUse = std::numeric_limits<size_t>::max())
        : handlers (std::move (handlersToUse)), capacity (capacityToUse)
    {
    }

    ~MessageThreadQueue() override { cancelPendingUpdate(); }

    // Any thread.
    void push (Item item)
    {
        {
            const juce::ScopedLock lock (itemLock);

            if (items.size() >= capacity)
            {
                ++droppedItems;
                return;
            }

            items.push_back (std::move (item));
        }

        triggerAsyncUpdate();
    }

private:
    void handleAsyncUpdate() override
    {
        for (;;)
        {
            Item item;
            int dropped = 0;
            {
                const juce::ScopedLock lock (itemLock);

                if (items.empty())
                    return;

                item = std::move (items.front());
                items.pop_front();
                dropped = std::exchange (droppedItems, 0);
            }

            if (dropped > 0)
                handlers.dropped (dropped);

            handlers.item (item);
        }
    }

    const Handlers handlers;
    const size_t capacity;
    juce::CriticalSection itemLock;
    std::deque<Item> items;
    int droppedItems = 0;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadQueue)
};
} // namespace orvo::app
