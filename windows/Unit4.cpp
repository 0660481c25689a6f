/*
 * Edits the list of files used for automatic database updates: the upper half browses drives,
 * folders and files, the lower half holds the chosen paths. Browsing goes through setFolder, which
 * sets folder_ and then rebuilds the drive box, folder tree and file list from it. Button1Click
 * joins folder_ and the selected name into a path for listModel_. Each fresh showing reloads that
 * list from settings.ini, and only Button3Click writes it back. Model resets drop the selection
 * without a signal, so the code that resets a model also refreshes the button that depends on it.
 */
#include "Unit4.h"

#include "AppContext.h"
#include "KeyboardNavigation.h"
#include "base/Errors.h"
#include "config/AutoUpdateList.h"
#include "config/IniFile.h"
#include "config/Settings.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStorageInfo>
#include <QStringListModel>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Folder items show only the last part of their path, so the full path travels under this role.
constexpr int kPathRole = Qt::UserRole + 1;

// File names with a file icon; one shared icon keeps big folders quick.
class FileNameModel : public QStringListModel {
  public:
    FileNameModel(QIcon icon, QObject* parent) : QStringListModel(parent), icon_(std::move(icon)) {}
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DecorationRole)
            return icon_;
        return QStringListModel::data(index, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // QStringListModel makes its rows editable and accepts drops by default. A name edited
        // here would no longer match a file on disk, and Button1Click builds the path from this
        // text.
        return QStringListModel::flags(index) & ~Qt::ItemIsEditable & ~Qt::ItemIsDropEnabled;
    }

  private:
    QIcon icon_;
};

// The list being edited: paths shown as they are, not editable in place.
class PathListModel : public QStringListModel {
  public:
    using QStringListModel::QStringListModel;
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // With editing and drops off, the entries change only through the window's own handlers.
        return QStringListModel::flags(index) & ~Qt::ItemIsEditable & ~Qt::ItemIsDropEnabled;
    }
};

// Goes to UTF-8 for the hb functions and keeps order and duplicates; FromStd is the way back.
std::vector<std::string> ToStd(const QStringList& list)
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

QStringList FromStd(const std::vector<std::string>& list)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const std::string& s : list)
        out.push_back(QString::fromStdString(s));
    return out;
}

} // namespace

