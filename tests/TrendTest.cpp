// The diagnostic pages and the trend pages.
#include "AppSettings.h"
#include "CCom.h"
#include "CTabConnection.h"
#include "CTrendPage.h"
#include "FakeHost.h"
#include "FakePageHost.h"
#include "FieldPage.h"
#include "PageHost.h"
#include "QtPrinters.h"
#include "SessionDriver.h"
#include "TestFiles.h"
#include "TrendGeometry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The graph area of both trend pages: 346 x 142 dialog units.
constexpr int kW = 519;
// GraphAreaSize checks both pages against these pixel sizes. The trace checks below scale the 300
// history slots onto kW, which makes each slot about 1.73 pixels wide (519 / 300).
constexpr int kH = 231;

} // namespace

// Before any reply every field shows dashes. After Arrives, UpdatePage fills the fields from the
// session's status, and activation later decides whether those texts survive.
TEST(DiagnosticPages, ShowTheRecordAndDashesWhenNotOnline) {
    CSessionDriver link;
    CCom& com = link.com;
    CTabDSLDiagnostic dsl(com);
    CTabETHDiagnostic eth(com);
    dsl.EnsureInitialised();
    eth.EnsureInitialised();
    for (int i = 0; i < dsl.FieldCount(); ++i)
        EXPECT_EQ(dsl.Field(i)->text(), "---");

    const std::vector<std::pair<std::string, std::string>> reply = {
        {"Uptime", "0"}, // before the fields: "DSL Link Uptime" holds the word too
        {"CO/CPE", "CPE"},
        {"DSL Link State", "Up"},
        {"DSL Data Rate", "5760"},
        {"DSL Noise Margin", "12.5 dB"},
        {"DSL Link Uptime", "3661"},
        {"ETH Speed", "1"},
        {"ETH Duplex", "0"},
        {"ETH Link Status", "1 "},
        {"LFF Enabled", "0"},
    };
    link.Arrives(reply);
    dsl.UpdatePage(com.Status());
    eth.UpdatePage(com.Status());
    // The carriage return a reply cut leaves stays in "Up\r" and "5760\r". "12.5 dB" shows only
    // its number. Negotiations were not sent, so that field shows "?". The link uptime 3661 s is
    // 3600 + 60 + 1, which gives 1 hour, 1 minute and 1 second.
    const QStringList dslTexts{"CPE",  "Up\r", "5760\r",
                               "12.5", "?",    "0 days 01 hours 01 minutes 01 seconds"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dsl.Field(i)->text(), dslTexts[i]);
    // "1 " with its trailing blank still reads as Up, speed code 1 shows 100 and duplex code 0
    // shows Half. With LFF Enabled at "0" the page shows No, and its fifth field shows n/a.
    const QStringList ethTexts{"Up", "100", "Half", "No", "n/a"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(eth.Field(i)->text(), ethTexts[i]);

    // Activation while Connecting shows dashes; while Online it keeps the texts.
    link.Connect();
    link.Sample(reply); // Online
    ASSERT_EQ(com.State(), LINK_STATE_ONLINE);
    // Activation while Online leaves the texts from the last reply in place.
    dsl.OnSetActive();
    EXPECT_EQ(dsl.Field(0)->text(), "CPE");
    com.Disconnect();
    // Disconnect followed by Connect, with no Sample, leaves the session Connecting, the state in
    // which activation blanks the fields.
    link.Connect(); // Connecting again
    ASSERT_EQ(com.State(), LINK_STATE_CONNECTING);
    dsl.OnSetActive();
    eth.OnSetActive();
    // Field 5 held the link uptime text before; activation here replaced it with dashes on both
    // pages.
    EXPECT_EQ(dsl.Field(5)->text(), "---");
    EXPECT_EQ(eth.Field(0)->text(), "---");
}

// A Sample redraws only the pages marked shown. A hidden page keeps its old text even when the new
// reply says otherwise.
TEST(DiagnosticPages, RefreshOnAPollOnlyWhenShown) {
    CSessionDriver link;
    CTabDSLDiagnostic dsl(link.com);
    CTabETHDiagnostic eth(link.com);
    dsl.EnsureInitialised();
    eth.EnsureInitialised();
    link.Connect();
    dsl.SetShown(true);
    link.Sample({{"CO/CPE", "CO"}, {"ETH Link Status", "1 "}});
    EXPECT_EQ(dsl.Field(0)->text(), "CO");
    EXPECT_EQ(eth.Field(0)->text(), "---"); // not shown: left alone

    dsl.SetShown(false);
    eth.SetShown(true);
    // Now the DSL page is hidden, so "CPE" does not replace "CO", while the shown ETH page reads
    // "0 " as Down.
    link.Sample({{"CO/CPE", "CPE"}, {"ETH Link Status", "0 "}});
    EXPECT_EQ(dsl.Field(0)->text(), "CO");
    EXPECT_EQ(eth.Field(0)->text(), "Down");
}

// Every page shows the record a poll announces, not what the session holds
// when the page draws: here the session holds none.
TEST(DiagnosticPages, ShowTheRecordThePollAnnounces) {
    CSessionDriver link;
    CCom& com = link.com;
    CFakePageHost host;
    const settings::Values values;
    CTabConnection home(com, host, values);
    CTabDSLDiagnostic dsl(com);
    CTabETHDiagnostic eth(com);
    CTabSNMGraph snm(com, host);
    // Each page is initialised and marked shown, so each one reacts to the polled signal.
    for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{&home, &dsl, &eth, &snm}) {
        page->EnsureInitialised();
        page->SetShown(true);
    }
    UnitStatus announced;
    announced.serialNumber = "SN-7";
    announced.uptime = "90061";
    announced.dipSettings = "10000000 00000000";
    announced.coCpe = "CO";
    announced.dslNoiseMargin = "7.5";
    announced.ethLinkStatus = "0";
    // The session's status is still empty here, so any text the pages show below can only come
    // from the record the signal carries.
    ASSERT_EQ(com.Status(), UnitStatus{});
    emit com.polled(announced, true);
    EXPECT_EQ(home.Field(CTabConnection::kSerial)->text(), "SN-7");
    // 90061 s is 86400 + 3600 + 60 + 1, which gives 1 day, 1 hour, 1 minute and 1 second.
    EXPECT_EQ(home.Field(CTabConnection::kUptime)->text(), "1 days 01 hours 01 minutes 01 seconds");
    // In the DIP text "10000000 00000000" the first switch reads On and the second Off.
    EXPECT_EQ(home.Shown(0), SwitchPosition::On);
    EXPECT_EQ(home.Shown(1), SwitchPosition::Off);
    EXPECT_EQ(dsl.Field(0)->text(), "CO");
    EXPECT_EQ(eth.Field(0)->text(), "Down");
    // With the Ethernet link at "0", the speed field shows N/A, not a speed.
    EXPECT_EQ(eth.Field(1)->text(), "N/A");
    EXPECT_EQ(snm.MarginField()->text(), "7.5");

    // A tick without a complete reply: the switches are unknown again.
    emit com.polled(UnitStatus{}, false);
    // The record of an incomplete tick puts the switches back to Unknown and the serial number
    // back to "?".
    EXPECT_EQ(home.Shown(0), SwitchPosition::Unknown);
    EXPECT_EQ(home.Field(CTabConnection::kSerial)->text(), "?");
}

