#include "HistoryWindow.h"

#include "EventTable.h"
#include "HistoryChart.h"
#include "RangeText.h"
#include "RecordingReader.h"
#include "TextLimits.h"
#include "TimeText.h"
#include "ViewSummary.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

namespace history {

namespace {

QPushButton* Button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(QString(text).remove("&").remove(QChar(0x2026)));
    button->setAutoDefault(false);
    return button;
}

} // namespace

HistoryDeps DefaultHistoryDeps() {
    HistoryDeps deps;
    deps.askSavePath = [](QWidget* parent, const QString& title, const QString& filter,
                          const QString& suffix) {
        QFileDialog dialog(parent, title, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(suffix);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().constFirst()
                   : QString();
    };
    deps.warn = [](QWidget* parent, const QString& message) {
        QMessageBox::warning(parent, "VKR-Tool", message);
    };
    return deps;
}

HistoryWindow::HistoryWindow(HistoryDeps value, QWidget* parent)
    : QWidget(parent, Qt::Window), deps(std::move(value)) {
    setWindowTitle("History");
    setAccessibleName("History");
    resize(1020, 660); // fits the 1024-pixel virtual screen of the screenshots
    // Two workers, so that a new view is read while an old read still runs.
    pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    // One read ahead at a time, beside the views' reads.
    aheadPool.setMaxThreadCount(1);

    whole = Button("&Whole recording", this);
    csv = Button("&Export CSV…", this);
    png = Button("Save chart as &PNG…", this);
    reportButton = Button("Save &report…", this);
    reportButton->setVisible(bool(this->deps.renderReport));
    range = new QLineEdit(this);
    range->setAccessibleName("Visible range");
    range->setToolTip("Type a range and press Enter: \"last hour\", \"last night\", "
                      "\"18:00-08:00\", \"2026-12-15 03:00 to 04:00\" or one time to go to.");
    // Room for the whole range as the field writes it.
    range->setMinimumWidth(range->fontMetrics().horizontalAdvance(
                               "2026-12-15 08:00:00 UTC+01:00 to 2026-12-15 08:00:00 UTC+01:00") +
                           16);
    presets = new QComboBox(this);
    presets->setAccessibleName("Pick a range");
    // It rests on this line, which names it where a combo box is read by its text.
    presets->addItem("Pick a range");
    presets->addItems(RangePresets());

    chart = new HistoryChart(this);
    eventRows = new EventTable(this);
    events = new QTableView(this);
    events->setAccessibleName("Events");
    events->setModel(eventRows);
    events->setSelectionBehavior(QAbstractItemView::SelectRows);
    events->setSelectionMode(QAbstractItemView::SingleSelection);
    events->setEditTriggers(QAbstractItemView::NoEditTriggers);
    events->setWordWrap(false);
    events->verticalHeader()->hide();
    // Rows of one height need not be measured: a million events open at once.
    events->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    events->verticalHeader()->setDefaultSectionSize(events->fontMetrics().height() + 6);
    events->horizontalHeader()->setStretchLastSection(true);
    const QFontMetrics metrics = events->fontMetrics();
    events->setColumnWidth(EventTable::Time, metrics.horizontalAdvance("2026-12-15 08:00:00") + 12);
    events->setColumnWidth(EventTable::Kind, metrics.horizontalAdvance("alert_resolved") + 12);
    events->setMinimumWidth(360);

    auto* top = new QHBoxLayout;
    top->addWidget(whole);
    top->addWidget(presets);
    top->addWidget(range, 1);
    top->addWidget(csv);
    top->addWidget(png);
    top->addWidget(reportButton);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(chart);
    split->addWidget(events);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // Why a typed range was not taken.
    rangeProblem = new QLabel(this);
    rangeProblem->setAccessibleName("Range problem");
    rangeProblem->setTextFormat(Qt::PlainText);
    rangeProblem->setWordWrap(true);
    rangeProblem->setStyleSheet("color: #a00;");
    rangeProblem->hide();
    // Says what the window did not take from the file as it was.
    notice = new QLabel(this);
    notice->setAccessibleName("Notice");
    notice->setWordWrap(true);
    notice->setTextFormat(Qt::PlainText);
    notice->hide();
    summary = new QLabel(this);
    summary->setAccessibleName("Summary of the visible range");
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Why the ticks begin later than the summaries and events do.
    retention = new QLabel(this);
    retention->setAccessibleName("Tick retention");
    retention->setTextFormat(Qt::PlainText);
    retention->setWordWrap(true);
    retention->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retention->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(rangeProblem);
    layout->addWidget(notice);
    layout->addWidget(summary);
    layout->addWidget(retention);
    layout->addWidget(split, 1);

    connect(whole, &QPushButton::clicked, this, &HistoryWindow::WholeRecording);
    connect(csv, &QPushButton::clicked, this, &HistoryWindow::AskAndExportCsv);
    connect(png, &QPushButton::clicked, this, &HistoryWindow::AskAndSavePng);
    follow = new QTimer(this);
    connect(follow, &QTimer::timeout, this, &HistoryWindow::Follow);
    lateView = new QTimer(this);
    lateView->setSingleShot(true);
    lateView->setInterval(25);
    connect(lateView, &QTimer::timeout, this, [this] {
        if (head && loading)
            DrawLong();
    });
    connect(reportButton, &QPushButton::clicked, this, &HistoryWindow::AskAndSaveReport);
    connect(events, &QTableView::clicked, this,
            [this](const QModelIndex& index) { CentreOnEvent(index.row()); });
    connect(events, &QTableView::activated, this,
            [this](const QModelIndex& index) { CentreOnEvent(index.row()); });
    connect(range, &QLineEdit::returnPressed, this, [this] { ShowRange(range->text()); });
    connect(presets, &QComboBox::activated, this, [this](int index) {
        if (index > 0)
            ShowRange(presets->itemText(index));
        presets->setCurrentIndex(0);
    });
    // A gesture that cannot move the view (past the bounds, at the narrowest
    // span) draws nothing again.
    connect(chart, &HistoryChart::zoomRequested, this, [this](qint64 anchorMs, double factor) {
        const TimeRange before = model.Visible();
        model.ZoomAround(anchorMs, factor);
        if (!(model.Visible() == before))
            Redraw();
    });
    // A long recording's view is read for the chart's width: a wider or
    // narrower chart reads it again.
    chart->installEventFilter(this);
    connect(chart, &HistoryChart::panRequested, this, [this](qint64 startMs, qint64 deltaMs) {
        const TimeRange before = model.Visible();
        model.Show({startMs + deltaMs, startMs + deltaMs + before.Span()});
        if (!(model.Visible() == before))
            Redraw();
    });
}

HistoryWindow::~HistoryWindow() {
    // A worker still reading finishes before the window goes; what it
    // delivers is dropped with the window.
    latestRequest->store(++generation);
    pool.waitForDone();
    aheadPool.waitForDone();
}

bool HistoryWindow::OpenFile(const QString& path, QString* error, int followMs) {
    auto file = std::make_unique<record::Browser>();
    if (!file->Open(path, error))
        return false;
    // Taken before the head: a commit during the read shows as a change at
    // the next look, never as none.
    file->Changed();
    std::optional<record::Head> read = file->ReadHead(error);
    if (!read)
        return false;
    if (read->ticksAbout >= longTicks)
        return OpenLong(path, std::move(file), std::move(*read), followMs);
    file.reset();
    auto opened = std::make_unique<record::Follower>();
    std::optional<record::Recording> loaded = opened->Open(path, error);
    if (!loaded)
        return false;
    Show(std::move(*loaded));
    // One connection for as long as the window follows the file: a look
    // that finds nothing new costs one query.
    follower = std::move(opened);
    follow->start(followMs);
    return true;
}

bool HistoryWindow::OpenLong(const QString& path, std::unique_ptr<record::Browser> file,
                             record::Head read, int followMs) {
    const QString name = QFileInfo(path).fileName();
    setWindowTitle(name.isEmpty() ? QString("History") : "History - " + name);
    follow->stop();
    follower.reset();
    model.ResetBounds(read.span ? TimeRange{read.span->firstMs, read.span->lastMs}
                                : TimeRange{0, 0});
    selected.reset();
    selectedMs.reset();
    drawn.reset();
    presence.reset();
    widest.reset();
    DropAhead();
    cutTexts = read.cutTexts;
    const std::int64_t eventCount = read.events;
    head = std::move(read);
    // The table reads its pages through the GUI thread's connection; the
    // workers open their own.
    record::Browser* pages = file.get();
    eventRows->ResetPaged(
        [pages](std::int64_t offset, std::int64_t limit) {
            return pages->Events(offset, limit, nullptr);
        },
        eventCount);
    browser = std::move(file);
    ShowNotice();
    ShowRetention(std::nullopt);
    retentionAsked = false;
    retentionKnown = false;
    Redraw();
    follow->start(followMs);
    return true;
}

void HistoryWindow::LookForRetention() {
    // Without an index on the kind, a file with none is read through: on a
    // worker, after the first view, so that the chart does not wait for it.
    retentionAsked = true;
    auto* watcher = new QFutureWatcher<std::optional<std::string>>(this);
    const QString path = Path();
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        // A file opened since has a look of its own.
        if (head && head->path == path) {
            ShowRetention(watcher->result());
            retentionKnown = true;
        }
    });
    watcher->setFuture(QtConcurrent::run(&pool, [path]() -> std::optional<std::string> {
        record::Browser file;
        if (!file.Open(path, nullptr))
            return std::nullopt;
        const std::optional<std::optional<record::Event>> newest =
            file.LastEventBefore(record::kLatestTimeMs + 1, {record::kind::kRetention}, nullptr);
        if (!newest || !*newest)
            return std::nullopt;
        return (*newest)->details;
    }));
}

