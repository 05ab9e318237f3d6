// The History window driven as a user and read as assistive technology
// reads it: by accessible names, values and the event list's rows.
#include "HistoryWindow.h"
#include "Report.h"
#include "AccessibleFind.h"
#include "CZToolDlg.h"
#include "FakeComm.h"
#include "FakeHost.h"
#include "HistoryChart.h"
#include "HistoryNight.h"
#include "QtPrinters.h"
#include "Recorder.h"
#include "RecordingOnDisk.h"
#include "TextLimits.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <limits>

#include <gtest/gtest.h>

namespace {

using history_night::kSpanMs;
using history_night::kT0;

// The event table as assistive technology reads it: rows of cells.
int Rows(QAccessibleInterface* table) {
    return table->tableInterface() ? table->tableInterface()->rowCount() : -1;
}

// A row's cells, joined as the window shows them: time, kind, details.
QString RowText(QAccessibleInterface* table, int row) {
    QAccessibleTableInterface* cells = table->tableInterface();
    if (!cells)
        return {};
    QStringList parts;
    for (int column = 0; column < cells->columnCount(); ++column)
        if (QAccessibleInterface* cell = cells->cellAt(row, column))
            parts << cell->text(QAccessible::Name);
    return parts.join("  ");
}

// The "Visible range" field's value: "<local time> to <local time>", each
// as "2026-12-15 08:00:01 UTC+01:00".
history::TimeRange VisibleRange(QAccessibleInterface* field) {
    const QStringList parts = field->text(QAccessible::Value).split(" to ");
    if (parts.size() != 2)
        return {};
    const auto ms = [](const QString& text) {
        const QString iso = text.left(19).replace(' ', 'T') + text.mid(23);
        const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
        EXPECT_TRUE(t.isValid()) << text.toStdString();
        return t.toMSecsSinceEpoch();
    };
    return {ms(parts[0]), ms(parts[1])};
}

class HistoryWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QAccessible::setActive(true);
        history::HistoryDeps deps;
        deps.askSavePath = [this](QWidget*, const QString&, const QString&, const QString&) {
            return answer;
        };
        deps.warn = [this](QWidget*, const QString& message) { warnings << message; };
        deps.renderReport = [](const record::Recording& r) {
            return report::RenderHtml(r, report::Options{});
        };
        window = std::make_unique<history::HistoryWindow>(deps);
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("night.vkr");
        recording = history_night::All();
        shown = history_night::Shown(recording);
        // The build wrote the shown part once (write_history_night); the
        // writer goes on appending to this copy as a reopened recording does.
        ASSERT_TRUE(QFile::copy(VKR_HISTORY_NIGHT, path)) << VKR_HISTORY_NIGHT;
        QString error;
        ASSERT_TRUE(writer.Open(path, &error)) << error.toStdString();
        ASSERT_TRUE(writer.SyncIfDue(std::numeric_limits<std::int64_t>::max()));
        ASSERT_TRUE(window->OpenFile(path, &error, 50)) << error.toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        root = QAccessible::queryAccessibleInterface(window.get());
        rangeField = FindByName(root, "Visible range");
        eventList = FindByName(root, "Events");
        chartItem = FindByName(root, "History chart");
        ASSERT_TRUE(rangeField && eventList && chartItem);
    }

    history::TimeRange Visible() const { return VisibleRange(rangeField); }

    // Presses a button through its accessible action, which clicks it a
    // moment later (as the animated click does), and waits for the click.
    bool Press(const QString& name) {
        QAccessibleInterface* button = FindByName(root, name);
        if (!button || !button->actionInterface())
            return false;
        auto* widget = qobject_cast<QAbstractButton*>(button->object());
        if (!widget)
            return false;
        QSignalSpy clicked(widget, &QAbstractButton::clicked);
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        return clicked.count() > 0 || clicked.wait(5000);
    }

    QTemporaryDir dir;
    QString path;
    record::Writer writer;
    record::Recording recording; // all of it
    record::Recording shown;     // what the file holds when the window opens it
    std::unique_ptr<history::HistoryWindow> window;
    QAccessibleInterface* root = nullptr;
    QAccessibleInterface* rangeField = nullptr;
    QAccessibleInterface* eventList = nullptr;
    QAccessibleInterface* chartItem = nullptr;
    QString answer;
    QStringList warnings;
};

} // namespace