namespace {

// Both trend pages share one session, which SetUp initialises and connects before each test. The
// temporary folder holds the log files the tests create.
class TrendPageTest : public ::testing::Test {
  protected:
    CSessionDriver link;
    CCom& com = link.com;
    CFakePageHost host;
    CTabSNMGraph snm{com, host};
    CTabEthGraph eth{com, host};
    QTemporaryDir dir;

    void SetUp() override {
        snm.EnsureInitialised();
        eth.EnsureInitialised();
        link.Connect();
    }

    // Counts the pixels equal to colour in columns x0 up to but not including x1, over all rows.
    // The columns are clamped to the image, so the default x1 means up to the width.
    static int CountColour(const QImage& image, QRgb colour, int x0 = 0, int x1 = 1 << 30) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x)
                n += image.pixel(x, y) == colour;
        return n;
    }
};

} // namespace

TEST_F(TrendPageTest, GraphAreaSize) {
    EXPECT_EQ(snm.GraphWidth(), kW);
    EXPECT_EQ(snm.GraphHeight(), kH);
    // "1 sec" is the sample rate in force before the user picks any other.
    EXPECT_EQ(snm.SampleRate()->currentText(), "1 sec");
}

TEST_F(TrendPageTest, SnmTracePixels) {
    link.Arrives({{"DSL Noise Margin", "10.0 dB"}});
    // The history is still empty, so no trace pixel is drawn, yet the margin field already shows
    // the status's value.
    snm.UpdateGraph(com.Status()); // empty history: the grid only
    const QImage& image = snm.Plot()->Buffer();
    EXPECT_EQ(CountColour(image, CTrendPage::kTrace), 0);
    EXPECT_EQ(snm.MarginField()->text(), "10.0");
    EXPECT_EQ(image.pixel(0, 100), CTrendPage::kBlack);
    // The dotted grid line sets only alternate pixels: row 100 holds grid colour while row 101
    // stays white.
    EXPECT_EQ(image.pixel(51, 100), CTrendPage::kGrid); // dotted vertical line, even offset
    EXPECT_EQ(image.pixel(51, 101), CTrendPage::kWhite);
    EXPECT_EQ(image.pixel(100, 115), CTrendPage::kGrid);

    for (int i = 0; i < 5; ++i)
        link.Sample({{"DSL Noise Margin", "10.0 dB"}});
    // Each Sample adds one entry, and 10.0 dB is kept as the whole number 10.
    ASSERT_EQ(com.Snm().History(), (std::vector<std::int32_t>(5, 10)));
    snm.UpdateGraph(com.Status());
    const int y = trend::SnmGridY(kH)[4];
    // The newest slot, 299, lands at 299 / (300 / 519), about 517.27, which truncates to 517. The
    // trace is then checked at the row the grid puts for this value.
    const int rightmost = int(299 / double(300.0f / kW));
    EXPECT_EQ(image.pixel(rightmost - 2, y), CTrendPage::kTrace);
    // Five samples span about 8.7 pixels at the right edge, so 20 pixels left lies before the
    // history. The count from column 0 to rightmost - 10 therefore finds no trace.
    EXPECT_EQ(image.pixel(rightmost - 20, y), CTrendPage::kWhite); // older than the history
    EXPECT_EQ(CountColour(image, CTrendPage::kTrace, 0, rightmost - 10), 0);

    // A repaint keeps the last drawn plot.
    const QImage before = image.copy();
    // A repaint must only copy the kept buffer; the comparison fails if it redraws differently.
    snm.Plot()->repaint();
    EXPECT_EQ(snm.Plot()->Buffer(), before);
}

