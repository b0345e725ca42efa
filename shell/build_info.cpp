// VELK's version and build day, given by the build (CMake's project version
// and the day it was configured, or SOURCE_DATE_EPOCH's day for a
// reproducible build).
#include "shell/build_info.h"

#ifndef VELK_VERSION
#define VELK_VERSION "0"
#endif
#ifndef VELK_BUILD_DATE
#define VELK_BUILD_DATE "1970/01/01"
#endif

QString VelkVersionText() { return QStringLiteral("V" VELK_VERSION); }

QString VelkBuildDate() { return QStringLiteral(VELK_BUILD_DATE); }