TEST_F(HistoryWindowTest, OpensWholeAndListsEveryEvent) {
    EXPECT_EQ(window->windowTitle(), "History - night.vkr");
    const history::TimeRange whole = Visible();
    EXPECT_NEAR(double(whole.startMs), double(kT0), 1000);
    EXPECT_NEAR(double(whole.endMs), double(shown.ticks.back().timeMs), 1000);
    EXPECT_TRUE(chartItem->text(QAccessible::Description).startsWith("From "));

    // Every row readable, in order, naming its event.
    std::vector<QString> rows;
    for (int i = 0; i < Rows(eventList); ++i)
        rows.push_back(RowText(eventList, i));
    ASSERT_EQ(rows.size(), shown.events.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(rows[i].contains(QString::fromStdString(shown.events[i].kind)));
        EXPECT_TRUE(rows[i].startsWith(QDateTime::fromMSecsSinceEpoch(shown.events[i].timeMs)
                                           .toString("yyyy-MM-dd HH:mm:ss")));
    }
    for (const char* name : {"Whole recording", "Export CSV", "Save chart as PNG", "Save report"})
        EXPECT_TRUE(FindByName(root, name)) << name;
}

TEST_F(HistoryWindowTest, WheelZoomsAroundThePointerDragPansAndTheButtonResets) {
    history::HistoryChart* chart = window->Chart();
    const QRect chartRect = chartItem->rect();
    ASSERT_TRUE(chartRect.isValid());
    const QPointF at(chart->width() * 0.3, chart->height() * 0.5);
    const std::int64_t anchor = chart->TimeAt(at.x());
    const history::TimeRange before = Visible();

    for (int notch = 0; notch < 3; ++notch) {
        QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart, &wheel);
    }
    const history::TimeRange zoomed = Visible();
    EXPECT_NEAR(double(zoomed.Span()), before.Span() * 0.8 * 0.8 * 0.8, 3000);
    // The time under the pointer stays under it.
    EXPECT_NEAR(double(chart->TimeAt(at.x())), double(anchor), chart->MsPerPixel() + 1000);
    EXPECT_GT(zoomed.startMs, before.startMs);
    EXPECT_LT(zoomed.endMs, before.endMs);

    // Dragging 100 pixels to the left shows later times by as much.
    const double msPerPixel = chart->MsPerPixel();
    const QPointF from(chart->width() * 0.5, chart->height() * 0.5);
    const QPointF to = from - QPointF(100, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, chart->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, to, chart->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, chart->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(chart, &press);
    QApplication::sendEvent(chart, &move);
    QApplication::sendEvent(chart, &release);
    const history::TimeRange panned = Visible();
    EXPECT_NEAR(double(panned.startMs), zoomed.startMs + 100 * msPerPixel, 1500);
    EXPECT_NEAR(double(panned.Span()), double(zoomed.Span()), 1000); // shown to the second

    ASSERT_TRUE(Press("Whole recording"));
    EXPECT_EQ(Visible(), before);
}

TEST_F(HistoryWindowTest, ClickingAnEventCentresTheChartOnIt) {
    // Zoom in first, so centring has room to move.
    window->Chart()->zoomRequested(kT0 + kSpanMs / 4, 0.01);
    const history::TimeRange zoomed = Visible();
    ASSERT_LE(zoomed.Span(), kSpanMs / 50);

    // A DSL drop in the middle of the recording, clicked where it is shown.
    std::size_t index = 0;
    while (index < shown.events.size() && !(shown.events[index].kind == "dsl_down" &&
                                            shown.events[index].timeMs > kT0 + kSpanMs / 2))
        ++index;
    ASSERT_LT(index, shown.events.size());
    auto* table = qobject_cast<QTableView*>(eventList->object());
    ASSERT_TRUE(table);
    // Bring the row into view the way a user scrolls, then click its kind.
    const QModelIndex cell = table->model()->index(int(index), 1);
    table->scrollTo(cell);
    QApplication::processEvents();
    QAccessibleInterface* row = eventList->tableInterface()->cellAt(int(index), 1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(QAccessible::Name), "dsl_down");
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());

    const history::TimeRange centred = Visible();
    const std::int64_t eventMs = shown.events[index].timeMs;
    EXPECT_NEAR(double(centred.startMs + centred.Span() / 2), double(eventMs), 1000);
    EXPECT_NEAR(double(centred.Span()), double(zoomed.Span()), 1000);
    EXPECT_EQ(table->currentIndex().row(), int(index));
}