void HistoryWindow::ShowRetention(std::optional<std::string> details) {
    retentionDetails = std::move(details);
    const QString text = RetentionLine();
    retention->setText(text);
    retention->setAccessibleDescription(text);
    retention->setVisible(!text.isEmpty());
}

QString HistoryWindow::RetentionLine() const {
    return RetentionText(retentionDetails);
}

bool HistoryWindow::Load() {
    loading = true;
    ViewRequest request;
    request.generation = ++generation;
    request.path = Path();
    request.range = model.Visible();
    request.columns = chart->Columns();
    request.presence = presence;
    request.widest = widest;
    request.ahead = ahead;
    if (drawn && drawn->error.isEmpty())
        request.held = drawn->held;
    // Read by the workers: a request already superseded when its turn comes
    // reads nothing.
    latestRequest->store(generation);
    auto* watcher = new QFutureWatcher<LoadedView>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Taken, not copied: a view holds thousands of buckets.
        Loaded(watcher->future().takeResult());
    });
    watcher->setFuture(
        QtConcurrent::run(&pool, [request, latest = latestRequest, hook = deps.beforeLoad] {
            if (hook)
                hook(request);
            if (latest->load() != request.generation) {
                LoadedView stale;
                stale.generation = request.generation;
                stale.range = request.range;
                stale.error = "superseded";
                return stale;
            }
            return LoadView(request);
        }));
    return ReadFromHeld(request);
}

