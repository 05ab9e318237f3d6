// The History window on a recording too long to hold: it reads the view on
// screen from the file (the buckets or the ticks of the range) on a worker,
// and the event list a page at a time.
#include "AccessibleFind.h"
#include "EventTable.h"
#include "HistoryChart.h"
#include "HistoryWindow.h"
#include "RangeText.h"
#include "RecordingOnDisk.h"
#include "TimeText.h"
#include "ValueScale.h"
#include "ViewLoader.h"

#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kT0 = 1'781'503'200'000; // 2026-06-15 06:00 UTC
constexpr int kSeconds = 24 * 3600;             // a day at 1 Hz
constexpr int kEvents = 3000;
constexpr std::int64_t kDipMs = kT0 + 40'000'000; // one tick of 0.5 dB
constexpr std::int64_t kLongFrom = 10'000;        // ticks: this file is long

record::Recording Day() {
    record::Recording r;
    r.port = "sim0";
    r.names.ports[1] = r.port;
    for (int s = 0; s < kSeconds; ++s) {
        record::Tick t;
        t.timeMs = kT0 + std::int64_t(s) * 1000;
        t.portId = 1;
        t.linkState = 1;
        t.complete = true;
        t.dslUp = true;
        t.ethUp = true;
        t.lffState = 0;
        t.noiseMarginDb = t.timeMs == kDipMs ? 0.5 : 10.0;
        t.dataRateKbps = 5696;
        r.ticks.push_back(t);
    }
    for (int i = 0; i < kEvents; ++i)
        r.events.push_back({kT0 + std::int64_t(i) * kSeconds * 1000 / kEvents + 500,
                            i % 2 ? "eth_mode" : "snm_ok", "event number " + std::to_string(i)});
    return r;
}

// Written once for all the tests: a day takes a few seconds to write.
const QString& DayFile() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath("day.vkr");
        EXPECT_TRUE(WriteRecordingFile(p, Day()));
        return p;
    }();
    return path;
}

// The row's cells: the time without its zone, which the header names.
// `zone`: as the whole row reads on hover, with it.
QString ExpectedRow(const record::Event& e, bool zone = false) {
    const QString time = TimeText(e.timeMs, TimeStyle::Readable);
    return (zone ? time : time.left(19)) + "  " + QString::fromStdString(e.kind) + "  " +
           QString::fromStdString(e.details);
}

QString CellsOf(const QAbstractItemModel& table, int row) {
    QStringList cells;
    for (int c = 0; c < table.columnCount(); ++c)
        cells << table.index(row, c).data(Qt::AccessibleTextRole).toString();
    return cells.join("  ");
}

class HistoryLongTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("day.vkr");
        ASSERT_TRUE(QFile::copy(DayFile(), path));
    }

    // Opens the copy with `deps`, reading it as a long recording.
    std::unique_ptr<history::HistoryWindow> OpenWindow(history::HistoryDeps deps = {}) {
        auto window = std::make_unique<history::HistoryWindow>(std::move(deps));
        window->SetLongRecordingTicks(kLongFrom);
        window->resize(1020, 660);
        QString error;
        EXPECT_TRUE(window->OpenFile(path, &error, 50)) << error.toStdString();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    static bool WaitDrawn(const history::HistoryWindow& window) {
        return QTest::qWaitFor(
            [&] {
                return !window.Loading() && window.Drawn() &&
                       window.Drawn()->range == window.Model().Visible();
            },
            30'000);
    }

    static QString SummaryText(const history::HistoryWindow& window) {
        for (const QLabel* label : window.findChildren<QLabel*>())
            if (label->accessibleName() == "Summary of the visible range")
                return label->text();
        return "(no summary)";
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(HistoryLongTest, OpensShowsItsRangeZoomsAndPansFromTheFile) {
    auto window = OpenWindow();
    ASSERT_TRUE(window->IsLong());
    // The whole day, and none of its ticks or events held by the model.
    const history::TimeRange day{kT0, kT0 + (kSeconds - 1) * 1000LL};
    EXPECT_EQ(window->Model().Visible(), day);
    EXPECT_TRUE(window->Model().Recording().ticks.empty());
    EXPECT_TRUE(window->Model().Recording().events.empty());
    ASSERT_TRUE(WaitDrawn(*window));
    // A day across the chart's pixels: minute buckets, drawn as bands; the
    // one low tick is the range's minimum.
    ASSERT_TRUE(window->Drawn()->level);
    EXPECT_EQ(*window->Drawn()->level, record::kMinuteBucket);
    EXPECT_TRUE(window->Chart()->DrewBands());
    EXPECT_TRUE(
        SummaryText(*window).contains(QString("noise margin 0.5") + QChar(0x2013) + "10.0 dB"))
        << SummaryText(*window).toStdString();

    // Zoomed in around the dip to minutes: the ticks themselves.
    for (int i = 0; i < 6 && window->Model().Visible().Span() > 20 * 60'000; ++i)
        emit window->Chart()->zoomRequested(kDipMs, 0.1);
    const history::TimeRange zoomed = window->Model().Visible();
    EXPECT_LE(zoomed.Span(), 20 * 60'000);
    EXPECT_TRUE(zoomed.Contains(kDipMs));
    ASSERT_TRUE(WaitDrawn(*window));
    EXPECT_FALSE(window->Drawn()->level);
    EXPECT_FALSE(window->Chart()->DrewBands());
    EXPECT_GT(window->Drawn()->ticks.timeMs.size(), std::size_t(zoomed.Span() / 1000 / 2));
    EXPECT_TRUE(
        SummaryText(*window).contains(QString("noise margin 0.5") + QChar(0x2013) + "10.0 dB"))
        << SummaryText(*window).toStdString();

    // A pan an hour back leaves the dip behind: the summary says 10 dB only.
    emit window->Chart()->panRequested(zoomed.startMs, -3'600'000);
    const history::TimeRange panned = window->Model().Visible();
    EXPECT_EQ(panned.startMs, zoomed.startMs - 3'600'000);
    ASSERT_TRUE(WaitDrawn(*window));
    EXPECT_TRUE(SummaryText(*window).contains("noise margin 10.0 dB"))
        << SummaryText(*window).toStdString();
    EXPECT_FALSE(window->Drawn()->ticks.timeMs.empty());
    EXPECT_GE(window->Drawn()->ticks.timeMs.front(), panned.startMs - 10 * 60'000);
    EXPECT_LE(window->Drawn()->ticks.timeMs.back(), panned.endMs + 10 * 60'000);

    // A narrower chart has fewer pixels to fill: the view is read again for them.
    const int wide = window->Drawn()->columns;
    window->resize(700, 660);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !window->Loading() && window->Drawn()->columns == window->Chart()->Columns() &&
                   window->Drawn()->columns < wide;
        },
        30'000))
        << window->Drawn()->columns << " " << window->Chart()->Columns();
}

TEST_F(HistoryLongTest, TheEventListReadsItsRowsFromTheFileAPageAtATime) {
    auto window = OpenWindow();
    ASSERT_TRUE(window->IsLong());
    const history::EventTable& table = *window->EventRows();
    ASSERT_EQ(table.rowCount(), kEvents);
    const record::Recording day = Day();
    const std::size_t most =
        history::EventTable::kPagesKept * std::size_t(history::EventTable::kPageRows);
    ASSERT_LT(most, std::size_t(kEvents) / 2);
    for (const int row : {0, 1, kEvents / 2 - 1, kEvents / 2, kEvents - 2, kEvents - 1, 7}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(CellsOf(table, row), ExpectedRow(day.events[std::size_t(row)]));
        EXPECT_EQ(table.RowText(row), ExpectedRow(day.events[std::size_t(row)], true));
        EXPECT_LE(table.RowsHeld(), most);
    }
    // A row picked centres the chart on its event.
    window->CentreOnEvent(kEvents - 10);
    EXPECT_TRUE(window->Model().Visible().Contains(day.events[kEvents - 10].timeMs));
    EXPECT_LE(table.RowsHeld(), most);
    // Its marks come from the events of the view only.
    ASSERT_TRUE(WaitDrawn(*window));
    for (const record::Event& e : window->Drawn()->marks)
        EXPECT_TRUE(window->Model().Visible().Contains(e.timeMs) ||
                    std::llabs(e.timeMs - window->Model().Visible().startMs) < 10 * 60'000 ||
                    std::llabs(e.timeMs - window->Model().Visible().endMs) < 10 * 60'000);
    EXPECT_LT(window->Drawn()->marks.size(), std::size_t(kEvents));
}

TEST_F(HistoryLongTest, SaysItIsLoadingAndDrawsOnlyTheNewestRequest) {
    // The first read is held until the test lets it go.
    QSemaphore letFirstGo;
    std::atomic<int> reads{0};
    history::HistoryDeps deps;
    deps.beforeLoad = [&](const history::ViewRequest&) {
        if (reads.fetch_add(1) == 0)
            letFirstGo.acquire();
    };
    auto window = OpenWindow(deps);
    // Whatever happens below, the held worker goes before the window does.
    struct Release {
        QSemaphore& s;
        bool done = false;
        ~Release() {
            if (!done)
                s.release();
        }
    } release{letFirstGo};
    ASSERT_TRUE(window->IsLong());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads.load() == 1; }, 10'000));
    EXPECT_TRUE(window->Loading());
    EXPECT_EQ(SummaryText(*window), QString("Loading") + QChar(0x2026));

    // The window answers while the first read is held: a zoom moves the view
    // at once and asks for a read of its own, which is drawn.
    const history::TimeRange whole = window->Model().Visible();
    emit window->Chart()->zoomRequested(kT0 + 3'600'000, 0.5);
    const history::TimeRange zoomed = window->Model().Visible();
    ASSERT_NE(zoomed, whole);
    ASSERT_TRUE(WaitDrawn(*window));
    EXPECT_EQ(window->Drawn()->range, zoomed);
    EXPECT_EQ(window->LoadsDelivered(), 1);

    // The first read, let go, arrives late: it is dropped.
    letFirstGo.release();
    release.done = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->LoadsDelivered() == 2; }, 30'000));
    EXPECT_EQ(window->Drawn()->range, zoomed);
    EXPECT_FALSE(window->Loading());
    EXPECT_NE(SummaryText(*window), QString("Loading") + QChar(0x2026));
}

TEST_F(HistoryLongTest, FollowsTheFileAsItGrows) {
    auto window = OpenWindow();
    ASSERT_TRUE(window->IsLong());
    ASSERT_TRUE(WaitDrawn(*window));
    // An hour at the newest end.
    window->ShowRange("last hour");
    const history::TimeRange before = window->Model().Visible();
    ASSERT_TRUE(WaitDrawn(*window));
    record::Writer writer;
    QString error;
    ASSERT_TRUE(writer.Open(path, &error)) << error.toStdString();
    const std::int64_t newest = kT0 + std::int64_t(kSeconds + 120) * 1000;
    UnitStatus status;
    status.dslLinkState = "Up";
    status.dslNoiseMargin = "3.0";
    status.dslDataRate = "5696";
    for (std::int64_t t = kT0 + std::int64_t(kSeconds) * 1000; t <= newest; t += 1000)
        ASSERT_TRUE(writer.WriteTick(t, "sim0", "", 1, &status));
    ASSERT_TRUE(writer.WriteEvent(newest, "snm_low", "the newest event"));
    ASSERT_TRUE(writer.SyncIfDue(std::numeric_limits<std::int64_t>::max()));
    // The view at the newest time follows; the list gains the event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Model().Visible().endMs == newest; }, 10'000))
        << window->Model().Visible().endMs;
    EXPECT_EQ(window->Model().Visible().Span(), before.Span());
    ASSERT_TRUE(WaitDrawn(*window));
    EXPECT_TRUE(
        SummaryText(*window).contains(QString("noise margin 3.0") + QChar(0x2013) + "10.0 dB"))
        << SummaryText(*window).toStdString();
    EXPECT_EQ(window->EventRows()->rowCount(), kEvents + 1);
    EXPECT_EQ(window->EventRows()->EventAt(kEvents)->details, "the newest event");
    writer.Close();
}

TEST(HistoryLongAway, ARangeInsideAnOutageIsShadedAwayFromItsStart) {
    // Sixteen hours, a tick every ten seconds; the unit lost from the first
    // hour to the fifteenth. A view of hours 2 to 14 shows minute buckets
    // and holds no event of the outage: it is away throughout all the same.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("away.vkr");
    record::Recording r = Day();
    r.ticks.erase(std::remove_if(r.ticks.begin(), r.ticks.end(),
                                 [](const record::Tick& t) {
                                     return (t.timeMs - kT0) % 10'000 != 0 ||
                                            t.timeMs >= kT0 + 16 * 3'600'000;
                                 }),
                  r.ticks.end());
    r.events = {{kT0 + 3'600'000, "dropped", "link lost"},
                {kT0 + 15 * 3'600'000, "reconnected", ""}};
    ASSERT_TRUE(WriteRecordingFile(path, r));
    history::HistoryWindow window({});
    window.SetLongRecordingTicks(1000);
    window.resize(1020, 660);
    QString error;
    ASSERT_TRUE(window.OpenFile(path, &error, 50)) << error.toStdString();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const history::TimeRange inside{kT0 + 2 * 3'600'000, kT0 + 14 * 3'600'000};
    ASSERT_TRUE(window.ShowRange(history::RangeText(inside)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !window.Loading() && window.Drawn() &&
                   window.Drawn()->range == window.Model().Visible();
        },
        30'000));
    ASSERT_TRUE(window.Drawn()->level);
    const std::vector<record::Outage>& away = window.Drawn()->facts.outages;
    ASSERT_EQ(away.size(), 1u);
    EXPECT_EQ(away[0].startMs, window.Model().Visible().startMs);
    EXPECT_EQ(away[0].endMs, window.Model().Visible().endMs);
    EXPECT_EQ(away[0].cause, "dropped");
}

} // namespace

namespace {

// Two hours at 1 Hz with a few events; `retention` adds the retention
// events of a recorder started twice with --keep-ticks.
record::Recording TwoHours(bool retention) {
    record::Recording r = Day();
    r.ticks.resize(2 * 3600);
    r.events.clear();
    r.events.push_back({kT0 + 1000, "started", "recording"});
    if (retention)
        r.events.push_back({kT0 + 2000, "retention", "ticks kept for the last 30 days"});
    r.events.push_back({kT0 + 3'600'000, "started", "recording"});
    if (retention)
        r.events.push_back({kT0 + 3'601'000, "retention", "ticks kept for the last 7 days"});
    r.events.push_back({kT0 + 4'000'000, "snm_ok", "margin back"});
    return r;
}

} // namespace

TEST(HistoryRetention, TheWindowSaysHowLongTheRecorderKeptTicks) {
    QAccessible::setActive(true);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Row {
        const char* name;
        bool retention;
        std::int64_t longFrom; // ticks from which the file is read a view at a time
    };
    const Row rows[] = {
        {"read whole", true, std::numeric_limits<std::int64_t>::max()},
        {"read a view at a time", true, 1000},
        {"no retention, read whole", false, std::numeric_limits<std::int64_t>::max()},
        {"no retention, read a view at a time", false, 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QString(row.name).replace(' ', '_') + ".vkr");
        ASSERT_TRUE(WriteRecordingFile(path, TwoHours(row.retention)));
        history::HistoryWindow window({});
        window.SetLongRecordingTicks(row.longFrom);
        window.resize(1020, 660);
        QString error;
        ASSERT_TRUE(window.OpenFile(path, &error, 50)) << error.toStdString();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.IsLong(), row.longFrom == 1000);
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
        const auto said = [&]() -> QString {
            QAccessibleInterface* label = FindByName(root, "Tick retention");
            if (!label || label->state().invisible)
                return {};
            return label->text(QAccessible::Description);
        };
        if (!row.retention) {
            // Nothing to say once the window has looked.
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.RetentionKnown(); }, 30'000));
            EXPECT_EQ(said(), "");
            EXPECT_EQ(window.RetentionLine(), "");
            continue;
        }
        // The newest retention event's words, found by their accessible name.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !said().isEmpty(); }, 30'000))
            << window.RetentionLine().toStdString();
        EXPECT_TRUE(said().startsWith("Ticks kept for the last 7 days")) << said().toStdString();
        EXPECT_FALSE(said().contains("30 days")) << said().toStdString();
        EXPECT_EQ(said(), window.RetentionLine());
    }
}

TEST_F(HistoryLongTest, ADragOrZoomDrawsWhatAFreshReadOfItsRangeDraws) {
    // A view reuses what the last one read; each must match a read of its
    // own range from the file, in buckets and in ticks.
    auto window = OpenWindow();
    ASSERT_TRUE(window->IsLong());
    ASSERT_TRUE(WaitDrawn(*window));
    const auto same = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(WaitDrawn(*window));
        const history::LoadedView& drawn = *window->Drawn();
        history::ViewRequest fresh;
        fresh.path = path;
        fresh.range = drawn.range;
        fresh.columns = drawn.columns;
        const history::LoadedView read = history::LoadView(fresh);
        ASSERT_EQ(read.error, "");
        EXPECT_EQ(drawn.level, read.level);
        EXPECT_TRUE(drawn.buckets == read.buckets)
            << drawn.buckets.size() << " " << read.buckets.size();
        EXPECT_EQ(drawn.ticks.timeMs, read.ticks.timeMs);
        for (std::size_t c = 0; c < drawn.ticks.values.size(); ++c)
            EXPECT_TRUE(std::equal(
                drawn.ticks.values[c].begin(), drawn.ticks.values[c].end(),
                read.ticks.values[c].begin(), read.ticks.values[c].end(),
                [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }))
                << "channel " << c;
        EXPECT_TRUE(drawn.facts == read.facts);
        EXPECT_TRUE(drawn.summary == read.summary);
        EXPECT_EQ(drawn.marks.size(), read.marks.size());
    };
    const history::TimeRange whole = window->Model().Visible();
    // Buckets: in to most of the day, then dragged each way past what was read.
    emit window->Chart()->zoomRequested(kDipMs, 0.6);
    same("zoomed into buckets");
    ASSERT_TRUE(window->Drawn()->level);
    for (const std::int64_t by : {-1'800'000LL, -1'800'000LL, 5'400'000LL, 600'000LL}) {
        emit window->Chart()->panRequested(window->Model().Visible().startMs, by);
        same("bucket view dragged");
    }
    // Ticks: in to minutes, dragged, zoomed out a notch and in again.
    while (window->Model().Visible().Span() > 20 * 60'000)
        emit window->Chart()->zoomRequested(kDipMs, 0.5);
    same("zoomed into ticks");
    for (const std::int64_t by : {-300'000LL, 120'000LL, 900'000LL, -7'200'000LL}) {
        emit window->Chart()->panRequested(window->Model().Visible().startMs, by);
        same("tick view dragged");
    }
    emit window->Chart()->zoomRequested(window->Model().Visible().startMs, 1.25);
    same("tick view zoomed out");
    emit window->Chart()->zoomRequested(window->Model().Visible().endMs, 0.8);
    same("tick view zoomed in");
    window->WholeRecording();
    EXPECT_EQ(window->Model().Visible(), whole);
    same("back to the whole");
}

TEST(HistoryLongMarks, SampledMarksGroupAsAllTheEventsWould) {
    // Events in bursts and lulls, faults among them now and then: the marks
    // from a few samples per pixel column are the marks of all the events.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("marks.vkr");
    record::Recording r = Day();
    r.ticks.resize(600);
    r.events.clear();
    const char* kinds[] = {"eth_mode", "snm_ok", "dsl_up", "eth_mode", "lff", "dsl_down"};
    std::uint32_t seed = 12345;
    std::int64_t t = kT0 + 7;
    for (int i = 0; i < 20'000; ++i) {
        seed = seed * 1'664'525u + 1'013'904'223u;
        // Mostly a few seconds apart; now and then an hour's lull.
        t += (seed >> 8) % 97 == 0 ? 3'600'000 + 13 : 1 + (seed >> 8) % 9'000;
        // Faults are rare: whole columns hold none.
        const std::size_t kind = (seed >> 20) % 40 == 0 ? 5 : (seed >> 12) % 5;
        r.events.push_back({t, kinds[kind], "event " + std::to_string(i)});
    }
    ASSERT_TRUE(WriteRecordingFile(path, r));
    record::Browser file;
    QString error;
    ASSERT_TRUE(file.Open(path, &error)) << error.toStdString();
    const std::int64_t last = r.events.back().timeMs;
    // Whole seconds: no event falls on a range's edge.
    const std::int64_t middle = r.events[10'000].timeMs / 1000 * 1000;
    struct Row {
        const char* name;
        history::TimeRange range;
        int columns;
    };
    const Row rows[] = {
        {"all of it, wide", {kT0, last + 1000}, 1200},
        {"all of it, narrow", {kT0, last + 1000}, 90},
        {"a day", {kT0 + 86'400'000, kT0 + 2 * 86'400'000}, 640},
        {"an hour", {middle - 1'800'000, middle + 1'800'000}, 500},
        {"a minute, more columns than events", {middle - 30'000, middle + 30'000}, 700},
    };
    int faults = 0, others = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<record::Event> all;
        for (const record::Event& e : r.events)
            if (e.timeMs >= row.range.startMs && e.timeMs < row.range.endMs)
                all.push_back(e);
        ASSERT_FALSE(all.empty());
        const std::optional<std::vector<record::Event>> samples =
            history::MarkSamples(file.Db(), row.range, row.range.Span() / row.columns, &error);
        ASSERT_TRUE(samples) << error.toStdString();
        const std::vector<history::MarkGroup> want =
            history::GroupMarks(all, row.range, row.columns);
        const std::vector<history::MarkGroup> got =
            history::GroupMarks(*samples, row.range, row.columns);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].timeMs, want[i].timeMs);
            EXPECT_EQ(got[i].fault, want[i].fault);
            (want[i].fault ? faults : others) += 1;
        }
        const std::int64_t bins = row.range.Span() / (row.range.Span() / row.columns) + 1;
        EXPECT_LE(std::int64_t(samples->size()), 3 * bins);
    }
    // The table checks both colours of mark.
    EXPECT_GT(faults, 0);
    EXPECT_GT(others, 0);
}

namespace {

// Holds a worker at its hook, once armed by `holdNext`, until Let.
struct WorkerGate {
    QSemaphore letGo;
    std::atomic<bool> holdNext{false};
    std::atomic<bool> holding{false};
    void Pass() {
        if (holdNext.exchange(false)) {
            holding = true;
            letGo.acquire();
            holding = false;
        }
    }
    void Let() { letGo.release(); }
};

// Declared after the window: whatever happens in a test, the held worker
// goes before the window does.
struct LetGoAtEnd {
    WorkerGate& gate;
    ~LetGoAtEnd() {
        if (gate.holding)
            gate.Let();
    }
};

// What a view drew: the same as `read` in level, buckets, ticks, shades,
// marks (every one, time and kind) and summary.
void ExpectSameView(const history::LoadedView& drawn, const history::LoadedView& read) {
    EXPECT_EQ(drawn.level, read.level);
    EXPECT_TRUE(drawn.buckets == read.buckets)
        << drawn.buckets.size() << " " << read.buckets.size();
    EXPECT_EQ(drawn.ticks.timeMs, read.ticks.timeMs);
    for (std::size_t c = 0; c < drawn.ticks.values.size(); ++c)
        EXPECT_TRUE(std::equal(
            drawn.ticks.values[c].begin(), drawn.ticks.values[c].end(),
            read.ticks.values[c].begin(), read.ticks.values[c].end(),
            [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }))
            << "channel " << c;
    EXPECT_EQ(drawn.gapMs, read.gapMs);
    EXPECT_TRUE(drawn.facts == read.facts);
    EXPECT_TRUE(drawn.summary == read.summary);
    ASSERT_EQ(drawn.marks.size(), read.marks.size());
    for (std::size_t i = 0; i < drawn.marks.size(); ++i) {
        EXPECT_EQ(drawn.marks[i].timeMs, read.marks[i].timeMs) << "mark " << i;
        EXPECT_EQ(drawn.marks[i].kind, read.marks[i].kind) << "mark " << i;
    }
}

history::LoadedView FreshRead(const QString& path, history::TimeRange range, int columns) {
    history::ViewRequest fresh;
    fresh.path = path;
    fresh.range = range;
    fresh.columns = columns;
    history::LoadedView read = history::LoadView(fresh);
    EXPECT_EQ(read.error, "");
    return read;
}

// Whether one of `reads` holds all a view of `range` at `level` reads.
bool OneHolds(const std::vector<std::shared_ptr<const history::HeldRead>>& reads,
              std::optional<int> level, history::TimeRange range) {
    if (!level)
        range = {range.startMs - history::kTickLeadMs, range.endMs + history::kTickLeadMs};
    return std::any_of(reads.begin(), reads.end(), [&](const auto& r) {
        return r && r->level == level && r->covered.startMs <= range.startMs &&
               r->covered.endMs >= range.endMs;
    });
}

QImage Picture(history::HistoryChart& chart) {
    return chart.toPixmap(chart.width(), chart.height()).toImage();
}

} // namespace

TEST(HistoryReadAhead, ViewsFromReadsAheadAreWhatFreshReadsOfTheirRangesAre) {
    // Read ahead piece by piece as the window does while idle (and again
    // after a drag, letting go of what is behind), then read a view from
    // those reads alone: it must be what a read of its own range gives.
    // Small pieces, so that a day has many edges between them.
    const QString& path = DayFile();
    const history::TimeRange day{kT0, kT0 + (kSeconds - 1) * 1000LL};
    const double notch = history::WheelFactor(120);
    struct Row {
        const char* name;
        int columns;
        history::TimeRange visible;
        std::int64_t dragMs; // then dragged by this much
    };
    // 12 hours over 40 columns: quarter hours, a notch in minutes; 3 hours
    // over 170: minutes, a notch in ticks; 40 minutes of ticks.
    const std::int64_t mid = kDipMs;
    const Row rows[] = {
        {"quarter hours, minutes next", 40, {mid - 6 * 3'600'000LL, mid + 6 * 3'600'000LL},
         -2 * 3'600'000LL},
        {"minutes, ticks next", 170, {mid - 5'400'000, mid + 5'400'000}, 2'700'000},
        {"ticks", 300, {mid - 1'200'000, mid + 1'200'000}, -1'500'000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::shared_ptr<const history::HeldRead>> have;
        const auto readAhead = [&](history::TimeRange visible) {
            int pieces = 0;
            history::AheadPieces small;
            small.buckets = 7;
            small.tickMs = 11 * 60'000;
            while (std::optional<history::AheadRead> next =
                       history::NextAheadRead(visible, day, row.columns, have, small)) {
                ASSERT_LT(++pieces, 100) << "reading ahead does not end";
                next->path = path;
                QString error;
                std::shared_ptr<const history::HeldRead> read = history::ReadAhead(*next, &error);
                ASSERT_TRUE(read) << error.toStdString();
                EXPECT_EQ(read->covered, next->cover);
                const auto same = std::find_if(have.begin(), have.end(), [&](const auto& h) {
                    return h->level == read->level;
                });
                if (same != have.end())
                    *same = read;
                else
                    have.push_back(read);
            }
        };
        readAhead(row.visible);
        const history::TimeRange dragged{row.visible.startMs + row.dragMs,
                                         row.visible.endMs + row.dragMs};
        readAhead(dragged);
        // A notch in at either edge and the middle, and the drags from there.
        const auto zoomed = [&](std::int64_t at) {
            return history::ZoomAround(dragged, at, notch, day);
        };
        const history::TimeRange views[] = {
            zoomed(dragged.startMs),
            zoomed(dragged.startMs + dragged.Span() / 2),
            zoomed(dragged.endMs),
            history::Pan(dragged, -dragged.Span() / 2, day),
            history::Pan(dragged, dragged.Span() / 3, day),
        };
        for (const history::TimeRange& view : views) {
            SCOPED_TRACE(history::RangeText(view).toStdString());
            const history::LoadedView fresh = FreshRead(path, view, row.columns);
            ASSERT_TRUE(OneHolds(have, fresh.level, view)) << "not read ahead";
            history::ViewRequest request;
            request.path = path;
            request.range = view;
            request.columns = row.columns;
            request.ahead = have;
            const history::LoadedView fromAhead = history::LoadView(request);
            ASSERT_EQ(fromAhead.error, "");
            ExpectSameView(fromAhead, fresh);
        }
    }
}

TEST_F(HistoryLongTest, AViewDrawnFromWhatWasReadAheadIsTheDrawingOfAFreshRead) {
    // Idle after each drawing, the window reads ahead; a wheel notch into
    // ticks, drags each way and a notch back out are then drawn from what
    // it holds, and each must draw what a read of its own range draws.
    QMutex asked;
    std::optional<history::ViewRequest> lastRequest;
    history::HistoryDeps deps;
    deps.beforeLoad = [&](const history::ViewRequest& request) {
        QMutexLocker lock(&asked);
        lastRequest = request;
    };
    auto window = OpenWindow(deps);
    ASSERT_TRUE(window->IsLong());
    ASSERT_TRUE(WaitDrawn(*window));
    // Minutes that a wheel notch in turns into ticks, for the columns the
    // chart has once laid out.
    const double notch = history::WheelFactor(120);
    const int columns = window->Chart()->Columns();
    const std::int64_t span = std::int64_t(columns) * 60'000 * 21 / 20;
    ASSERT_LT(double(span) * notch, double(columns) * 60'000);
    emit window->Chart()->zoomRequested(kDipMs, double(span) / window->Model().Visible().Span());
    ASSERT_TRUE(WaitDrawn(*window));
    ASSERT_EQ(window->Drawn()->columns, columns);
    ASSERT_EQ(window->Drawn()->level, std::optional<int>(record::kMinuteBucket));

    const auto idle = [&] {
        return QTest::qWaitFor([&] { return window->AllReadAhead(); }, 60'000);
    };
    const auto drawnAsFresh = [&](const char* step, bool ticks) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(WaitDrawn(*window));
        const history::LoadedView& drawn = *window->Drawn();
        EXPECT_EQ(!drawn.level, ticks);
        {
            QMutexLocker lock(&asked);
            ASSERT_TRUE(lastRequest);
            ASSERT_EQ(lastRequest->range, drawn.range);
            std::vector<std::shared_ptr<const history::HeldRead>> held = lastRequest->ahead;
            held.push_back(lastRequest->held);
            held.push_back(lastRequest->widest);
            EXPECT_TRUE(OneHolds(held, drawn.level, drawn.range)) << "read from the file";
        }
        const history::LoadedView fresh = FreshRead(path, drawn.range, drawn.columns);
        ExpectSameView(drawn, fresh);
        // The chart as drawn, then drawn again from the fresh read.
        history::HistoryChart& chart = *window->Chart();
        const QImage before = Picture(chart);
        history::ChartInput input;
        input.shown = fresh.range;
        if (fresh.level) {
            input.buckets = &fresh.buckets;
        } else {
            input.ticks = &fresh.ticks;
            input.gapMs = fresh.gapMs;
        }
        input.facts = &fresh.facts;
        input.events = &fresh.marks;
        chart.Draw(input);
        EXPECT_TRUE(Picture(chart) == before) << "the chart differs";
    };
    ASSERT_TRUE(idle());
    const history::TimeRange minutes = window->Model().Visible();
    emit window->Chart()->zoomRequested(minutes.startMs + minutes.Span() / 2, notch);
    drawnAsFresh("a notch into ticks", true);
    for (const std::int64_t by : {-2'400'000LL, -2'400'000LL, 4'000'000LL}) {
        ASSERT_TRUE(idle());
        emit window->Chart()->panRequested(window->Model().Visible().startMs, by);
        drawnAsFresh("ticks dragged", true);
    }
    ASSERT_TRUE(idle());
    emit window->Chart()->zoomRequested(window->Model().Visible().startMs, 1 / notch);
    drawnAsFresh("a notch back out", false);
}

TEST_F(HistoryLongTest, AViewAskedForWhileReadingAheadIsDrawnAndNothingReadBeforeAChangeIsKept) {
    // A read ahead is held on its worker: a view asked for meanwhile is
    // drawn all the same. Another is held while the file grows: what it
    // brings, partly read before the change, is not kept.
    WorkerGate gate;
    history::HistoryDeps deps;
    deps.beforeAhead = [&](const history::AheadRead&) { gate.Pass(); };
    auto window = OpenWindow(deps);
    const LetGoAtEnd release{gate};
    ASSERT_TRUE(window->IsLong());
    ASSERT_TRUE(WaitDrawn(*window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->AllReadAhead(); }, 60'000));

    const auto drawnAsFresh = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(WaitDrawn(*window));
        ExpectSameView(*window->Drawn(),
                       FreshRead(path, window->Drawn()->range, window->Drawn()->columns));
    };
    // The newest hour, in ticks; the read ahead of it is held.
    gate.holdNext = true;
    ASSERT_TRUE(window->ShowRange("last hour"));
    ASSERT_TRUE(WaitDrawn(*window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.holding.load(); }, 30'000));
    EXPECT_TRUE(window->ReadingAhead());
    // Two minutes back: what the view reads still holds the file's end.
    emit window->Chart()->panRequested(window->Model().Visible().startMs, -120'000);
    drawnAsFresh("dragged while a read ahead is held");
    EXPECT_TRUE(gate.holding.load());

    // The next read ahead is held, then the recorder adds two minutes; the
    // view, not at the newest, stays.
    gate.holdNext = true;
    gate.Let();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.holding.load(); }, 30'000));
    const history::TimeRange before = window->Model().Visible();
    record::Writer writer;
    QString error;
    ASSERT_TRUE(writer.Open(path, &error)) << error.toStdString();
    const std::int64_t newest = kT0 + std::int64_t(kSeconds + 120) * 1000;
    UnitStatus status;
    status.dslLinkState = "Up";
    status.dslNoiseMargin = "3.0";
    status.dslDataRate = "5696";
    for (std::int64_t t = kT0 + std::int64_t(kSeconds) * 1000; t <= newest; t += 1000)
        ASSERT_TRUE(writer.WriteTick(t, "sim0", "", 1, &status));
    ASSERT_TRUE(writer.SyncIfDue(std::numeric_limits<std::int64_t>::max()));
    writer.Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Model().Bounds().endMs == newest; }, 10'000));
    EXPECT_EQ(window->Model().Visible(), before);

    gate.Let();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->AllReadAhead(); }, 60'000));
    // All that is kept is of the file as it is now.
    for (const std::shared_ptr<const history::HeldRead>& read : window->Ahead()) {
        SCOPED_TRACE(read->level ? *read->level : 0);
        history::AheadRead again;
        again.path = path;
        again.level = read->level;
        again.cover = read->covered;
        const std::shared_ptr<const history::HeldRead> fresh = history::ReadAhead(again, &error);
        ASSERT_TRUE(fresh) << error.toStdString();
        EXPECT_TRUE(read->buckets == fresh->buckets);
        EXPECT_EQ(read->recording.ticks.size(), fresh->recording.ticks.size());
        EXPECT_EQ(read->recording.events.size(), fresh->recording.events.size());
    }
    // The newest again: drawn from the file as it is now.
    emit window->Chart()->panRequested(window->Model().Visible().startMs, 600'000);
    EXPECT_EQ(window->Model().Visible().endMs, newest);
    drawnAsFresh("dragged to the newest after the file grew");
}

TEST_F(HistoryLongTest, AViewFromWhatIsHeldIsDrawnOnceAndTheLastMovesWithTheAxisWhenItIsLate) {
    // A drag inside what the window holds is drawn when its view comes, not
    // first as the last view on the new axis; should that view be late (a
    // worker held here), the last one is drawn on the new axis after all.
    WorkerGate gate;
    history::HistoryDeps deps;
    deps.beforeLoad = [&](const history::ViewRequest&) { gate.Pass(); };
    auto window = OpenWindow(deps);
    const LetGoAtEnd release{gate};
    ASSERT_TRUE(window->IsLong());
    ASSERT_TRUE(WaitDrawn(*window));
    // Minutes over the middle of the day, all of which the whole day's read holds.
    emit window->Chart()->zoomRequested(kDipMs, 0.5);
    ASSERT_TRUE(WaitDrawn(*window));
    ASSERT_TRUE(window->Drawn()->level);
    const QString summary = SummaryText(*window);
    const QString loading = QString("Loading") + QChar(0x2026);

    gate.holdNext = true;
    const history::TimeRange before = window->Model().Visible();
    const std::int64_t pointedAt = window->Chart()->TimeAt(200);
    emit window->Chart()->panRequested(before.startMs, 1'800'000);
    const history::TimeRange dragged = window->Model().Visible();
    ASSERT_EQ(dragged.startMs, before.startMs + 1'800'000);
    // The axis follows at once: what the pointer points at is of the new view.
    EXPECT_NEAR(double(window->Chart()->TimeAt(200) - pointedAt), 1'800'000.0,
                window->Chart()->MsPerPixel());
    EXPECT_EQ(SummaryText(*window), summary);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.holding.load(); }, 10'000));
    // Late: the last view is drawn on the new axis, and says a view is coming.
    EXPECT_TRUE(QTest::qWaitFor([&] { return SummaryText(*window) == loading; }, 10'000));
    gate.Let();
    ASSERT_TRUE(WaitDrawn(*window));
    EXPECT_EQ(window->Drawn()->range, dragged);
    EXPECT_NE(SummaryText(*window), loading);
}
