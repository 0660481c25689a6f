/*
 * Builds one icon from three PNG resources, each registered at its own pixel size.
 */
#include "ApplicationIcon.h"

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32})
        icon.addFile(QStringLiteral(":/icons/hashbase-%1.png").arg(size), QSize(size, size));
    return icon;
}
