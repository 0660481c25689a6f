// The main window's timed refresh of the open database from the listed logs,
// and the controls that switch it, set its period and edit its list.
#include "Unit1.h"

#include "DatabaseTreeView.h"
#include "IntervalTimer.h"
#include "PeriodEdit.h"
#include "ProgramTexts.h"
#include "Unit4.h"
#include "Utf8.h"
#include "pipeline/AutoUpdate.h"
#include "pipeline/Pipeline.h"
#include "store/DatabaseLock.h"
#include "store/FileStamp.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <chrono>
#include <optional>

namespace {

// How often a cycle that waits for another window's write looks again.
constexpr int kWriterPollMs = 500;

const QString kWaitingForLockText = QStringLiteral("Автообнов.: ждёт, базу записывает другая программа");

// "Автообнов.: d/t хешей, d/t ников": this cycle's differences and the totals.
QString AutoUpdateReportText(long long hashDiff, long long hashTotal, long long nickDiff, long long nickTotal)
{
    return QStringLiteral("Автообнов.: %1/%2 хешей, %3/%4 ников")
        .arg(hashDiff)
        .arg(hashTotal)
        .arg(nickDiff)
        .arg(nickTotal);
}

} // namespace

void TForm1::setUpAutoUpdate()
{
    Timer1 = new IntervalTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    deferredCycle_ = new QTimer(this);
    deferredCycle_->setSingleShot(true);
    deferredCycle_->setInterval(kWriterPollMs);
    connect(Timer1, &IntervalTimer::timeout, this, &TForm1::Timer1Timer);
    connect(deferredCycle_, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(CheckBox4, &QCheckBox::toggled, this, &TForm1::CheckBox4Click);
    connect(Edit2, &PeriodEdit::textChanged, this, &TForm1::Edit2Change);
}

void TForm1::Timer1Timer()
{
    hb::AutoUpdateState state;
    state.switchedOn = CheckBox4->isChecked();
    state.treeEntries = tree().size();
    state.listedFiles = std::size_t(ListBox1->count());
    // The tree always holds the file the first panel names (a failed load
    // keeps the previous tree); with no name there is nothing to write over.
    state.databasePathKnown = !openDatabasePath().isEmpty();
    state.cycleRunning = cycleRunning_;
    state.writerRunning = context_.writerRunning;
    switch (hb::AutoUpdateTickAction(state)) {
    case hb::TickAction::Nothing:
        return;
    case hb::TickAction::Defer:
        deferredCycle_->start();
        return;
    case hb::TickAction::Run:
        break;
    }
    deferredCycle_->stop();
    cycleRunning_ = true;
    const auto cycleDone = qScopeGuard([this] { cycleRunning_ = false; });

    const QString path = openDatabasePath();
    const std::string dbPath = ToFsPath(path);
    // A scheduled update of the same file holds its lock: wait for it
    // without holding up the window, and give up after the limit.
    std::optional<hb::DatabaseLock> lock;
    std::string holder;
    try {
        lock = hb::DatabaseLock::TryAcquire(dbPath, &holder);
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    if (!lock) {
        if (!lockWaitStarted_.isValid())
            lockWaitStarted_.start();
        const std::chrono::milliseconds waited(lockWaitStarted_.elapsed());
        if (waited < hb::LockWait::kDefaultLimit) {
            StatusPanel2->setText(kWaitingForLockText);
            deferredCycle_->start();
            return;
        }
        lockWaitStarted_.invalidate();
        StatusPanel2->clear();
        showError(hb::DatabaseBusyError(dbPath, waited, holder));
        return;
    }
    lockWaitStarted_.invalidate();

    // Another program changed the file since the tree was read from it:
    // its records are kept as well as the tree's.
    std::optional<hb::DatabaseTree> onDisk;
    const hb::FileStamp stamp = hb::FileStamp::Of(dbPath);
    try {
        if (stamp.exists && stamp != databaseStamp_) {
            hb::DatabaseReadInfo read;
            hb::ReadDatabaseFile(onDisk.emplace(), dbPath, *context_.text.codePage,
                                 hb::OnInvalidLevel::KeepPartialTree, nullptr, &read);
            hb::CheckReplaceable(dbPath, *onDisk, read);
        } else {
            // The file as it was read: its text ended at a NUL, the rest is unseen.
            hb::CheckReplaceable(dbPath, hb::DatabaseTree(), databaseRead_);
        }
    } catch (const std::exception& error) {
        // Nothing is written over a file that cannot be read as a database.
        lock.reset(); // the error box may stay open for long
        showError(error);
        return;
    }

    std::vector<std::string> logs;
    logs.reserve(std::size_t(ListBox1->count()));
    for (int i = 0; i < ListBox1->count(); ++i)
        logs.push_back(ToFsPath(ListBox1->item(i)->text()));

    // The logs' bytes up to the marks are in the tree already: only what
    // was appended since is read.
    hb::LogMarks marks = autoUpdateMarks_;
    hb::PipelineResult result;
    // The tree of the file as written, built while it is written: the
    // window shows it instead of reading the file back.
    hb::ReadBack written;
    written.reference = &tree(); // most cycles find nothing new: the tree stays
    hb::FileStamp writtenStamp;
    try {
        result = hb::RefreshDatabase(
            dbPath, tree(), logs, context_.text,
            {.marks = &marks, .onDisk = onDisk ? &*onDisk : nullptr, .readBack = &written});
        // Stamped while the lock still keeps other writers out: the next
        // cycle tells a change by another program from this cycle's write.
        writtenStamp = hb::FileStamp::Of(dbPath);
    } catch (const std::exception& error) {
        // Nothing was written; the next period tries again.
        if (StatusPanel2->text() == kWaitingForLockText)
            StatusPanel2->clear();
        lock.reset();
        showError(error);
        return;
    }

    const hb::AutoUpdateDifference difference = hb::CycleDifference(
        result.hashLineCount, result.nickLineCount, result.hashNodeCount, result.nickNodeCount);
    hb::AutoUpdateTotals totals{AutoUpdateHashTotal, AutoUpdateNickTotal};
    hb::AddToTotals(totals, difference);
    AutoUpdateHashTotal = totals.hashes;
    AutoUpdateNickTotal = totals.nicks;
    QString report = AutoUpdateReportText(difference.hashes, totals.hashes, difference.nicks, totals.nicks);
    // Where the file system cannot lock files, the panel says what stood in;
    // the narrow panel shows the whole text when pointed at.
    if (lock->isLockFile())
        report += QStringLiteral(". ") + FromUtf8(hb::LockFileNoticeText(lock->lockPath()));
    StatusPanel2->setText(report);
    StatusPanel2->setToolTip(lock->isLockFile() ? report : QString());

    onDisk.reset();
    lock.reset();

    if (written.error) {
        // The file as written does not read back as a database: the tree
        // shown stays, and the next cycle finds the file changed.
        try {
            std::rethrow_exception(written.error);
        } catch (const std::exception& error) {
            showError(error);
        }
        return;
    }
    TreeView1->setUpdatesEnabled(false);
    const auto redraw = qScopeGuard([this] { TreeView1->setUpdatesEnabled(true); });
    showDatabase(written.sameAsReference ? nullptr : &written.tree, writtenStamp, path);
    databaseRead_ = {};
    autoUpdateMarks_ = std::move(marks);
    TreeView1->setFocus();
    if (!tree().empty())
        Button3->setEnabled(true);
    Button3->setText(QStringLiteral("Развернуть все"));
}

void TForm1::CheckBox4Click()
{
    if (CheckBox4->isChecked()) {
        Timer1->setInterval(hb::AutoUpdateIntervalMs(Edit2->minutes()));
        Timer1->setEnabled(true);
        // Clearing the box runs this handler again, which switches off.
        if (tree().empty())
            CheckBox4->setChecked(false);
        return;
    }
    StatusPanel2->clear();
    Timer1->setEnabled(false);
}

void TForm1::Edit2Change()
{
    const qint64 minutes = Edit2->minutes();
    if (minutes > 0) {
        Timer1->setInterval(hb::AutoUpdateIntervalMs(minutes));
        return;
    }
    StatusPanel2->clear();
    CheckBox4->setChecked(false);
}

void TForm1::Button4Click()
{
    auto* form4 = qobject_cast<TForm4*>(form4_);
    if (!form4)
        return;
    form4->exec();
    // Closed by OK or by the close box alike, the window's list is the one cycles read now.
    ListBox1->clear();
    ListBox1->addItems(form4->fileList());
}