TEST_F(HistoryWindowTest, SavesTheChartAndTheReportOrSaysWhyNot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    answer = dir.filePath("chart.png");
    ASSERT_TRUE(Press("Save chart as PNG"));
    const QImage picture(answer);
    ASSERT_FALSE(picture.isNull());
    // The whole chart under a caption that says what it shows.
    EXPECT_EQ(picture.width(), window->Chart()->width());
    EXPECT_GT(picture.height(), window->Chart()->height());
    const QStringList caption = window->Caption();
    ASSERT_EQ(caption.size(), 2);
    EXPECT_TRUE(caption[0].contains("123456")) << caption[0].toStdString();
    EXPECT_TRUE(caption[0].contains("night.vkr")) << caption[0].toStdString();
    EXPECT_TRUE(caption[1].contains(" to ")) << caption[1].toStdString();
    // The caption band is drawn: not all of it is the background.
    bool inked = false;
    for (int y = 0; y < picture.height() - window->Chart()->height() && !inked; ++y)
        for (int x = 0; x < picture.width() && !inked; ++x)
            inked = picture.pixelColor(x, y) != Qt::white;
    EXPECT_TRUE(inked);

    answer = dir.filePath("report.html");
    ASSERT_TRUE(Press("Save report"));
    QFile report(answer);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray html = report.readAll();
    EXPECT_TRUE(html.contains("Content-Security-Policy"));
    EXPECT_TRUE(html.contains("123456"));
    EXPECT_TRUE(warnings.isEmpty());

    // A folder that does not exist: one warning naming the file.
    answer = dir.filePath("missing/report.html");
    ASSERT_TRUE(Press("Save report"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("missing")) << warnings[0].toStdString();

    // Cancelled: nothing written, nothing said.
    answer.clear();
    ASSERT_TRUE(Press("Save chart as PNG"));
    EXPECT_EQ(warnings.size(), 1);
}

TEST_F(HistoryWindowTest, FollowsTheRecordingAsItGrows) {
    const history::TimeRange before = Visible();
    const int rowsBefore = Rows(eventList);
    // The list shows its newest events: new ones come into view.
    auto* list = window->findChild<QTableView*>();
    ASSERT_TRUE(list);
    list->setFixedHeight(5 * list->rowHeight(0)); // room for a few rows only
    QScrollBar* scroll = list->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->maximum() > 0; }, 10'000));
    list->scrollToBottom();
    QScrollBar* bar = list->verticalScrollBar();
    const int maxBefore = bar->maximum();
    ASSERT_TRUE(WriteTicks(writer, recording, shown.ticks.size(), recording.ticks.size(),
                           shown.events.size(), recording.events.size()));
    ASSERT_TRUE(writer.SyncIfDue(std::numeric_limits<std::int64_t>::max()));
    const std::int64_t newest =
        std::max(recording.ticks.back().timeMs, recording.events.back().timeMs);
    // The whole recording was shown, so the view grows with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Visible().endMs >= newest - 1000; }, 10'000))
        << Visible().endMs;
    EXPECT_EQ(Visible().startMs, before.startMs);
    EXPECT_EQ(Rows(eventList), int(recording.events.size()));
    EXPECT_GT(Rows(eventList), rowsBefore);
    EXPECT_TRUE(RowText(eventList, Rows(eventList) - 1)
                    .contains(QString::fromStdString(recording.events.back().kind)));
    // The list is laid out lazily: once it has grown, it shows the newest.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > maxBefore; }, 10'000));
    EXPECT_EQ(bar->value(), bar->maximum());
    // However narrow the list, the whole text shows on hover.
    const int last = list->model()->rowCount() - 1;
    for (int column = 0; column < 3; ++column) {
        const QString tip = list->model()->index(last, column).data(Qt::ToolTipRole).toString();
        // The whole row, its time with the zone.
        EXPECT_EQ(tip.left(19) + tip.mid(tip.indexOf("  ")), RowText(eventList, last));
        EXPECT_TRUE(tip.contains(" UTC")) << tip.toStdString();
        EXPECT_TRUE(tip.contains(QString::fromStdString(recording.events.back().details)));
    }
}