// History 0 records the Ethernet link state per sample, and history 1 records the LFF state, here
// "2" each time.
TEST_F(TrendPageTest, EthTracesAndLffNotEnabled) {
    for (const char* up : {"1 ", "1 ", "0 ", "0 ", "1 ", "1 "})
        link.Sample({{"ETH Link Status", up}, {"LFF Active", "2"}});
    ASSERT_EQ(com.Eth().History(0), (std::vector<std::int32_t>{1, 1, 0, 0, 1, 1}));
    ASSERT_EQ(com.Eth().History(1), (std::vector<std::int32_t>(6, 2)));
    // Arrives changes only the status, not the histories. Whether LFF is enabled is read from the
    // status that UpdateGraph is given.
    link.Arrives({{"LFF Enabled", "1"}});
    eth.UpdateGraph(com.Status());
    const QImage& image = eth.Plot()->Buffer();
    const int right = int(299 / double(300.0f / kW));
    const auto grid = trend::EthGridY(kH);
    EXPECT_EQ(image.pixel(right - 2, grid[4]), CTrendPage::kTrace); // "Up"
    EXPECT_EQ(image.pixel(right - 2, grid[0]), CTrendPage::kTrace); // "Remote"
    const int withLff = CountColour(image, CTrendPage::kTrace);

    // With LFF switched off, the LFF trace disappears and the Ethernet trace stays, so the total
    // trace count drops.
    link.Arrives({{"LFF Enabled", "0"}});
    eth.UpdateGraph(com.Status());
    EXPECT_NE(image.pixel(right - 2, grid[0]), CTrendPage::kTrace);
    EXPECT_EQ(image.pixel(right - 2, grid[4]), CTrendPage::kTrace);
    EXPECT_LT(CountColour(image, CTrendPage::kTrace), withLff);
    // The text sits at (400, 153): letters where the plot has none of its colours.
    auto textPixels = [&] {
        const QImage region = image.copy(400, 153, 110, 16);
        return region.width() * region.height() - CountColour(region, CTrendPage::kWhite) -
               CountColour(region, CTrendPage::kGrid) - CountColour(region, CTrendPage::kTrace);
    };
    EXPECT_GT(textPixels(), 40);

    // None of "1", a missing field, "00" or an empty text brings the text back. Of the values
    // tried here, only "0" counts as not enabled.
    for (const char* enabled : {"1", "?", "00", ""}) {
        if (std::string(enabled) == "?")
            link.Arrives({}); // a reply without the field
        else
            link.Arrives({{"LFF Enabled", enabled}});
        eth.UpdateGraph(com.Status());
        EXPECT_EQ(textPixels(), 0) << enabled;
    }
}

