#include "NotesGridDelegate.h"

#include "CrossReferenceModel.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>

NotesGridDelegate::NotesGridDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void NotesGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    if (beforeDraw)
        beforeDraw(index.column(), index.row());
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // A coloured cell keeps its colour when selected; only the text changes.
    const QVariant colour = index.data(Qt::ForegroundRole);
    if (colour.canConvert<QColor>() && colour.value<QColor>().isValid())
        opt.palette.setColor(QPalette::HighlightedText, colour.value<QColor>());
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

QWidget* NotesGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                         const QModelIndex&) const
{
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setMaxLength(kMaxNoteLength);
    ++editors_;
    return editor;
}

void NotesGridDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    editors_ = std::max(0, editors_ - 1);
    QStyledItemDelegate::destroyEditor(editor, index);
}

void NotesGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* line = static_cast<QLineEdit*>(editor);
    // Typing into a closed cell opens the editor with that key as its text.
    if (line->property("noteBefore").isNull())
        line->setProperty("noteBefore", index.data(Qt::EditRole).toString());
    QStyledItemDelegate::setEditorData(editor, index);
}

void NotesGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const
{
    auto* line = static_cast<QLineEdit*>(editor);
    NoteEdit edit;
    edit.column = index.column();
    edit.row = index.row();
    edit.hash = model->index(index.row(), CrossReferenceModel::HashColumn).data().toString();
    edit.ip = model->index(index.row(), CrossReferenceModel::IpColumn).data().toString();
    edit.text = line->text();
    edit.before = line->property("noteBefore").toString();
    // The cell shows what was typed, also when saving it fails.
    model->setData(index, edit.text, Qt::EditRole);
    if (!noteCommitted)
        return;
    // Saving refills the grid, which must not happen while the view is still
    // committing and closing this editor.
    QMetaObject::invokeMethod(
        const_cast<NotesGridDelegate*>(this), [this, edit] { noteCommitted(edit); }, Qt::QueuedConnection);
}