// The recorder writes an event in the millisecond of the tick it came from;
// the window may have read the tick before the event was written. The event
// must still reach the list.
TEST_F(HistoryWindowTest, FollowKeepsAnEventWrittenInTheMillisecondOfAShownTick) {
    const std::int64_t t =
        std::max(shown.ticks.back().timeMs, shown.events.back().timeMs) + 1000;
    const std::size_t ticksBefore = window->Model().Recording().ticks.size();
    const int rowsBefore = Rows(eventList);
    ASSERT_TRUE(writer.WriteTick(t, shown.port, "", LINK_STATE_ERROR, nullptr));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->Model().Recording().ticks.size() == ticksBefore + 1; }, 10'000));
    ASSERT_EQ(Rows(eventList), rowsBefore);

    ASSERT_TRUE(writer.WriteEvent(t, "dsl_down", "in the tick's millisecond"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Rows(eventList) == rowsBefore + 1; }, 10'000))
        << Rows(eventList);
    ASSERT_EQ(window->Model().Recording().events.size(), std::size_t(rowsBefore + 1));
    EXPECT_EQ(window->Model().Recording().events.back().details, "in the tick's millisecond");
    // Once, not again at every look.
    const std::size_t ticksNow = window->Model().Recording().ticks.size();
    ASSERT_TRUE(writer.WriteTick(t + 1000, shown.port, "", LINK_STATE_ERROR, nullptr));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->Model().Recording().ticks.size() > ticksNow; }, 10'000));
    EXPECT_EQ(window->Model().Recording().ticks.size(), ticksNow + 1);
    EXPECT_EQ(Rows(eventList), rowsBefore + 1);
}

// A recording is outside input: megabytes in a port name, a unit's serial
// number and an event's words open at once, cut to the limit, and the window
// says that it cut them.
TEST(HistoryWindowHostile, OversizedTextsOpenCutAndTheWindowSaysSo) {
    QTemporaryDir dir;
    const QString path = dir.filePath("mailed.vkr");
    const std::string huge(3'000'000, 'x');
    const std::string cut = std::string(std::size_t(kUnitTextLimit), 'x') + "\u2026";
    {
        record::Writer w;
        QString error;
        ASSERT_TRUE(w.Open(path, &error)) << error.toStdString();
        UnitStatus status;
        status.serialNumber = huge;
        status.unit = "VKR";
        ASSERT_TRUE(w.WriteTick(kT0, huge, "", LINK_STATE_ONLINE, &status));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(w.WriteEvent(kT0 + i, "dropped", huge));
    }
    history::HistoryDeps deps;
    deps.warn = [](QWidget*, const QString&) {};
    history::HistoryWindow window(deps);
    QString error;
    ASSERT_TRUE(window.OpenFile(path, &error)) << error.toStdString();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const record::Recording& r = window.Model().Recording();
    EXPECT_EQ(r.port, cut);
    ASSERT_EQ(r.events.size(), 5u);
    for (const record::Event& e : r.events)
        EXPECT_EQ(e.details, cut);
    ASSERT_TRUE(r.latest);
    EXPECT_EQ(r.latest->Clean("serialNumber")->value().size(), std::size_t(kUnitTextLimit));

    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    QAccessibleInterface* list = FindByName(root, "Events");
    ASSERT_TRUE(list);
    ASSERT_EQ(Rows(list), 5);
    EXPECT_LT(RowText(list, 0).size(), 400);
    QAccessibleInterface* notice = FindByName(root, "Notice");
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->state().invisible);
    auto* label = qobject_cast<QLabel*>(notice->object());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), window.Notice());
    EXPECT_TRUE(window.Notice().contains("7 texts")) << window.Notice().toStdString();
    EXPECT_TRUE(window.Notice().contains(QString::number(kUnitTextLimit)));
}

