/*
 * Builds the about box's text from the version, build date and folders, and shows it in a message
 * dialog with an OK button. BuildTimeStamp reads the settings' "yyyy/MM/dd" build date as midnight
 * UTC in seconds, AboutText formats those seconds beside the other lines, and OnAboutMenu joins
 * the two.
 */
#include "shell/about_box.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "platform/clock.h"
#include "platform/gui/dialogs.h"
#include "shell/settings.h"
#include "shell/shell_state.h"

namespace {
constexpr char16_t kContactLine[] = u"Contact: the VELK maintainers";
constexpr char16_t kWebLine[] = u"Web page: see the README that comes with the program (share/doc/velk/README.md where VELK is installed)";
}  // namespace

int64_t BuildTimeStamp() {
    // The release's build date, midnight.
    const QDate d = QDate::fromString(AppSettings().BuildDate, QStringLiteral("yyyy/MM/dd"));
    // A build date that does not parse gives 0, so the box shows the epoch's day instead of
    // failing.
    return d.isValid() ? QDateTime(d, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() : 0;
}

QString AboutText(const QString& version, int64_t build_seconds, const QString& program_folder,
                  const QString& data_folder) {
    // The version line ends with LF, while the later lines are split by CR; the date and the time
    // are formatted in two calls, the time with its leading space.
    return QStringLiteral("Version: ") + version + u'\n' + QStringLiteral("Build date: ") +
           date_format(QStringLiteral("%yyyy/%mm/%dd"), build_seconds) +
           date_format(QStringLiteral(" %hh:%ii:%ss"), build_seconds) + u'\r' + QStringLiteral("Program folder: ") +
           program_folder + QStringLiteral("\rData folder: ") + data_folder + u'\r' +
           QString::fromUtf16(kContactLine) + u'\r' + QString::fromUtf16(kWebLine);
}

void OnAboutMenu() {
    const Settings& s = AppSettings();
    dialog_message(kMainWindowTitle,
                   AboutText(s.VersionText, BuildTimeStamp(), Shell().ProgramFolder, s.DataFolder), DialogOk);
}
