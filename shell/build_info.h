#pragma once
// VELK's version and the day its build was configured.
#include <QString>

// "V" and the version, such as "V5.2.8".
QString VelkVersionText();
// "yyyy/mm/dd".
QString VelkBuildDate();