// Choosing the item already in force keeps the history. Any other rate sets the page's divisor and
// clears its history: index 5 gives 300, 4 gives 60 and 1 gives 5. The other page's divisor stays
// unchanged.
TEST_F(TrendPageTest, SampleRateChanges) {
    for (int i = 0; i < 3; ++i)
        link.Sample({{"DSL Noise Margin", "1.0 dB"}, {"ETH Link Status", "1 "}});
    snm.SampleRate()->setCurrentIndex(0); // the item in force
    EXPECT_EQ(com.Snm().History().size(), 3u);
    snm.SampleRate()->setCurrentIndex(5);
    EXPECT_EQ(com.Snm().Divisor(), 300u);
    EXPECT_TRUE(com.Snm().History().empty());
    snm.SampleRate()->setCurrentIndex(4);
    EXPECT_EQ(com.Snm().Divisor(), 60u);

    ASSERT_EQ(com.Eth().History(0).size(), 3u);
    eth.SampleRate()->setCurrentIndex(1);
    EXPECT_EQ(com.Eth().Divisor(), 5u);
    EXPECT_TRUE(com.Eth().History(0).empty());
    EXPECT_TRUE(com.Eth().History(1).empty());
    EXPECT_EQ(com.Snm().Divisor(), 60u);
}

TEST_F(TrendPageTest, LogSwitch) {
    const QString path = dir.filePath("snm.txt");
    {
        QFile existing(path);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("old contents\r\n");
    }
    // Cancelled: box clear, logging off.
    host.nextLogFile.clear();
    // An empty nextLogFile stands for the user cancelling the file choice.
    snm.LogBox()->click();
    EXPECT_FALSE(snm.LogBox()->isChecked());
    EXPECT_FALSE(com.Snm().Logging());

    // On, the user asked first and answering Replace: the existing file is emptied.
    host.nextLogFile = path;
    // The chosen file already holds data, so the host is asked once. The Replace answer truncates
    // the file to zero bytes.
    snm.LogBox()->click();
    EXPECT_EQ(host.askedAboutLogs, std::vector<QString>{path});
    EXPECT_TRUE(snm.LogBox()->isChecked());
    EXPECT_TRUE(com.Snm().Logging());
    EXPECT_EQ(com.Snm().LogPath(), path);
    EXPECT_EQ(QFile(path).size(), 0);

    // Off: closed.
    snm.LogBox()->click();
    EXPECT_FALSE(com.Snm().Logging());
    EXPECT_TRUE(host.messages.empty());

    // A file that cannot be opened: box cleared and the user told, naming it.
    host.nextLogFile = dir.filePath("missing/folder/eth.txt");
    host.askedAboutLogs.clear();
    eth.LogBox()->click();
    EXPECT_TRUE(host.askedAboutLogs.empty()); // nothing there to lose
    EXPECT_FALSE(eth.LogBox()->isChecked());
    EXPECT_FALSE(com.Eth().Logging());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(host.messages[0].contains("eth.txt"));
}

