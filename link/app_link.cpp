// The program's one link and the device-specification parser's values.
#include "link/app_link.h"

Link& AppLink() {
    static Link link;
    return link;
}

DeviceSpecState& SpecState() {
    static DeviceSpecState st;
    return st;
}