TEST_F(HistoryWindowTest, ARangeTypedOrPickedSteersTheViewAndItsSummary) {
    const history::TimeRange whole = Visible();
    auto* field = qobject_cast<QLineEdit*>(rangeField->object());
    ASSERT_TRUE(field);
    QAccessibleInterface* summaryItem = FindByName(root, "Summary of the visible range");
    QAccessibleInterface* pickItem = FindByName(root, "Pick a range");
    ASSERT_TRUE(summaryItem);
    ASSERT_TRUE(pickItem);
    // The reason a range was refused is there only while there is one.
    const auto problem = [&]() -> QString {
        QAccessibleInterface* item = FindByName(root, "Range problem");
        return item && !item->state().invisible ? item->text(QAccessible::Description) : QString();
    };
    const auto type = [&](const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };
    const QString wholeSummary = summaryItem->text(QAccessible::Description);
    EXPECT_EQ(wholeSummary, window->SummaryLine());
    EXPECT_TRUE(wholeSummary.contains(
        QString("%1 outages").arg(window->Model().Facts().outages.size())))
        << wholeSummary.toStdString();

    // An hour from 08:00 local on the night's day: shown, and summarised alone.
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(kT0);
    const QDateTime eight(first.date(), QTime(8, 0));
    type("08:00 to 09:00");
    EXPECT_EQ(Visible(), (history::TimeRange{eight.toMSecsSinceEpoch(),
                                             eight.toMSecsSinceEpoch() + 3'600'000}));
    EXPECT_EQ(problem(), "");
    EXPECT_NE(summaryItem->text(QAccessible::Description), wholeSummary);
    EXPECT_EQ(summaryItem->text(QAccessible::Description), window->SummaryLine());

    // Nonsense leaves the view and says why.
    const history::TimeRange before = Visible();
    type("the bit where it broke");
    EXPECT_EQ(field->text(), "the bit where it broke");
    EXPECT_TRUE(problem().contains("the bit where it broke")) << problem().toStdString();
    EXPECT_EQ(window->Model().Visible(), before);

    // A pick: the last hour of the recording.
    auto* pick = qobject_cast<QComboBox*>(pickItem->object());
    ASSERT_TRUE(pick);
    const int lastHour = pick->findText("Last hour");
    ASSERT_GT(lastHour, 0);
    emit pick->activated(lastHour);
    EXPECT_EQ(Visible(), (history::TimeRange{whole.endMs - 3'600'000, whole.endMs}));
    EXPECT_EQ(problem(), "");
    // Its own text typed back changes nothing.
    type(field->text());
    EXPECT_EQ(Visible(), (history::TimeRange{whole.endMs - 3'600'000, whole.endMs}));
    type("whole");
    EXPECT_EQ(Visible(), whole);
}

TEST_F(HistoryWindowTest, TheUnitAwayIsShadedInEveryPanel) {
    // Each of the night's drops: a pale red band across it in each panel.
    history::HistoryChart* chart = window->Chart();
    int drops = 0;
    for (const record::Outage& outage : window->Model().Facts().outages) {
        if (outage.cause != "dropped")
            continue;
        ++drops;
        int bands = 0;
        for (int i = 0; i < chart->itemCount(); ++i)
            if (auto* rect = qobject_cast<QCPItemRect*>(chart->item(i)))
                bands += rect->brush().color() == QColor(244, 212, 212) &&
                         rect->topLeft->coords().x() <= double(outage.startMs) / 1000 &&
                         rect->bottomRight->coords().x() >= double(outage.endMs) / 1000;
        EXPECT_EQ(bands, 3) << outage.startMs;
    }
    EXPECT_EQ(drops, 2);
}

