#pragma once

// What the window tests share: files in a test's temporary folder, controls
// found by their form names, the program's context over that folder, and the
// main window with the test dialogs answering its boxes.

#include "AppContext.h"
#include "DatabaseTreeView.h"
#include "TestDialogs.h"
#include "Unit1.h"

#include <QByteArray>
#include <QFile>
#include <QTableView>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// "<missing>" when the file cannot be read.
inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The control of the window with that object name; a test without it cannot go on.
template <class T> T* FindControl(const QObject* window, const char* name)
{
    T* control = window->findChild<T*>(QString::fromLatin1(name));
    if (!control)
        qFatal("no control %s", name);
    return control;
}

// The context the program builds at start-up, over 'folder'. The code page
// and collation come from its settings.ini unless given.
inline void SetUpContext(AppContext& context, const QString& folder, Dialogs* dialogs,
                         const std::optional<std::string>& codePage = {},
                         const std::optional<std::string>& locale = {})
{
    context.folder = folder;
    context.text = hb::TextEnvironment::Load(ToFsPath(context.settingsPath()), codePage, locale);
    context.dialogs = dialogs;
}

// The main window over a folder, not shown yet.
class MainWindowFixture {
  public:
    explicit MainWindowFixture(const QString& folder)
    {
        SetUpContext(context, folder, &dialogs);
        form = std::make_unique<TForm1>(context);
    }

    template <class T> T* get(const char* name) const { return FindControl<T>(form.get(), name); }
    DatabaseTreeView* tree() const { return get<DatabaseTreeView>("TreeView1"); }
    QTableView* grid() const { return get<QTableView>("Grid1"); }

    TestDialogs dialogs;
    AppContext context;
    std::unique_ptr<TForm1> form;
};
