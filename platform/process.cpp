// Starting other programs.
#include "platform/process.h"

#include <QProcess>

namespace {
// A function-local static, built on first use; while it is empty, program_run starts real
// processes.
ProgramLauncher& launcher() {
    static ProgramLauncher l;
    return l;
}
}  // namespace

bool program_run(const QString& program, const QStringList& arguments, const QString& working_folder) {
    if (launcher()) return launcher()(program, arguments, working_folder);
    return QProcess::startDetached(program, arguments, working_folder);
}

// Moving an empty function in restores real starts.
void program_set_launcher(ProgramLauncher launcher_) { launcher() = std::move(launcher_); }