void HistoryWindow::Loaded(LoadedView view) {
    ++delivered;
    // A newer request is under way: its view is the one to draw.
    if (view.generation != generation) {
        Release(std::move(view));
        return;
    }
    loading = false;
    lateView->stop();
    if (view.presence)
        presence = view.presence;
    if (view.held && view.held->level &&
        (!widest || view.held->covered.Span() > widest->covered.Span()))
        widest = view.held;
    if (drawn)
        Release(std::move(*drawn));
    drawn = std::move(view);
    DrawLong();
    if (!retentionAsked)
        LookForRetention();
    emit viewDrawn();
    // After the drawing has reached the screen.
    QTimer::singleShot(0, this, &HistoryWindow::ReadAheadNext);
}

void HistoryWindow::ReadAheadNext() {
    if (!head || loading || readingAhead || !drawn || !drawn->error.isEmpty() ||
        !(drawn->range == model.Visible()))
        return;
    const TimeRange visible = model.Visible();
    // What the steps from here no longer need is let go.
    std::vector<std::shared_ptr<const HeldRead>> kept;
    for (std::shared_ptr<const HeldRead>& read : ahead)
        if (WorthKeeping(read->level, visible, drawn->columns))
            kept.push_back(std::move(read));
        else
            aheadPool.start([doomed = std::move(read)]() mutable { doomed.reset(); });
    ahead = std::move(kept);
    std::optional<AheadRead> next = NextAhead();
    if (!next)
        return;
    readingAhead = true;
    auto* watcher = new QFutureWatcher<std::shared_ptr<const HeldRead>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, epoch = heldEpoch, path = next->path] {
                watcher->deleteLater();
                readingAhead = false;
                std::shared_ptr<const HeldRead> read = watcher->future().takeResult();
                // Read of a file since changed or closed: let go.
                if (read && epoch == heldEpoch && head && head->path == path) {
                    const auto same = std::find_if(ahead.begin(), ahead.end(), [&](const auto& a) {
                        return a->level == read->level;
                    });
                    if (same != ahead.end())
                        std::swap(*same, read);
                    else
                        ahead.push_back(std::move(read));
                }
                // Freed by the worker: a read ahead holds thousands of rows.
                if (read)
                    aheadPool.start([doomed = std::move(read)]() mutable { doomed.reset(); });
                ReadAheadNext();
            });
    // Given up when a view is asked for meanwhile: the processors are the
    // view's then.
    watcher->setFuture(QtConcurrent::run(
        &aheadPool, [read = std::move(*next), hook = deps.beforeAhead, latest = latestRequest,
                     asked = generation] {
            if (hook)
                hook(read);
            return ReadAhead(read, nullptr, [&] { return latest->load() == asked; });
        }));
}

