// Settings to the link and back: the link's copy of the connection
// settings, taken before a connect and stored before the settings file is written.
#include "link/link.h"
#include "shell/link_gui.h"
#include "shell/settings.h"

void LinkLoadSettings() {
    const Settings& s = AppSettings();
    Link& link = AppLink();
    LinkConfig& c = link.config;
    c.Comport = s.Comport;
    c.SerialSpeed = s.SerialSpeed;
    c.TcpipAddress = s.TcpipAddress;
    c.TcpipPort = s.TcpipPort;
    c.PicoPort = s.PicoPort;
    c.UseCh340Fix = s.UseCh340Fix != 0;
    c.ReconnectDelay = s.ReconnectDelay;
    c.AdviseAllPortChanges = s.AdviseAllPortChanges != 0;
    link.LineDelay = s.LineDelay;
    link.Attiny85CharDelay = s.Attiny85CharDelay;
    link.DebugMode = s.DebugMode;
    link.LinkIsTcp = s.LinkIsTcp;
    link.VtMode = s.VtMode;
    link.RecentTcpip = s.RecentTcpip;
    LinkSetTxLineEnding(link, s.TxLineEnding.toLatin1());
}

void LinkStoreSettings() {
    Settings& s = AppSettings();
    const Link& link = AppLink();
    s.Comport = link.config.Comport;
    s.SerialSpeed = link.config.SerialSpeed;
    s.TcpipAddress = link.config.TcpipAddress;
    s.TcpipPort = link.config.TcpipPort;
    s.PicoPort = link.config.PicoPort;
    s.LinkIsTcp = link.LinkIsTcp;
    s.RecentTcpip = link.RecentTcpip;
    if (!link.ManualSetting.isEmpty()) s.ManualSetting = link.ManualSetting;
}
