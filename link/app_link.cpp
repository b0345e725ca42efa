// The program's one link and the device-specification parser's values.
#include "link/app_link.h"

#include "platform/events.h"

Link& AppLink() {
    static Link link;
    // The job that waited for the link starts on the GUI thread, whichever
    // thread gave the link back.
    static const bool posted = [] {
        link.owner.post = [](std::function<void()> call) { PostGuiCall(std::move(call)); };
        return true;
    }();
    (void)posted;
    return link;
}

DeviceSpecState& SpecState() {
    static DeviceSpecState st;
    return st;
}