std::optional<AheadRead> HistoryWindow::NextAhead() const {
    if (!head || !drawn || !drawn->error.isEmpty())
        return std::nullopt;
    std::vector<std::shared_ptr<const HeldRead>> have = ahead;
    have.push_back(drawn->held);
    have.push_back(widest);
    std::optional<AheadRead> next =
        NextAheadRead(model.Visible(), model.Bounds(), drawn->columns, have);
    if (next)
        next->path = Path();
    return next;
}

bool HistoryWindow::AllReadAhead() const {
    return !loading && !readingAhead && !NextAhead();
}

void HistoryWindow::DropAhead() {
    ++heldEpoch;
    for (std::shared_ptr<const HeldRead>& read : ahead)
        aheadPool.start([doomed = std::move(read)]() mutable { doomed.reset(); });
    ahead.clear();
}

void HistoryWindow::Release(LoadedView&& old) {
    // Freed by a worker: the last reference to a wide view's read frees
    // thousands of maps, which held the drawing of the next view back.
    auto doomed = std::make_shared<LoadedView>(std::move(old));
    pool.start([doomed = std::move(doomed)]() mutable { doomed.reset(); });
}

void HistoryWindow::DrawLong() {
    ChartInput input;
    input.shown = model.Visible();
    input.selectedMs = selectedMs;
    // Until the view of the new range arrives, the last one moves with the
    // axis: the window follows the gesture at once.
    if (drawn && drawn->error.isEmpty()) {
        if (drawn->level)
            input.buckets = &drawn->buckets;
        else {
            input.ticks = &drawn->ticks;
            input.gapMs = drawn->gapMs;
        }
        input.facts = &drawn->facts;
        input.events = &drawn->marks;
    }
    chart->Draw(input);
    summary->setText(SummaryLine());
    summary->setAccessibleDescription(summary->text());
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == chart && event->type() == QEvent::Resize && head)
        // After the layout has settled: the panels know their width then.
        QTimer::singleShot(0, this, [this] {
            if (head && !loading && drawn && drawn->columns != chart->Columns())
                Redraw();
        });
    return QWidget::eventFilter(watched, event);
}

QString HistoryWindow::Path() const {
    return head ? head->path : model.Recording().path;
}

void HistoryWindow::FollowLong() {
    if (!browser->Changed())
        return;
    QString error;
    std::optional<record::Head> read = browser->ReadHead(&error);
    // A file that broke keeps what was shown; the next change tries again.
    if (!read || !read->span)
        return;
    const TimeRange before = model.Visible();
    const bool atNewest = before.endMs >= model.Bounds().endMs;
    const std::int64_t eventsBefore = head->events;
    const std::size_t cut = cutTexts;
    const std::int64_t lastBefore = model.Bounds().endMs;
    // What was kept of the file is read again from the file as it is now.
    presence.reset();
    widest.reset();
    DropAhead();
    if (drawn)
        drawn->held.reset();
    head = std::move(*read);
    cutTexts = cut;
    model.Grow({head->span->firstMs, head->span->lastMs});
    if (head->events > eventsBefore) {
        // A recorder started again says again how long it keeps ticks.
        if (const std::optional<std::vector<record::Event>> added = browser->EventsIn(
                lastBefore, record::kLatestTimeMs + 1, {record::kind::kRetention}, nullptr);
            added && !added->empty())
            ShowRetention(NewestRetention(*added));
        QScrollBar* bar = events->verticalScrollBar();
        const bool listAtNewest = bar->value() == bar->maximum();
        eventRows->Grown(head->events);
        FollowNewestEvents(listAtNewest && eventsBefore > 0);
    }
    // A view at the newest time shows what came; one elsewhere stays.
    if (atNewest || !(model.Visible() == before))
        Redraw();
}

