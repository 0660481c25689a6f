#pragma once

#include <QStyledItemDelegate>
#include <functional>

// What the user typed into a notes cell, taken when the editor commits: the
// grid may be refilled before the note is saved, so the row's hash and IP
// travel with the text.
struct NoteEdit {
    int column = 0;
    int row = 0;
    QString hash;
    QString ip;
    QString text;
    QString before; // the cell's text when the editor opened
};

// The cross-reference grid's cells: plain text in the colour that the window
// works out as each cell is drawn, and the one-line editor of the notes cell.
class NotesGridDelegate : public QStyledItemDelegate {
  public:
    // A note is read back through a buffer of this many characters.
    static constexpr int kMaxNoteLength = 2047;

    explicit NotesGridDelegate(QObject* parent = nullptr);

    // Called for each cell just before it is drawn.
    std::function<void(int column, int row)> beforeDraw;
    // Called from the event loop after an editor committed its text.
    std::function<void(const NoteEdit&)> noteCommitted;

    bool isEditing() const { return editors_ > 0; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

  private:
    mutable int editors_ = 0;
};
