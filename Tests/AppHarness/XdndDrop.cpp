// Dropping a file onto a window of the virtual display, as a file manager does.

#include "VirtualDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testing_support
{
namespace
{
// The drag source's side of XDND (version 3, the one JUCE speaks), reduced to one file: enter, one
// position, the dragged data on request (text/uri-list), the drop, and the
// target's "finished".
class DragSource
{
public:
    DragSource (::Display* d, ::Window targetWindow, const juce::File& file)
        : display (d), target (targetWindow), uris ("file://" + file.getFullPathName().toStdString() + "\r\n")
    {
        source = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner (display, atom ("XdndSelection"), source, CurrentTime);
    }

    ~DragSource() { XDestroyWindow (display, source); }

    bool drop (int x, int y, std::chrono::milliseconds serverHeld)
    {
        // The window answers at once the news of this client's window, then
        // makes requests of its own now and then: held longer than they are
        // apart, the server keeps one of them waiting for its answer when the
        // drag's first messages come.
        if (serverHeld > 0ms)
        {
            XSync (display, False);
            juce::Thread::sleep (200);
            XGrabServer (display);
            XSync (display, False);
            juce::Thread::sleep ((int) serverHeld.count());
        }

        send ("XdndEnter", 3L << 24, (long) atom ("text/uri-list"));
        send ("XdndPosition", 0, ((long) x << 16) | y, CurrentTime, (long) atom ("XdndActionCopy"));

        if (serverHeld > 0ms)
        {
            XUngrabServer (display);
            XFlush (display);
        }

        bool accepted = false, served = false, dropped = false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;

        while (std::chrono::steady_clock::now() < deadline)
        {
            if (XPending (display) == 0)
            {
                juce::Thread::sleep (10);
                continue;
            }

            XEvent event {};
            XNextEvent (display, &event);

            if (event.type == SelectionRequest)
                served = serve (event.xselectionrequest);
            else if (event.type == ClientMessage && event.xclient.message_type == atom ("XdndStatus"))
                accepted = (event.xclient.data.l[1] & 1) != 0;
            else if (event.type == ClientMessage && event.xclient.message_type == atom ("XdndFinished"))
                return dropped && accepted;

            if (accepted && served && ! dropped)
            {
                send ("XdndDrop", 0, CurrentTime);
                dropped = true;
            }
        }

        return false;
    }

private:
    Atom atom (const char* name) const { return XInternAtom (display, name, False); }

    void send (const char* type, long l1 = 0, long l2 = 0, long l3 = 0, long l4 = 0)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = target;
        event.xclient.message_type = atom (type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) source;
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent (display, target, False, NoEventMask, &event);
        XFlush (display);
    }

    bool serve (const XSelectionRequestEvent& request)
    {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;

        if (request.target == atom ("text/uri-list"))
        {
            XChangeProperty (display, request.requestor, request.property, request.target, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (uris.data()), (int) uris.size());
            reply.xselection.property = request.property;
        }

        XSendEvent (display, request.requestor, False, NoEventMask, &reply);
        XFlush (display);
        return reply.xselection.property != None;
    }

    ::Display* display;
    ::Window target, source = 0;
    std::string uris;
};
} // namespace

bool VirtualDisplay::dropFile (unsigned long window, int x, int y, const juce::File& file, std::chrono::milliseconds serverHeld) const
{
    auto* display = XOpenDisplay (name.c_str());

    if (display == nullptr)
        return false;

    bool dropped = false;
    {
        DragSource source (display, (::Window) window, file);
        dropped = source.drop (x, y, serverHeld);
    }

    XCloseDisplay (display);
    return dropped;
}
} // namespace testing_support
