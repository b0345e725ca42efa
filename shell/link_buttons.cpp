// The connection buttons and the port and speed boxes.
#include "link/connect.h"
#include "link/link.h"
#include "link/link_ids.h"
#include "platform/gui/controls.h"
#include "shell/device_spec_gui.h"
#include "shell/link_gui.h"
#include "shell/main_window_ids.h"
#include "shell/settings.h"
#include "shell/settings_changed.h"

void GuiConnect() { Connect(AppLink(), true, true); }

void GuiDisconnect() { Disconnect(AppLink()); }

void OnPortChosen() {
    Settings& s = AppSettings();
    // The port name keeps its case; "TCPIP" is recognised in any case.
    s.Comport = control_get_text(ControlSerialPort).trimmed();
    if (s.Comport.isEmpty()) s.Comport = QLatin1String(PortNotSet);
    const bool tcp = s.Comport.compare(QLatin1String(PortTcpip), Qt::CaseInsensitive) == 0;
    control_show(ControlIpAddress, tcp);
    control_show(ControlBaud, !tcp);
    s.LinkIsTcp = tcp ? 1 : 0;
    SettingsChanged();
    RebuildDeviceSpecFromControls();
}

void OnSpeedChosen() {
    AppSettings().SerialSpeed = control_get_text(ControlBaud);
    RebuildDeviceSpecFromControls();
}
