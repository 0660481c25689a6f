// Painting the expanded tree of a generated database with highlighting on,
// 10,000 notes in notes.ini, against painting it with highlighting off.
// Offscreen; the tree view is rendered into an image again and again. Run by
// hand:
//   QT_QPA_PLATFORM=offscreen build/qtbench_highlight [lines]
// Rounds interleave the two forms; each keeps its best and its median round.
#include "AppContext.h"
#include "DatabaseTreeModel.h"
#include "DatabaseTreeView.h"
#include "Dialogs.h"
#include "Unit1.h"
#include "base/LargeBuffer.h"
#include "config/IniFile.h"
#include "store/Database.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

hb::DatabaseTree Generate(long lines)
{
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int> octet(1, 254);
    hb::DatabaseTree tree;
    tree.reserve(std::size_t(lines), std::size_t(lines) * 16);
    char buffer[40];
    long made = 0;
    for (long h = 0; made < lines; ++h) {
        std::snprintf(buffer, sizeof buffer, "%016llx%016llx", (unsigned long long)random(),
                      (unsigned long long)random());
        const auto hash = tree.append(hb::DatabaseTree::npos, buffer);
        ++made;
        for (int n = 0; n < (h % 5 == 0 ? 2 : 1); ++n) {
            const auto nick = tree.append(hash, "player" + std::to_string(random() % 100000));
            ++made;
            for (int i = 0; i < 2; ++i) {
                std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", octet(random), octet(random),
                              octet(random), octet(random));
                tree.append(nick, buffer);
                ++made;
            }
        }
    }
    return tree;
}

// 10,000 notes: a hundred on pairs of the first screens, the rest on pairs
// from all over the tree, each stored twice as the notes file keeps them.
void WriteNotes(const std::string& path, const hb::DatabaseTree& tree)
{
    std::vector<hb::DatabaseTree::Index> ips;
    for (hb::DatabaseTree::Index i = 0; i < tree.size(); ++i)
        if (tree.level(i) == 2)
            ips.push_back(i);
    std::mt19937 random(7);
    std::map<std::string, std::map<std::string, std::string>> sections;
    for (int n = 0; n < 10000; ++n) {
        const auto ip = n < 100 ? ips[std::size_t(n) * 3] : ips[random() % ips.size()];
        const std::string hash(tree.text(tree.parent(tree.parent(ip))));
        const std::string address(tree.text(ip));
        const std::string note = "note number " + std::to_string(n);
        sections[hash][address] = note;
        sections[address][hash] = note;
    }
    std::string out;
    for (const auto& [section, keys] : sections) {
        out += "[" + section + "]\r\n";
        for (const auto& [key, value] : keys)
            out += key + "=" + value + "\r\n";
    }
    std::ofstream(path, std::ios::binary) << out;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    hb::ReturnLargeBlocksWhenFreed();
    QApplication app(argc, argv);
    const long lines = argc > 1 ? std::atol(argv[1]) : 3'000'000;
    QTemporaryDir folder;
    QtDialogs dialogs;
    AppContext context;
    context.folder = folder.path();
    context.text = hb::TextEnvironment::Load(context.settingsPath().toStdString());
    context.dialogs = &dialogs;

    hb::DatabaseTree tree = Generate(lines);
    WriteNotes(context.notesPath().toStdString(), tree);
    TForm1 form(context);
    form.show();
    form.replaceTree(std::move(tree));
    form.treeModel()->expandAll();
    auto* view = form.findChild<DatabaseTreeView*>(QStringLiteral("TreeView1"));
    auto* highlight = form.findChild<QCheckBox*>(QStringLiteral("CheckBox3"));
    std::printf("entries: %zu, rows on screen: %d\n", form.tree().size(),
                view->viewport()->height() / view->rowHeight() + 1);

    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    const auto paint = [&] {
        QElapsedTimer timer;
        timer.start();
        view->render(&image);
        return double(timer.nsecsElapsed()) / 1e6;
    };
    // Count what the notes colour on screen, to show the painting has work to do.
    highlight->setChecked(true);
    int coloured = 0;
    for (int row = 0; row * view->rowHeight() < view->viewport()->height(); ++row)
        coloured += form.treeModel()->index(row).data(Qt::ForegroundRole).isValid() ? 1 : 0;
    std::printf("coloured rows on screen: %d\n", coloured);

    hb::IniFile other(context.notesPath().toStdString(), context.text.codePage);
    std::vector<double> off, on, saved, changed;
    for (int round = 0; round < 60; ++round) {
        highlight->setChecked(false);
        off.push_back(paint());
        highlight->setChecked(true);
        on.push_back(paint());
        // A note saved in this window: notes.ini was written through NotesIni.
        form.NotesIni->writeString("bench", "saved", std::to_string(round));
        saved.push_back(paint());
        // Another program changes notes.ini: the next paint reads it afresh.
        other.writeString("bench", "other", std::to_string(round));
        changed.push_back(paint());
    }
    const double offBest = *std::min_element(off.begin(), off.end());
    const double offMedian = Median(off);
    std::printf("%-46s best %7.3f ms  median %7.3f ms\n", "highlighting off (baseline)", offBest, offMedian);
    const auto report = [&](const char* name, const std::vector<double>& times) {
        const double best = *std::min_element(times.begin(), times.end());
        std::printf("%-46s best %7.3f ms  median %7.3f ms  ratio %.2f / %.2f\n", name, best, Median(times),
                    best / offBest, Median(times) / offMedian);
    };
    report("highlighting on", on);
    report("highlighting on, a note just saved here", saved);
    report("highlighting on, notes.ini changed elsewhere", changed);
    form.close();
    return 0;
}
