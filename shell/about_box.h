#pragma once
// The about box (Help menu "About").
#include <QString>
#include <cstdint>

// The box's text: version, build time, program and data folders, contact.
QString AboutText(const QString& version, int64_t build_seconds, const QString& program_folder,
                  const QString& data_folder);
// The build time stamp, seconds since 1970.
int64_t BuildTimeStamp();
// Menu item 61: shows the about box.
void OnAboutMenu();