TEST_F(HistoryWindowTest, ExportsTheSameCsvAsTheCommandLine) {
    answer = dir.filePath("ticks.csv");
    ASSERT_TRUE(Press("Export CSV"));
    QFile saved(answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QProcess cli;
    cli.start(VKR_CLI_PATH, {"export", path, "--csv"});
    ASSERT_TRUE(cli.waitForFinished(60'000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const QByteArray expected = cli.readAllStandardOutput();
    EXPECT_EQ(saved.readAll(), expected);
    // A header row, a row per tick, and a row of the time alone in each gap
    // (the unit away), so that a spreadsheet's chart breaks there.
    const auto gaps = std::count_if(shown.events.begin(), shown.events.end(),
                                    [](const record::Event& e) { return e.kind == "dropped"; });
    EXPECT_EQ(gaps, 2);
    EXPECT_EQ(expected.count('\n'), qsizetype(shown.ticks.size() + 1 + gaps));
    EXPECT_TRUE(warnings.isEmpty());

    // Into a folder that is not there: one warning naming the file.
    answer = dir.filePath("gone/ticks.csv");
    ASSERT_TRUE(Press("Export CSV"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("gone")) << warnings[0].toStdString();

    // Each way the export fails, asked with and without a place for the
    // reason: false either way, the reason only where it was asked for.
    history::HistoryWindow vanished({});
    record::Recording moved = shown;
    moved.path = dir.filePath("moved-away.vkr");
    vanished.Open(std::move(moved));
    struct Row {
        const char* name;
        history::HistoryWindow* window;
        QString target;
    };
    const Row rows[] = {
        {"no folder for the file", window.get(), dir.filePath("gone/ticks.csv")},
        {"the recording is gone", &vanished, dir.filePath("vanished.csv")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString reason;
        EXPECT_FALSE(row.window->ExportCsv(row.target, &reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_FALSE(row.window->ExportCsv(row.target, nullptr));
        EXPECT_FALSE(QFile::exists(row.target));
    }
}

// File > History… in the main window: a recording opens beside it, anything
// else is refused with the reason.
TEST_F(HistoryWindowTest, TheMainWindowOpensItFromTheFileMenu) {
    CFakeComm comm;
    CFakeOsServices os;
    QSettings store(dir.filePath("settings.ini"), QSettings::IniFormat);
    QStringList messages;
    QString chosen;
    CZToolDeps deps;
    deps.comm = &comm;
    deps.os = &os;
    deps.settings = &store;
    deps.showMessage = [&messages](const QString& text, bool) { messages << text; };
    deps.chooseRecording = [&chosen](QWidget*) { return chosen; };
    CZToolDlg main(deps);
    QAction* action = main.MenuAction(menus::kHistory);
    ASSERT_TRUE(action);
    // After a separator.
    const QList<QAction*> file = main.Menu(menus::kFile)->actions();
    const qsizetype at = file.indexOf(action);
    ASSERT_GT(at, 0);
    EXPECT_TRUE(file[at - 1]->isSeparator());

    chosen = path;
    action->trigger();
    const QList<history::HistoryWindow*> opened = main.findChildren<history::HistoryWindow*>();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0]->windowTitle(), "History - night.vkr");
    EXPECT_TRUE(opened[0]->isVisible());
    EXPECT_EQ(opened[0]->Model().Recording().ticks.size(), shown.ticks.size());
    EXPECT_TRUE(messages.isEmpty());

    const QString text = dir.filePath("notes.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a recording");
    }
    chosen = text;
    action->trigger();
    EXPECT_EQ(main.findChildren<history::HistoryWindow*>().size(), 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("not a VKR-Tool recording")) << messages[0].toStdString();

    chosen.clear(); // cancelled
    action->trigger();
    EXPECT_EQ(messages.size(), 1);

    // While the session records, History… shows that recording without asking.
    const QString live = dir.filePath("live.vkr");
    deps.chooseRecordingFile = [&live](QWidget*) { return live; };
    CZToolDlg recording(deps);
    QAction* record = recording.MenuAction(menus::kRecordSession);
    ASSERT_TRUE(record);
    record->trigger();
    ASSERT_TRUE(recording.Recorder().Active()) << messages.join("; ").toStdString();
    chosen = path; // would be wrong: the recording in progress wins
    recording.MenuAction(menus::kHistory)->trigger();
    const QList<history::HistoryWindow*> following =
        recording.findChildren<history::HistoryWindow*>();
    ASSERT_EQ(following.size(), 1);
    EXPECT_EQ(following[0]->windowTitle(), "History - live.vkr");
}
