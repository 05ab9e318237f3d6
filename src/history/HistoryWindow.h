#pragma once

#include "HistoryModel.h"
#include "RecordingReader.h"
#include "ViewLoader.h"

#include <QFutureWatcher>
#include <QString>
#include <QThreadPool>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace history {

class EventTable;
class HistoryChart;

// What the window asks of the world, so tests can answer instead of a person.
struct HistoryDeps {
    // A file to save to: "" when the user cancels. Arguments: the dialog's
    // title, its filter and the default suffix.
    std::function<QString(QWidget* parent, const QString& title, const QString& filter,
                          const QString& suffix)>
        askSavePath;
    // Tells the user something went wrong.
    std::function<void(QWidget* parent, const QString& message)> warn;
    // The support report of a recording as HTML; without it the window
    // offers no report.
    std::function<std::string(const record::Recording& recording)> renderReport;
    // Runs on the worker thread before it reads a view of a long recording:
    // tests hold a load there.
    std::function<void(const ViewRequest& request)> beforeLoad;
    // Runs on the worker thread before it reads ahead of the next steps.
    std::function<void(const AheadRead& read)> beforeAhead;
};

// From about this many ticks on, a file is read a view at a time on a worker
// thread instead of whole.
inline constexpr std::int64_t kLongRecordingTicks = 200'000;

// Defaults: a file dialog and a message box; no report.
HistoryDeps DefaultHistoryDeps();

// The History window: a whole recording on one time axis, the event list
// beside it, exports and the support report.
class HistoryWindow : public QWidget {
    Q_OBJECT
  public:
    explicit HistoryWindow(HistoryDeps deps, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // From how many ticks on OpenFile reads a view at a time (tests lower it).
    void SetLongRecordingTicks(std::int64_t ticks) { longTicks = ticks; }
    // A long recording is open: the model holds its bounds, not its rows.
    bool IsLong() const { return bool(head); }
    // A view is being read.
    bool Loading() const { return loading; }
    // The view last drawn of a long recording (nullptr before the first).
    const LoadedView* Drawn() const { return drawn ? &*drawn : nullptr; }
    // How many views the workers delivered, stale ones included.
    int LoadsDelivered() const { return delivered; }
    const EventTable* EventRows() const { return eventRows; }
    // A read ahead of the next steps is under way.
    bool ReadingAhead() const { return readingAhead; }
    // All the next steps from the view drawn need is read: nothing is
    // under way and nothing more is wanted.
    bool AllReadAhead() const;
    // What was read ahead and is kept for the next views.
    const std::vector<std::shared_ptr<const HeldRead>>& Ahead() const { return ahead; }

    // Shows `recording` whole. The title names the window and the file.
    void Open(record::Recording recording);
    // Loads a recording file and follows it: what a recorder adds shows up
    // within `followMs`. false with the reason when the file is not one.
    bool OpenFile(const QString& path, QString* error, int followMs = 1000);
    // What a recording still being written added since; its cutTexts go
    // into the notice.
    void Append(record::Increment more);
    // What the window says it did not take from the file as it was ("" when
    // it took everything).
    QString Notice() const;

    const HistoryModel& Model() const { return model; }
    HistoryChart* Chart() const { return chart; }

    // The window's actions, also behind its buttons.
    void WholeRecording();
    void CentreOnEvent(int row);
    // Shows what `text` names ("last hour", "18:00-08:00", "<from> to <to>");
    // false with the reason, also shown beside the field, when it names
    // nothing in this recording.
    bool ShowRange(const QString& text, QString* why = nullptr);
    // The summary of the visible range, as the line above the chart says it.
    QString SummaryLine() const;
    // Why older ticks are missing, from the newest retention event ("" when
    // the recorder kept them all).
    QString RetentionLine() const;
    // Whether the window has looked for the retention event of the file open.
    bool RetentionKnown() const { return retentionKnown; }
    // The chart as a picture, captioned with what Caption says.
    bool SaveChartPng(const QString& path);
    // The unit, its serial number and the file; the visible range.
    QStringList Caption() const;
    // The recording's ticks as `vkr-cli export --csv` writes them; false
    // with the reason in *error (when `error` is not null) if that failed.
    bool ExportCsv(const QString& path, QString* error);
    bool SaveReport(const QString& path);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  signals:
    // A view of a long recording was drawn.
    void viewDrawn();

  private:
    bool OpenLong(const QString& path, std::unique_ptr<record::Browser> file, record::Head head,
                  int followMs);
    // Asks a worker for the view; true when it is read from what the window
    // holds.
    bool Load();
    void Loaded(LoadedView view);
    // Hands a view no longer drawn to a worker to free.
    void Release(LoadedView&& old);
    // Reads ahead what the next steps from the view drawn need, a piece at
    // a time, while no view is being read.
    void ReadAheadNext();
    // What ReadAheadNext would read next (nullopt: nothing).
    std::optional<AheadRead> NextAhead() const;
    // Lets go of what was read ahead (the file changed, or another opened).
    void DropAhead();
    void DrawLong();
    void FollowLong();
    QString Path() const;
    void Show(record::Recording recording);
    void ShowNotice();
    void ShowRetention(std::optional<std::string> details);
    void LookForRetention();
    void Redraw();
    void FillEvents(std::size_t from);
    void FollowNewestEvents(bool atNewest);
    void AskAndSavePng();
    void AskAndExportCsv();
    void Follow();
    void AskAndSaveReport();

    HistoryDeps deps;
    HistoryModel model;
    std::optional<std::size_t> selected;
    HistoryChart* chart = nullptr;
    QLineEdit* range = nullptr;
    QComboBox* presets = nullptr;
    QLabel* rangeProblem = nullptr;
    QLabel* summary = nullptr;
    QLabel* retention = nullptr;
    std::optional<std::string> retentionDetails;
    bool retentionAsked = false; // for the long recording open
    bool retentionKnown = false;
    QTableView* events = nullptr;
    EventTable* eventRows = nullptr;
    QPushButton* whole = nullptr;
    QPushButton* csv = nullptr;
    QPushButton* png = nullptr;
    QTimer* follow = nullptr;
    // Draws the last view on the new axis when the view asked for, read from
    // what the window holds, is late.
    QTimer* lateView = nullptr;
    // The open file, while it is followed.
    std::unique_ptr<record::Follower> follower;
    std::size_t cutTexts = 0;
    QLabel* notice = nullptr;
    QPushButton* reportButton = nullptr;

    std::int64_t longTicks = kLongRecordingTicks;
    // A long recording: its head, read at opening and as it grows, and the
    // GUI thread's own connection for it (the event pages, the follow).
    std::optional<record::Head> head;
    std::unique_ptr<record::Browser> browser;
    std::optional<std::int64_t> selectedMs;
    // Views are read by the workers of `pool`; only the newest request's
    // result is drawn.
    QThreadPool pool;
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> latestRequest =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    bool loading = false;
    int delivered = 0;
    std::optional<LoadedView> drawn;
    // The presence events of the open long recording, kept between views.
    std::shared_ptr<const std::vector<record::Event>> presence;
    // The widest read of buckets of the open long recording, kept between
    // views: a wide view and the whole again are not read again.
    std::shared_ptr<const HeldRead> widest;
    // Read ahead while the window was idle, by a worker of its own so that
    // a view asked for never waits behind it; a few of these at most.
    QThreadPool aheadPool;
    std::vector<std::shared_ptr<const HeldRead>> ahead;
    bool readingAhead = false;
    // Counts the times what was held was let go: a read ahead begun before
    // is not kept.
    std::uint64_t heldEpoch = 0;
};

} // namespace history