TForm4::TForm4(AppContext& context, QWidget* parent) : QDialog(parent), context_(context)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Создать список файлов для автообновления базы"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(578, 338);

    GroupBox1 = new QGroupBox(QStringLiteral("Выбери &файл для добавления в список"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setFixedHeight(207);

    JvDriveCombo1 = new QComboBox(GroupBox1);
    JvDriveCombo1->setObjectName(QStringLiteral("JvDriveCombo1"));
    JvDriveCombo1->setAccessibleName(QStringLiteral("Диск"));

    folderModel_ = new QStandardItemModel(this);
    JvDirectoryListBox1 = new QTreeView(GroupBox1);
    JvDirectoryListBox1->setObjectName(QStringLiteral("JvDirectoryListBox1"));
    JvDirectoryListBox1->setAccessibleName(QStringLiteral("Папка"));
    JvDirectoryListBox1->setModel(folderModel_);
    JvDirectoryListBox1->setHeaderHidden(true);
    JvDirectoryListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The user cannot fold the tree. This does not stop expandAll in fillFolderList, which opens
    // the chain down to the current folder.
    JvDirectoryListBox1->setItemsExpandable(false);
    JvDirectoryListBox1->setRootIsDecorated(false);
    JvDirectoryListBox1->setIndentation(12);
    JvDirectoryListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    JvDirectoryListBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A long folder name scrolls sideways instead of being cut.
    JvDirectoryListBox1->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    JvDirectoryListBox1->header()->setStretchLastSection(false);

    fileModel_ = new FileNameModel(style()->standardIcon(QStyle::SP_FileIcon), this);
    JvFileListBox1 = new QListView(GroupBox1);
    JvFileListBox1->setObjectName(QStringLiteral("JvFileListBox1"));
    JvFileListBox1->setAccessibleName(QStringLiteral("Файлы"));
    JvFileListBox1->setModel(fileModel_);
    JvFileListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    JvFileListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* leftColumn = new QVBoxLayout;
    leftColumn->addWidget(JvDriveCombo1);
    leftColumn->addWidget(JvDirectoryListBox1);
    auto* browse = new QHBoxLayout(GroupBox1);
    browse->addLayout(leftColumn, 1);
    browse->addWidget(JvFileListBox1, 1);

    GroupBox2 = new QGroupBox(QStringLiteral("&Список файлов для автообновления"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));

    listModel_ = new PathListModel(this);
    ListBox1 = new QListView(GroupBox2);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setAccessibleName(QStringLiteral("Список файлов для автообновления"));
    ListBox1->setModel(listModel_);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets eventFilter see the Delete key before the list view does.
    ListBox1->installEventFilter(this);

    Button1 = new QPushButton(QStringLiteral("&Добавить "), GroupBox2);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("&Удалить"), GroupBox2);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setEnabled(false);
    Button3 = new QPushButton(QStringLiteral("ОК"), GroupBox2);
    Button3->setObjectName(QStringLiteral("Button3"));
    // Push buttons in a QDialog are auto-default. Without this, Enter in the file list would add
    // the file and could press a button as well.
    Button3->setAutoDefault(false);
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch(1);
    buttons->addWidget(Button3);
    auto* edit = new QHBoxLayout(GroupBox2);
    edit->addWidget(ListBox1, 1);
    edit->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2, 1);

    keyboard::TitleMnemonicFocuses(GroupBox1, JvFileListBox1);
    keyboard::TitleMnemonicFocuses(GroupBox2, ListBox1);
    // activated comes only from a user's choice, so the refill in fillDriveBox cannot lead back
    // into setFolder.
    connect(JvDriveCombo1, &QComboBox::activated, this, &TForm4::JvDriveCombo1Change);
    // One double click can reach the slot through both signals. The repeat does nothing, because
    // by then the current item is the folder already shown.
    connect(JvDirectoryListBox1, &QTreeView::clicked, this, &TForm4::JvDirectoryListBox1Click);
    connect(JvDirectoryListBox1, &QTreeView::activated, this, &TForm4::JvDirectoryListBox1Click);
    // The selection model is created by setModel, so the connection must follow that call. Setting
    // another model later would leave this slot tied to the old selection.
    connect(JvFileListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TForm4::JvFileListBox1Change);
    // A double click or Enter on a file adds it.
    connect(JvFileListBox1, &QListView::activated, this, &TForm4::Button1Click);
    connect(ListBox1, &QListView::clicked, this, &TForm4::ListBox1Click);
    connect(ListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TForm4::ListBox1Change);
    // The first click of the pair has already selected the row, which is the one Button2Click
    // removes.
    connect(ListBox1, &QListView::doubleClicked, this, &TForm4::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm4::Button3Click);

    // Comes last because it fills the widgets and models created above. The home folder stays
    // until FormShow finds a stored folder.
    setFolder(QDir::homePath());
}

TForm4::~TForm4() = default;

// Returns the list as it stands, saved or not. The next showing replaces it, so a caller has to
// take it before then.
QStringList TForm4::fileList() const
{
    return listModel_->stringList();
}

void TForm4::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Running FormShow for them would throw away unsaved edits.
    if (!event->spontaneous())
        FormShow();
}

bool TForm4::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            ListBox1KeyDown(key);
            // Delete is consumed even when no entry is selected, so the view does not handle it a
            // second time.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm4::FormShow()
{
    // Starts from an empty list, and the call after it turns Button2 off, since no entry is
    // selected any more.
    listModel_->setStringList({});
    ListBox1Change();

    std::string appData;
    std::vector<std::string> stored;
    // Both results are declared outside the block so that whatever was read before an error
    // survives. If the second read throws, appData is kept and stored stays empty.
    try {
        hb::IniFile ini(ToFsPath(context_.settingsPath()), context_.text.codePage);
        appData = hb::settings::Read(ini, hb::settings::kAppData);
        stored = hb::ReadAutoUpdateFileList(ini);
    } catch (const hb::Error&) {
        // An unreadable settings.ini reads as its defaults.
    }

    // An empty or relative folder is ignored and the window stays where it was. cleanPath makes
    // "/data/logs/" equal to "/data/logs", which avoids a needless refill. An absolute path that
    // is not a folder falls back to the working directory.
    const QString startFolder = QString::fromStdString(appData);
    if (!startFolder.isEmpty() && QDir::isAbsolutePath(startFolder) &&
        QDir::cleanPath(startFolder) != QDir::cleanPath(folder_))
        setFolder(QFileInfo(startFolder).isDir() ? startFolder : QDir::currentPath());

    listModel_->setStringList(FromStd(stored));
}

