// The diagnostic pages and the trend pages.
#include "CCom.h"
#include "CTrendPage.h"
#include "DiagLogic.h"
#include "FakeHost.h"
#include "FakePageHost.h"
#include "FieldPage.h"
#include "PageHost.h"
#include "QtPrinters.h"
#include "TrendGeometry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The graph area of both trend pages: 346 x 142 dialog units.
constexpr int kW = 519;
constexpr int kH = 231;

} // namespace

TEST(EthTranslation, Table) {
    struct Case {
        const char *link, *speed, *duplex, *enabled, *active;
        const char *linkWord, *rate, *dup, *lff, *status;
    };
    const Case cases[] = {
        {"1", "1", "0", "1", "0", "Up", "100", "Half", "Yes", "Ok"},
        {"1", "0", "1", "1", "1", "Up", "10", "Full", "Yes", "Local link down"},
        {"0", "1", "1", "1", "2", "Down", "N/A", "N/A", "Yes", "Remote link down"},
        {"0", "?", "?", "1", "3", "Down", "N/A", "N/A", "Yes", "?"},
        {"1", "2", "1", "0", "2", "Up", "?", "Full", "No", "n/a"},
        {"?", "1", "0", "?", "0", "?", "100", "Half", "?", "?"},
        {"1 ", "1", "1", "1", "0", "?", "100", "Full", "Yes", "Ok"},
        {"01", "1 ", "01", "01", "0", "?", "?", "?", "?", "?"},
        {"1", "1", "1", "1", "01", "Up", "100", "Full", "Yes", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + "|" + c.speed + "|" + c.duplex + "|" + c.enabled + "|" +
                     c.active);
        UnitStatus s;
        s.ethLinkStatus = c.link;
        s.ethSpeed = c.speed;
        s.ethDuplex = c.duplex;
        s.lffEnabled = c.enabled;
        s.lffActive = c.active;
        const EthWords w = TranslateEth(s);
        EXPECT_EQ(w.linkState, c.linkWord);
        EXPECT_EQ(w.dataRate, c.rate);
        EXPECT_EQ(w.duplex, c.dup);
        EXPECT_EQ(w.lffEnabled, c.lff);
        EXPECT_EQ(w.lffStatus, c.status);
    }
}

TEST(DiagnosticPages, ShowTheRecordAndDashesWhenNotOnline) {
    CFakeHost linkHost;
    CCom com(linkHost);
    CTabDSLDiagnostic dsl(com);
    CTabETHDiagnostic eth(com);
    dsl.EnsureInitialised();
    eth.EnsureInitialised();
    for (int i = 0; i < dsl.FieldCount(); ++i)
        EXPECT_EQ(dsl.Field(i)->text(), "---");

    com.unitStatus.coCpe = "CPE";
    com.unitStatus.dslLinkState = "Up\r";
    com.unitStatus.dslDataRate = "5760\r";
    com.unitStatus.dslNoiseMargin = "12.5";
    com.unitStatus.dslLinkUptime = "3661";
    com.unitStatus.ethLinkStatus = "1";
    com.unitStatus.ethSpeed = "1";
    com.unitStatus.ethDuplex = "0";
    com.unitStatus.lffEnabled = "0";
    dsl.UpdatePage();
    eth.UpdatePage();
    const QStringList dslTexts{"CPE",  "Up\r", "5760\r",
                               "12.5", "?",    "0 days 01 hours 01 minutes 01 seconds"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dsl.Field(i)->text(), dslTexts[i]);
    const QStringList ethTexts{"Up", "100", "Half", "No", "n/a"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(eth.Field(i)->text(), ethTexts[i]);

    // Activation while Connecting shows dashes; while Online it keeps the texts.
    com.linkState = LINK_STATE_ONLINE;
    dsl.OnSetActive();
    EXPECT_EQ(dsl.Field(0)->text(), "CPE");
    EXPECT_TRUE(com.dslPageActive);
    dsl.OnKillActive();
    EXPECT_FALSE(com.dslPageActive);
    com.linkState = LINK_STATE_CONNECTING;
    dsl.OnSetActive();
    eth.OnSetActive();
    EXPECT_EQ(dsl.Field(5)->text(), "---");
    EXPECT_EQ(eth.Field(0)->text(), "---");
    EXPECT_TRUE(com.ethPageActive);
}

TEST(TrendGeometry, CalcPoints) {
    using trend::CalcPoints;
    EXPECT_TRUE(CalcPoints({}, {}, kW, kH).empty());

    const float xScale = 300.0f / kW;
    const auto one = CalcPoints({0}, {25}, kW, kH);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x(), int(299 / double(xScale)));

    const auto full = CalcPoints(trend::Indexes(299), std::vector<float>(299, 25), kW, kH);
    EXPECT_EQ(full.front().x(), int(1 / double(xScale)));
    EXPECT_EQ(full.back().x(), int(299 / double(xScale)));
    EXPECT_LT(full.back().x(), kW);

    // 35, 10 and -15 on the SNM scale: the top edge, the middle grid line, the bottom edge.
    const auto levels = CalcPoints({0, 1, 2}, trend::SnmLevels({35, 10, -15}), kW, kH);
    EXPECT_EQ(levels[0].y(), 0);
    EXPECT_EQ(levels[1].y(), trend::SnmGridY(kH)[4]);
    EXPECT_EQ(levels[2].y(), kH);
    // Out of scale: not clamped.
    EXPECT_LT(CalcPoints({0}, trend::SnmLevels({40}), kW, kH)[0].y(), 0);
}