void HistoryWindow::Follow() {
    if (head) {
        FollowLong();
        return;
    }
    if (!follower)
        return;
    QString error;
    std::optional<record::Increment> more = follower->Poll(&error);
    // A file that broke keeps what was shown; the next look tries again.
    if (more && (!more->ticks.empty() || !more->events.empty()))
        Append(std::move(*more));
}

void HistoryWindow::Open(record::Recording recording) {
    Show(std::move(recording));
}

void HistoryWindow::Show(record::Recording recording) {
    const QString name = QFileInfo(recording.path).fileName();
    setWindowTitle(name.isEmpty() ? QString("History") : "History - " + name);
    follow->stop();
    follower.reset();
    cutTexts = recording.cutTexts;
    model.Reset(std::move(recording));
    selected.reset();
    selectedMs.reset();
    eventRows->Reset(&model.Recording().events);
    ShowRetention(NewestRetention(model.Recording().events));
    retentionKnown = true;
    // What a long recording shown before left: its views are dropped.
    head.reset();
    browser.reset();
    drawn.reset();
    DropAhead();
    latestRequest->store(++generation);
    loading = false;
    ShowNotice();
    Redraw();
}

void HistoryWindow::Append(record::Increment more) {
    const std::size_t before = model.Recording().events.size();
    const bool retained =
        std::any_of(more.events.begin(), more.events.end(), [](const record::Event& e) {
            return e.kind == record::kind::kRetention;
        });
    const std::size_t cut = more.cutTexts;
    model.Append(std::move(more.ticks), std::move(more.events), more.names);
    FillEvents(before);
    if (retained)
        ShowRetention(NewestRetention(model.Recording().events));
    if (cut > 0) {
        cutTexts += cut;
        ShowNotice();
    }
    Redraw();
}

QString HistoryWindow::Notice() const {
    if (cutTexts == 0)
        return {};
    return QString("%1 %2 in this recording held more than %3 characters, more than a unit "
                   "sends; only their beginnings are shown, each followed by a mark (%4 or %5).")
        .arg(cutTexts)
        .arg(cutTexts == 1 ? "text" : "texts")
        .arg(kUnitTextLimit)
        .arg(QChar(kCutMark))
        .arg(QLatin1String(kCutMarkLatin1.data(), qsizetype(kCutMarkLatin1.size())));
}

void HistoryWindow::ShowNotice() {
    const QString text = Notice();
    notice->setText(text);
    notice->setVisible(!text.isEmpty());
}

void HistoryWindow::FillEvents(std::size_t from) {
    // New events come into view while the list shows the newest; a reader
    // looking further up is left where they are.
    QScrollBar* bar = events->verticalScrollBar();
    const bool atNewest = bar->value() == bar->maximum();
    eventRows->Added(from);
    FollowNewestEvents(atNewest && from > 0);
}

void HistoryWindow::FollowNewestEvents(bool atNewest) {
    if (atNewest)
        events->scrollToBottom();
}

void HistoryWindow::WholeRecording() {
    model.WholeRecording();
    Redraw();
}

void HistoryWindow::CentreOnEvent(int row) {
    if (head) {
        const std::optional<record::Event> event = eventRows->EventAt(row);
        if (!event)
            return;
        selected = std::size_t(row);
        selectedMs = event->timeMs;
        model.CentreOnTime(event->timeMs);
        if (events->currentIndex().row() != row)
            events->setCurrentIndex(eventRows->index(row, 0));
        Redraw();
        return;
    }
    if (row < 0 || std::size_t(row) >= model.Recording().events.size())
        return;
    selected = std::size_t(row);
    model.CentreOnEvent(std::size_t(row));
    if (events->currentIndex().row() != row)
        events->setCurrentIndex(eventRows->index(row, 0));
    Redraw();
}

bool HistoryWindow::ShowRange(const QString& text, QString* why) {
    QString reason;
    const std::optional<TimeRange> wanted =
        ParseViewRange(text, model.Bounds(), model.Visible(), &reason);
    rangeProblem->setText(reason);
    rangeProblem->setAccessibleDescription(reason);
    rangeProblem->setVisible(!wanted);
    if (why)
        *why = reason;
    if (!wanted) {
        // The field keeps what was typed, for mending.
        range->setFocus();
        return false;
    }
    model.Show(*wanted);
    Redraw();
    return true;
}

