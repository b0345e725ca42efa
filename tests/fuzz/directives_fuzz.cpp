// A program's directives come from files and the clipboard: any first line
// and any program line must be classified without a crash, crunch must give
// whole lines, and the text procedures must never grow a text.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

#include "transfer/directives.h"
#include "transfer/source_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool override = data[0] & 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QString normal = StripMarkerLines(NormaliseLineEndings(text));
    if (normal.size() > text.size() || normal.contains(u'\r')) __builtin_trap();

    const QString first = FirstLine(normal);
    ClassifyFirstLine(first, override);
    IsEncodeLine(first);
    DeviceSpecState state;
    const OnloadWords w = ApplyOnloadWords(first, state, text.left(40));
    if (w.portSpeed && !IsComPortWord(QStringLiteral("com") + *w.portSpeed)) __builtin_trap();
    if (state.CurrentDeviceType.isEmpty()) __builtin_trap();

    int64_t index = 1;
    for (const QString& line : normal.split(u'\n')) {
        const QString trimmed = TrimBlanks(line);
        if (trimmed.isEmpty()) continue;
        const CommandLineAction a = ClassifyCommandLine(trimmed, index++);
        if ((a.kind == CommandLineKind::Nap || a.kind == CommandLineKind::Reconnect) && a.ms <= 0) __builtin_trap();
        EndKeyText(trimmed);
    }

    const QString crunched = CrunchSource(text, data[0] & 2 ? QStringLiteral("\r\n") : QStringLiteral("\n"));
    if (!crunched.isEmpty() && !crunched.endsWith(u'\n')) __builtin_trap();
    for (const QString& line : NormaliseLineEndings(crunched).split(u'\n'))
        if (line.startsWith(u' ') || line.endsWith(u' ')) __builtin_trap();
    return 0;
}