TEST(TrendGeometry, GridAndLevels) {
    EXPECT_EQ(trend::VerticalGridX(kW),
              (std::vector<int>{51, 103, 155, 207, 259, 311, 363, 415, 467}));
    EXPECT_EQ(trend::SnmGridY(kH), (std::vector<int>{207, 184, 161, 138, 115, 92, 69, 46, 23}));
    EXPECT_EQ(trend::EthGridY(kH), (std::vector<int>{207, 161, 115, 69, 23}));
    EXPECT_EQ(trend::EthLevels({1, 0, 2}), (std::vector<float>{45, 35, 55}));
    EXPECT_EQ(trend::LffLevels({0, 1, 2, 3}), (std::vector<float>{25, 15, 5, -5}));
    EXPECT_EQ(trend::SnmLevels({-3, 12}), (std::vector<float>{12, 27}));
    // Each level lies on its grid line.
    const auto eth = trend::CalcPoints({0, 1}, trend::EthLevels({1, 0}), kW, kH);
    EXPECT_EQ(eth[0].y(), trend::EthGridY(kH)[4]);
    EXPECT_EQ(eth[1].y(), trend::EthGridY(kH)[3]);
    const auto lff = trend::CalcPoints({0, 1, 2}, trend::LffLevels({0, 1, 2}), kW, kH);
    EXPECT_EQ(lff[0].y(), trend::EthGridY(kH)[2]);
    EXPECT_EQ(lff[1].y(), trend::EthGridY(kH)[1]);
    EXPECT_EQ(lff[2].y(), trend::EthGridY(kH)[0]);
}

TEST(TrendGeometry, SampleRateItems) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"1 sec", 1},  {"5 sec", 5},   {"10 sec", 10}, {"30 sec", 30},
        {"1 min", 60}, {"5 min", 300}, {"sec", 0}};
    for (const auto& [item, divisor] : cases)
        EXPECT_EQ(trend::SampleRateDivisor(item), divisor) << item;
}

namespace {

class TrendPageTest : public ::testing::Test {
  protected:
    CFakeHost linkHost;
    CCom com{linkHost};
    CFakePageHost host;
    CTabSNMGraph snm{com, host};
    CTabEthGraph eth{com, host};
    QTemporaryDir dir;