void TForm4::Button1Click()
{
    // Stays empty when no file is selected, and AddToAutoUpdateList is called all the same. With
    // folder_ "/data" and the name "a.log" it holds "/data/a.log".
    std::optional<std::string> added;
    if (const auto row = selectedFile())
        added = QDir(folder_).filePath(fileModel_->stringList().at(*row)).toStdString();
    // The whole list is replaced by the one returned, so earlier row numbers no longer count and
    // the selection is lost.
    listModel_->setStringList(
        FromStd(hb::AddToAutoUpdateList(ToStd(fileList()), added, *context_.text.collator)));
    ListBox1Change();
}

void TForm4::Button2Click()
{
    if (const auto row = selectedEntry()) {
        listModel_->removeRows(*row, 1);
        // rowCount is read after the removal: deleting row 2 of 5 passes 2 and 4. The row that
        // comes back becomes the selected one, and no row clears the selection.
        const auto next = hb::RowAfterRemoval(static_cast<std::size_t>(*row),
                                              static_cast<std::size_t>(listModel_->rowCount()));
        selectEntry(next ? std::optional<int>(static_cast<int>(*next)) : std::nullopt);
    }
    ListBox1Change();
}

void TForm4::Button3Click()
{
    try {
        hb::IniFile ini(ToFsPath(context_.settingsPath()), context_.text.codePage);
        hb::StoreAutoUpdateFileList(ini, ToStd(fileList()));
    } catch (const hb::Error&) {
        // The list stays with the main window; settings.ini just keeps its old one.
    }
    // Runs even when saving failed, so the dialog still closes as accepted with the edited list in
    // fileList().
    accept();
}

void TForm4::ListBox1Click()
{
    ListBox1Change();
}

void TForm4::ListBox1Change()
{
    // Button2 works on the selected entry, so it is enabled exactly while there is one.
    Button2->setEnabled(selectedEntry().has_value());
}

void TForm4::ListBox1KeyDown(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Delete || listModel_->rowCount() == 0)
        return;
    if (const auto row = selectedEntry())
        listModel_->removeRows(*row, 1);
    // When the current row goes, the view moves to a neighbour and selects it. Clearing that keeps
    // a second Delete from removing an entry the user did not pick, whereas Button2Click selects a
    // next row on purpose.
    selectEntry(std::nullopt);
    ListBox1Change();
}

void TForm4::JvFileListBox1Change()
{
    Button1->setEnabled(fileModel_->rowCount() > 0 && selectedFile().has_value());
}

void TForm4::JvDriveCombo1Change(int index)
{
    // The label may carry a volume name in brackets, so the mount root is read from the item's
    // data.
    const QString root = JvDriveCombo1->itemData(index).toString();
    if (!root.isEmpty() && !(folder_ == root || folder_.startsWith(root.endsWith(u'/') ? root : root + u'/')))
        setFolder(root);
}

void TForm4::JvDirectoryListBox1Click()
{
    const QModelIndex index = JvDirectoryListBox1->currentIndex();
    if (!index.isValid())
        return;
    // Copied out of the item first, because setFolder clears the model and index is invalid from
    // then on.
    const QString path = index.data(kPathRole).toString();
    if (!path.isEmpty() && path != folder_)
        setFolder(path);
}

void TForm4::setFolder(const QString& path)
{
    QFileInfo info(path);
    // Resolves symbolic links, so that folder_ can be compared with mount roots by prefix. The
    // result is empty for a path that does not exist, and then the window keeps its present
    // folder.
    QString target = info.canonicalFilePath();
    if (target.isEmpty() || !info.isDir())
        return;
    // Must be set before the three fills, as each of them reads folder_ and takes no argument.
    folder_ = target;
    fillDriveBox();
    fillFolderList();
    fillFileList();
}

