#pragma once

#include "Dialogs.h"

#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QString>

#include <string>

// Small helpers shared by the windows that build database files.
namespace widgetkit {

// The file dialogs' one filter for database files.
inline QStringList DatabaseFileFilters()
{
    return {QStringLiteral("Текстовый документ (*.txt)")};
}

// A database name chosen without an extension gets the filter's, unless a
// file of exactly that name is there.
inline QString WithDatabaseSuffix(const QString& name)
{
    if (QFileInfo(name).suffix().isEmpty() && !QFileInfo::exists(name))
        return name + QStringLiteral(".txt");
    return name;
}

// Tahoma of 11 pixels. The fixed layouts are measured for it, so where it is
// missing a face of about its width stands in, not the wider default sans.
inline QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans Condensed")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

template <class T> T* Make(QWidget* parent, const char* name, int x, int y, int width, int height)
{
    T* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, width, height);
    return widget;
}

// A label that sizes itself to its text, as a caption placed by its corner.
inline QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

inline void SetLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

// Member by member, so that adding a field to TaskDialog stays warning-free.
inline Dialogs::TaskDialog MakeTaskDialog(Dialogs::Icon icon, const QString& title, const QString& text,
                                          std::vector<Dialogs::TaskButton> buttons = {},
                                          std::optional<int> defaultResult = {})
{
    Dialogs::TaskDialog dialog;
    dialog.icon = icon;
    dialog.title = title;
    dialog.text = text;
    dialog.buttons = std::move(buttons);
    dialog.defaultResult = defaultResult;
    return dialog;
}

} // namespace widgetkit