    void SetUp() override {
        snm.EnsureInitialised();
        eth.EnsureInitialised();
    }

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
    EXPECT_EQ(snm.SampleRate()->currentText(), "1 sec");
}

TEST_F(TrendPageTest, SnmTracePixels) {
    com.unitStatus.dslNoiseMargin = "10.0";
    snm.UpdateGraph(); // empty history: the grid only
    const QImage& image = snm.Plot()->Buffer();
    EXPECT_EQ(CountColour(image, CTrendPage::kTrace), 0);
    EXPECT_EQ(snm.MarginField()->text(), "10.0");
    EXPECT_EQ(image.pixel(0, 100), CTrendPage::kBlack);
    EXPECT_EQ(image.pixel(51, 100), CTrendPage::kGrid); // dotted vertical line, even offset
    EXPECT_EQ(image.pixel(51, 101), CTrendPage::kWhite);
    EXPECT_EQ(image.pixel(100, 115), CTrendPage::kGrid);

    com.snmHistory = {10, 10, 10, 10, 10};
    snm.UpdateGraph();
    const int y = trend::SnmGridY(kH)[4];
    const int rightmost = int(299 / double(300.0f / kW));
    EXPECT_EQ(image.pixel(rightmost - 2, y), CTrendPage::kTrace);
    EXPECT_EQ(image.pixel(rightmost - 20, y), CTrendPage::kWhite); // older than the history
    EXPECT_EQ(CountColour(image, CTrendPage::kTrace, 0, rightmost - 10), 0);

    // A repaint keeps the last drawn plot.
    const QImage before = image.copy();
    snm.Plot()->repaint();
    EXPECT_EQ(snm.Plot()->Buffer(), before);
}

TEST_F(TrendPageTest, EthTracesAndLffNotEnabled) {
    com.ethHistory = {1, 1, 0, 0, 1, 1};
    com.lffHistory = {2, 2, 2, 2, 2, 2};
    com.unitStatus.lffEnabled = "1";
    eth.UpdateGraph();
    const QImage& image = eth.Plot()->Buffer();
    const int right = int(299 / double(300.0f / kW));
    const auto grid = trend::EthGridY(kH);
    EXPECT_EQ(image.pixel(right - 2, grid[4]), CTrendPage::kTrace); // "Up"
    EXPECT_EQ(image.pixel(right - 2, grid[0]), CTrendPage::kTrace); // "Remote"
    const int withLff = CountColour(image, CTrendPage::kTrace);

    com.unitStatus.lffEnabled = "0";
    eth.UpdateGraph();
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

    for (const char* enabled : {"1", "?", "00", ""}) {
        com.unitStatus.lffEnabled = enabled;
        eth.UpdateGraph();
        EXPECT_EQ(textPixels(), 0) << enabled;
    }
}

TEST_F(TrendPageTest, SampleRateChanges) {
    com.snmHistory = {1, 2, 3};
    snm.SampleRate()->setCurrentIndex(0); // the item in force
    EXPECT_EQ(com.snmHistory.size(), 3u);
    snm.SampleRate()->setCurrentIndex(5);
    EXPECT_EQ(com.snmDivisor, 300u);
    EXPECT_TRUE(com.snmHistory.empty());
    snm.SampleRate()->setCurrentIndex(4);
    EXPECT_EQ(com.snmDivisor, 60u);

    com.ethHistory = {1, 1};
    com.lffHistory = {0, 0};
    eth.SampleRate()->setCurrentIndex(1);
    EXPECT_EQ(com.ethDivisor, 5u);
    EXPECT_TRUE(com.ethHistory.empty());
    EXPECT_TRUE(com.lffHistory.empty());
    EXPECT_EQ(com.snmDivisor, 60u);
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
    snm.LogBox()->click();
    EXPECT_FALSE(snm.LogBox()->isChecked());
    EXPECT_FALSE(com.snmLogging);

    // On, the user asked first and answering Replace: the existing file is emptied.
    host.nextLogFile = path;
    snm.LogBox()->click();
    EXPECT_EQ(host.askedAboutLogs, std::vector<QString>{path});
    EXPECT_TRUE(snm.LogBox()->isChecked());
    EXPECT_TRUE(com.snmLogging);
    EXPECT_TRUE(com.snmLogFile.IsOpen());
    EXPECT_EQ(QFile(path).size(), 0);

    // Off: closed.
    snm.LogBox()->click();
    EXPECT_FALSE(com.snmLogging);
    EXPECT_FALSE(com.snmLogFile.IsOpen());
    EXPECT_TRUE(host.messages.empty());

    // A file that cannot be opened: box cleared and the user told, naming it.
    host.nextLogFile = dir.filePath("missing/folder/eth.txt");
    host.askedAboutLogs.clear();
    eth.LogBox()->click();
    EXPECT_TRUE(host.askedAboutLogs.empty()); // nothing there to lose
    EXPECT_FALSE(eth.LogBox()->isChecked());
    EXPECT_FALSE(com.ethLogging);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(host.messages[0].contains("eth.txt"));
}

TEST_F(TrendPageTest, FailedWriteSwitchesTheLogOffOnce) {
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    host.nextLogFile = "/dev/full";
    eth.LogBox()->click();
    ASSERT_TRUE(com.ethLogging);
    eth.OnLogWriteFailed();
    EXPECT_FALSE(com.ethLogging);
    EXPECT_FALSE(eth.LogBox()->isChecked());
    EXPECT_FALSE(com.ethLogFile.IsOpen());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(host.messages[0].contains("/dev/full"));
    eth.OnLogWriteFailed();
    EXPECT_EQ(host.messages.size(), 1u);
}
