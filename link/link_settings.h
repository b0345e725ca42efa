#pragma once
// The settings the link works with, in one record. The program's settings
// extend this record, so the settings file fills it and the link reads it
// live through Link::settings; no copy of it is kept anywhere else. The few
// values worker threads read are published to the link's atomics by
// LinkSettingsChanged, which is called whenever one of them changes.
#include <QString>
#include <QStringList>

#include "link/link_ids.h"

struct LinkSettings {
    QString Comport;
    QString SerialSpeed;
    QString TcpipAddress;
    QString TcpipPort;
    int LinkIsTcp = 0;
    QString PicoPort;
    int LineDelay = 0;
    int Attiny85CharDelay = 0;
    QString TxLineEndingName = QStringLiteral("CRLF");
    QString TxLineEnding = QStringLiteral("\r\n");
    int ReconnectDelay = 0;
    int AdviseAllPortChanges = 0;
    int UseCh340Fix = 0;
    int WarnWhenPortChanged = 0;
    int DebugMode = 0;
    int VtMode = 0;
    QStringList RecentTcpip;
};

// The values a link starts with when nobody hands it settings (the
// settings file's own defaults).
inline LinkSettings DefaultLinkSettings() {
    LinkSettings s;
    s.Comport = QString::fromLatin1(PortNotSet);
    s.SerialSpeed = QStringLiteral("38400");
    s.TcpipAddress = QStringLiteral("localhost");
    s.TcpipPort = QStringLiteral("3001");
    s.PicoPort = QString::fromLatin1(PortNotSet);
    s.LineDelay = 120;
    s.Attiny85CharDelay = 2;
    s.UseCh340Fix = 1;
    s.ReconnectDelay = 10;
    return s;
}