void TForm4::fillDriveBox()
{
    // The root first, then every disk, optical drive and network share mounted
    // below it; the box shows the one that holds the current folder.
    QStringList roots{QStringLiteral("/")};
    QStringList labels{QStringLiteral("/")};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || volume.rootPath() == QStringLiteral("/"))
            continue;
        if (!hb::IsOfferedVolume(volume.fileSystemType().toStdString(), volume.device().toStdString()))
            continue;
        // A mount point listed twice gets one entry. roots and labels grow together, so one index
        // serves both.
        if (roots.contains(volume.rootPath()))
            continue;
        roots.push_back(volume.rootPath());
        const QString name = volume.displayName();
        // displayName falls back to the root path for a volume without a name. A named one reads
        // like "/mnt/usb [DATA]".
        labels.push_back(name == volume.rootPath() ? name
                                                   : volume.rootPath() + QStringLiteral(" [") + name + u']');
    }
    // Several roots can hold the folder, and the longest wins. For "/mnt/usb/logs" both "/" (1
    // character) and "/mnt/usb" (8) match, so the second is chosen. The added slash keeps
    // "/mnt/usb" from matching "/mnt/usb2".
    int current = 0;
    qsizetype longest = 0;
    for (int i = 0; i < roots.size(); ++i) {
        const QString& root = roots[i];
        const bool holds = folder_ == root || folder_.startsWith(root.endsWith(u'/') ? root : root + u'/');
        if (holds && root.size() > longest) {
            longest = root.size();
            current = i;
        }
    }
    // Clearing and refilling the box moves its current index several times; no signal leaves it
    // until this function returns.
    const QSignalBlocker blocker(JvDriveCombo1);
    JvDriveCombo1->clear();
    for (int i = 0; i < roots.size(); ++i)
        JvDriveCombo1->addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), labels[i], roots[i]);
    JvDriveCombo1->setCurrentIndex(current);
}

void TForm4::fillFolderList()
{
    folderModel_->clear();
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);

    // The chain from the root down to the folder shown, then its subfolders.
    QStringList chain;
    // Climbs from folder_ and puts each parent in front: "/data/logs" gives "/", "/data",
    // "/data/logs". It stops at the root, or earlier if a parent cannot be entered.
    for (QDir dir(folder_);;) {
        chain.prepend(dir.absolutePath());
        if (dir.isRoot() || !dir.cdUp())
            break;
    }
    QStandardItem* parent = folderModel_->invisibleRootItem();
    QStandardItem* current = nullptr;
    for (const QString& path : chain) {
        // fileName() is empty for the root, so the root shows its path instead.
        const QString name = QDir(path).isRoot() ? path : QFileInfo(path).fileName();
        auto* item = new QStandardItem(openIcon, name);
        item->setData(path, kPathRole);
        parent->appendRow(item);
        // Each folder becomes the parent of the next, so after the loop parent is the folder shown
        // and the subfolders below are appended to it.
        parent = item;
        current = item;
    }
    const QFileInfoList subfolders = QDir(folder_).entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QFileInfo& sub : subfolders) {
        auto* item = new QStandardItem(closedIcon, sub.fileName());
        item->setData(sub.absoluteFilePath(), kPathRole);
        parent->appendRow(item);
    }
    // Needs the finished tree: items added later would stay folded, and the user has no way to
    // open them.
    JvDirectoryListBox1->expandAll();
    if (current) {
        // Setting the current index in code emits neither clicked nor activated, so this does not
        // call setFolder again.
        JvDirectoryListBox1->setCurrentIndex(current->index());
        JvDirectoryListBox1->scrollTo(current->index());
    }
}

void TForm4::fillFileList()
{
    // Holds bare names, to be joined with folder_ when one is added. Hidden files are left out,
    // since QDir::Hidden is not among the filters.
    fileModel_->setStringList(QDir(folder_).entryList(QDir::Files | QDir::NoDotAndDotDot,
                                                      QDir::Name | QDir::IgnoreCase | QDir::LocaleAware));
    JvFileListBox1Change();
}

// The list is in single selection mode, so the first selected row is the only one. It reads the
// selection and not the current index, which can be set with nothing selected.
std::optional<int> TForm4::selectedEntry() const
{
    const QModelIndexList rows = ListBox1->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().row();
}

std::optional<int> TForm4::selectedFile() const
{
    const QModelIndexList rows = JvFileListBox1->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().row();
}

void TForm4::selectEntry(std::optional<int> row)
{
    QItemSelectionModel* selection = ListBox1->selectionModel();
    // clear() drops the current index along with the selection, so the keyboard has no leftover
    // starting row.
    if (!row) {
        selection->clear();
        return;
    }
    // The row has to exist in listModel_ at this moment, so callers pass numbers that are valid
    // after a removal. Making it current as well lets the arrow keys continue from there.
    selection->setCurrentIndex(listModel_->index(*row), QItemSelectionModel::ClearAndSelect);
}
