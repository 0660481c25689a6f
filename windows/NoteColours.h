#pragma once

#include "config/Notes.h"

#include <QColor>
#include <QVariant>

// The colours notes give to entries, cells and rows, the same in every window.
inline QColor NoteColourOf(hb::NoteColour colour)
{
    switch (colour) {
    case hb::NoteColour::Blue:
        return QColor(0, 0, 255);
    case hb::NoteColour::Red:
        return QColor(255, 0, 0);
    case hb::NoteColour::Normal:
        break;
    }
    return {}; // invalid: the view's own colour
}

// As a model answers Qt::ForegroundRole: nothing at all for the normal colour.
inline QVariant NoteForeground(hb::NoteColour colour)
{
    const QColor shown = NoteColourOf(colour);
    return shown.isValid() ? QVariant(shown) : QVariant();
}