QString HistoryWindow::SummaryLine() const {
    if (head) {
        if (loading)
            return QString("Loading") + QChar(0x2026);
        if (!drawn)
            return {};
        if (!drawn->error.isEmpty())
            return "Cannot read this range: " + drawn->error;
        return SummaryLineText(drawn->summary);
    }
    const TimeRange visible = model.Visible();
    return SummaryLineText(record::Summarize(model.Recording(), visible.startMs, visible.endMs));
}

void HistoryWindow::Redraw() {
    const TimeRange visible = model.Visible();
    range->setText(RangeText(visible));
    rangeProblem->hide();
    chart->setAccessibleDescription("From " + range->text());
    if (head) {
        // The view is asked for first: a worker reads it while the chart
        // moves at once, and the summary says a view is on its way. A view
        // read from what the window holds comes within milliseconds: the
        // last one drawn on the new axis first would only hold it back.
        if (Load()) {
            chart->MoveAxis(visible);
            lateView->start();
        } else {
            DrawLong();
        }
        return;
    }
    chart->Show(model, selected);
    // Read out as the label's description: its name says what it is.
    summary->setText(SummaryLine());
    summary->setAccessibleDescription(summary->text());
}

QStringList HistoryWindow::Caption() const {
    const std::optional<UnitReading>& latest = head ? head->latest : model.Recording().latest;
    const auto shown = [&](const char* field) {
        return QString::fromStdString(latest ? latest->Shown(field) : std::string("?"));
    };
    const TimeRange visible = model.Visible();
    return {"Unit " + shown("unit") + ", serial number " + shown("serialNumber") + ", " +
                QFileInfo(Path()).fileName(),
            RangeText(visible)};
}

bool HistoryWindow::SaveChartPng(const QString& path) {
    // A picture that leaves the window says what it shows: the unit, the
    // file and the range above the chart.
    const QPixmap plot = chart->toPixmap(chart->width(), chart->height());
    const QStringList caption = Caption();
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.lineSpacing();
    const int captionHeight = lineHeight * int(caption.size()) + 8;
    QImage image(plot.width(), plot.height() + captionHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font());
        painter.setPen(Qt::black);
        for (int i = 0; i < caption.size(); ++i)
            painter.drawText(QRect(6, 4 + i * lineHeight, image.width() - 12, lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, caption[i]);
        painter.drawPixmap(0, captionHeight, plot);
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

bool HistoryWindow::SaveReport(const QString& path) {
    if (!deps.renderReport)
        return false;
    std::string html;
    if (head) {
        // The report reads every tick: a long recording is read whole for
        // it, only when asked for.
        QString error;
        const std::optional<record::Recording> whole = record::LoadRecording(Path(), &error);
        if (!whole)
            return false;
        html = deps.renderReport(*whole);
    } else {
        html = deps.renderReport(model.Recording());
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(html.data(), qint64(html.size())) == qint64(html.size()) && file.commit();
}

bool HistoryWindow::ExportCsv(const QString& path, QString* error) {
    // The reason is the caller's to ask for: without a place for it, it goes here.
    QString unwanted;
    QString& reason = error ? *error : unwanted;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
        return false;
    }
    const bool read = record::ExportCsv(
        Path(), std::nullopt, std::nullopt,
        [&file](const QByteArray& piece) { return file.write(piece) == piece.size(); }, &reason);
    if (!read) {
        if (reason.isEmpty())
            reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}

void HistoryWindow::AskAndExportCsv() {
    const QString path = deps.askSavePath(this, "Export CSV", "CSV files (*.csv)", "csv");
    QString error;
    if (!path.isEmpty() && !ExportCsv(path, &error))
        deps.warn(this, "Cannot export to " + QDir::toNativeSeparators(path) + ": " + error);
}

void HistoryWindow::AskAndSavePng() {
    const QString path = deps.askSavePath(this, "Save chart as PNG", "PNG images (*.png)", "png");
    if (!path.isEmpty() && !SaveChartPng(path))
        deps.warn(this, "Cannot save the chart to " + QDir::toNativeSeparators(path) + ".");
}

void HistoryWindow::AskAndSaveReport() {
    const QString path = deps.askSavePath(this, "Save report", "HTML files (*.html)", "html");
    if (!path.isEmpty() && !SaveReport(path))
        deps.warn(this, "Cannot save the report to " + QDir::toNativeSeparators(path) + ".");
}

} // namespace history
