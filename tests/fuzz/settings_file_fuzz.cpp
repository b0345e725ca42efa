// The settings-file reader on arbitrary bytes: it must not crash, and one
// rewrite must reach a fixed point (what is written reads back as the same
// lines), so nothing drifts or gets lost from run to run.
#include <cstdint>
#include <cstdlib>

#include "platform/settings_file.h"
#include "shell/families.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    SettingsFile file;
    file.load_bytes(bytes);

    for (const char16_t* group : {u"Info", u"Device", u"device types", u"", u"Missing"}) {
        file.select_group(QStringView(group));
        const QString value = file.read_string(u"Type0", QString());
        (void)ParseFamilyLine(value, true);
        (void)file.read_int(u"LineDelay", 120);
        (void)file.read_string(u"", QString());
    }
    file.select_group(u"Device");
    file.write_string(u"Comport", QString::fromLatin1(bytes.left(64)));
    file.add_comment(QStringLiteral("fuzz"));
    file.select_group(u"New group");
    file.write_int(u"n", static_cast<int64_t>(size));

    // Values written with blanks around them lose those on reading, so the
    // fixed point is reached after one read of the written file.
    SettingsFile again;
    again.load_bytes(file.to_bytes());
    const QByteArray once = again.to_bytes();
    SettingsFile third;
    third.load_bytes(once);
    if (third.to_bytes() != once) std::abort();
    again.select_group(u"New group");
    if (again.read_int(u"n", -1) != static_cast<int32_t>(size)) std::abort();
    return 0;
}
