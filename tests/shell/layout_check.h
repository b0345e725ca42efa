#pragma once
// Geometry faults of a window's numbered controls, as a user would meet
// them: a control that sticks out of its window or its container, two
// controls on top of each other, a control whose middle another one covers,
// and a caption that does not fit its button, check box or label.
#include <QStringList>

// One line per fault, naming the controls; empty when the window is sound.
QStringList LayoutFaults(int window);
