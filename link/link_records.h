#pragma once
// Records of the link that the settings file keeps: the toolbar presets and
// the macro buttons, with their limits.
#include <QString>

// A toolbar preset: a nickname and its device-specification line.
struct Preset {
    QString nickname;
    QString spec;
    bool operator==(const Preset&) const = default;
};

// A macro button: its caption and the command line it sends.
struct Macro {
    QString name;
    QString command;
    bool operator==(const Macro&) const = default;
};

constexpr int kMaxPresets = 30;
constexpr int kMaxMacros = 10;
