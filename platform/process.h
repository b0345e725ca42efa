#pragma once
// Starting another program without waiting for it, behind a seam so that
// tests can see what would be started instead of starting it.
#include <QString>
#include <QStringList>

#include <functional>

// program: a path, or a bare name looked up on PATH. The arguments are
// handed over as they are (no shell). False when it could not be started.
bool program_run(const QString& program, const QStringList& arguments, const QString& working_folder = {});

// Tests: every start goes to `launcher` instead (empty: real starts again).
using ProgramLauncher = std::function<bool(const QString&, const QStringList&, const QString&)>;
void program_set_launcher(ProgramLauncher launcher);
