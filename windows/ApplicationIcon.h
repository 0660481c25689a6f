#pragma once

#include <QIcon>

// The program's icon: drawn by hand at 16, 24 and 32 pixels (the sizes of
// title bars, task bars and menus), so that none of them is a scaled blur.
QIcon ApplicationIcon();