// The window takes a log only as the command line does: a regular file, not
// the other trend's. Nothing is asked about a path that is refused anyway,
// and the user learns what the path is.
TEST_F(TrendPageTest, ALogPathThatIsNotARegularFileIsRefusedAndNamed) {
    const QString target = dir.filePath("target.txt");
    // A symbolic link and a hard link to target follow, so each refused path below has a known
    // outcome.
    WriteFile(target, "earlier\r\n");
    const QString link = dir.filePath("link.txt");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
    const QString hard = dir.filePath("hard.txt");
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(hard).constData()),
              0);
    // The SNM trend logs to target.txt, appending.
    host.nextLogFile = target;
    host.existingLogAnswer = ExistingLogAnswer::Append;
    snm.LogBox()->click();
    ASSERT_TRUE(com.Snm().Logging());
    host.askedAboutLogs.clear();

    struct Row {
        const char* name;
        QString path;
        bool asked; // the file holds data: the question comes first
        const char* says;
    };
    // The symbolic link and the folder are refused without any question. The hard link is a
    // regular file that holds data, so the question comes first, and only then is it refused as
    // the same file as the SNM log.
    const Row rows[] = {
        {"symbolic link", link, false, "is a symbolic link"},
        {"folder", dir.path(), false, "is a directory"},
        {"the SNM log's file under another name", hard, true, "is already the SNM log"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host.messages.clear();
        host.askedAboutLogs.clear();
        // The answer is Replace, so any truncation before the refusal would show up in target's
        // contents.
        host.existingLogAnswer = ExistingLogAnswer::Replace;
        host.nextLogFile = row.path;
        eth.LogBox()->click();
        EXPECT_EQ(host.askedAboutLogs.size(), row.asked ? 1u : 0u);
        EXPECT_FALSE(eth.LogBox()->isChecked());
        EXPECT_FALSE(com.Eth().Logging());
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_TRUE(host.messages[0].contains(row.path)) << host.messages[0].toStdString();
        EXPECT_TRUE(host.messages[0].contains(row.says)) << host.messages[0].toStdString();
        EXPECT_EQ(Contents(target), "earlier\r\n");
    }
    // None of the refused attempts switched off the SNM log.
    EXPECT_TRUE(com.Snm().Logging());
}

TEST_F(TrendPageTest, FailedWriteSwitchesTheLogOffOnce) {
    const QString full = dir.filePath("full.txt");
    host.nextLogFile = full;
    eth.LogBox()->click();
    // The limit is set after the log file is opened and lasts until the end of the test. The next
    // write then fails with EFBIG, because SIGXFSZ is ignored while the limit holds.
    const FileSizeLimit diskFull(0);
    ASSERT_TRUE(com.Eth().Logging());
    link.Sample({{"ETH Link Status", "1 "}});
    // One failed write turns logging off and clears the ETH box. The SNM box was never checked and
    // stays clear.
    EXPECT_FALSE(com.Eth().Logging());
    EXPECT_FALSE(eth.LogBox()->isChecked());
    EXPECT_FALSE(snm.LogBox()->isChecked());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(host.messages[0].contains(full));
    // With logging already off, this sample writes nothing, so no second message follows.
    link.Sample({{"ETH Link Status", "1 "}});
    EXPECT_EQ(host.messages.size(), 1u);
}
