// Device-specification lines come from program files and the settings file:
// any text must parse without a crash, with and without apply, and the
// rebuilt line must come out trimmed and without doubled blanks.
#include <QString>

#include <cstddef>
#include <cstdint>

#include "link/device_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool apply = data[0] & 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    DeviceSpecState state;
    LinkSettings settings;
    settings.WarnWhenPortChanged = 1;
    state.CurrentLinkId = QStringLiteral("COM3:38400");
    state.CurrentDeviceType = QStringLiteral("cmm2");
    ParseDeviceSpecResult r = ParseDeviceSpec(text, apply, state, settings, [](const QString& t) { return t.left(t.size() / 2); });
    if (!r.text.isEmpty() && r.SpecTokens.empty()) __builtin_trap();

    SpecControls controls{QStringLiteral("COM5"), QStringLiteral("10.0.0.5:23"), QStringLiteral("115200"),
                          QStringLiteral("picomite"), QString(), text.left(text.indexOf(u'\n'))};
    RebuildDeviceSpec(controls);
    if (controls.DeviceSpec.contains(QStringLiteral("  ")) || controls.DeviceSpec.startsWith(u' ') ||
        controls.DeviceSpec.endsWith(u' '))
        __builtin_trap();
    AddSpecToken(controls, text.left(8));

    std::vector<Preset> presets;
    SavePreset(presets, text.left(10), text);
    DetectDeviceType(text, {QStringLiteral("picomite")}, QStringLiteral("picomite"), state.CurrentDeviceType, 1);
    return 0;
}
