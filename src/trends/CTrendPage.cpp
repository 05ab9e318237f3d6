/*
 * Builds the two trend pages: a shared base lays out the plot, the sample-rate box and the "Log to
 * file" box, and each subclass draws its own scale and traces. The base listens to the session
 * (`CCom`): every poll redraws the shown page, and log failures are routed to the page whose
 * channel failed. OnInitDialog must run before any drawing, because it sizes the image buffer and
 * sets graphW and graphH, which stay 0 until then. Each update redraws the grid over the whole
 * image and then draws the traces again from the histories the session keeps, so nothing of the
 * previous frame survives.
 */
#include "CTrendPage.h"

#include "CCom.h"
#include "Controls.h"
#include "DialogUnits.h"
#include "LogFile.h"
#include "LogTarget.h"
#include "PageHost.h"
#include "PixelDraw.h"
#include "TrendGeometry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include <utility>

namespace {

// The texts are parsed by trend::SampleRateDivisor: "30 sec" sets divisor 30 and "5 min" sets 300.
const char* const kSampleRates[] = {"1 sec", "5 sec", "10 sec", "30 sec", "1 min", "5 min"};

} // namespace

CTrendPage::CTrendPage(const QString& caption, const char* group, CCom& com, CPageHost& host,
                       LogChannel logChannel, QWidget* parent)
    : CPropertyPage(caption, parent), com(com), host(host), channel(logChannel) {
    MakeGroup(this, group, du::Rect(7, 7, 386, 180));
    plot = new CPlotBuffer(this);
    plot->setGeometry(du::Rect(39, 20, 346, 142));
    plot->setAccessibleName(caption + " plot");

    MakeLabel(this, "Sample rate", du::Rect(93, 169, 38, 8));
    sampleRate = new QComboBox(this);
    sampleRate->setGeometry(du::Rect(148, 166, 48, 13));
    sampleRate->setAccessibleName("Sample rate");
    for (const char* item : kSampleRates)
        sampleRate->addItem(item);
    logBox = new QCheckBox("Log to file", this);
    logBox->setGeometry(du::Rect(209, 169, 47, 10));
    // Widens the box to its size hint so the text is not clipped; it never shrinks below the given
    // width.
    logBox->resize(std::max(logBox->width(), logBox->sizeHint().width()), logBox->height());
    logBox->setAccessibleName("Log to file");

    connect(sampleRate, &QComboBox::currentIndexChanged, this, &CTrendPage::OnSampleRateChanged);
    // Clicks only: the page's own changes of the box are no user choice.
    connect(logBox, &QCheckBox::clicked, this, &CTrendPage::OnLogClicked);
    // Polls that arrive while the page is hidden draw nothing; the next poll while it is shown
    // redraws everything from the session's history.
    connect(&com, &CCom::polled, this, [this](const UnitStatus& s) {
        if (IsShown())
            UpdateGraph(s);
    });
    // Both pages get every logFailed signal; the channel check hands each failure only to the page
    // that owns that log.
    connect(&com, &CCom::logFailed, this,
            [this](LogChannel failed, const QString& path, const QString&) {
                if (failed == channel)
                    OnLogWriteFailed(path);
            });
}

TrendChannel& CTrendPage::Channel() {
    // Snm selects the session's noise-margin channel; any other channel value selects the Ethernet
    // one.
    return channel == LogChannel::Snm ? com.Snm() : com.Eth();
}

bool CTrendPage::OnInitDialog() {
    graphW = plot->width();
    graphH = plot->height();
    // The buffer takes the plot widget's current size, and all later drawing uses graphW and
    // graphH from here.
    plot->Buffer() = QImage(graphW, graphH, QImage::Format_RGB32);
    {
        // Blocks currentIndexChanged while index 0 is set, so initialising the box does not call
        // OnSampleRateChanged or touch the channel's divisor.
        const QSignalBlocker quiet(sampleRate);
        sampleRate->setCurrentIndex(0);
    }
    DrawGrid();
    return true;
}

void CTrendPage::OnSampleRateChanged() {
    // For example, "1 min" gives 1 * 60 = 60 and "10 sec" gives 10; text with no leading number
    // gives 0.
    const std::uint32_t v = trend::SampleRateDivisor(sampleRate->currentText().toStdString());
    Channel().SetDivisor(v);
}

void CTrendPage::OnLogClicked() {
    // Unticking the box only stops the channel's log; no file is chosen.
    if (!logBox->isChecked()) {
        com.StopLog(channel);
        return;
    }
    const QString path = host.ChooseLogFile(this);
    // Without a path there is nothing to log to, so the box is unticked again.
    if (path.isEmpty()) {
        com.StopLog(channel);
        logBox->setChecked(false);
        return;
    }
    // Samples already in the file are the user's: emptying them is their call.
    LogTarget target = OpenLogTarget(path, LogOpenMode::New);
    // Only a file that already holds data leads to the question; a new or empty file is used as
    // opened.
    if (target.Refusal() == LogRefusal::NotEmpty) {
        // Replace is the default, so the Replace answer only needs to break out.
        LogOpenMode mode = LogOpenMode::Replace;
        switch (host.AskAboutExistingLog(this, path)) {
        case ExistingLogAnswer::Replace:
            break;
        case ExistingLogAnswer::Append:
            mode = LogOpenMode::Append;
            break;
        case ExistingLogAnswer::Cancel:
            com.StopLog(channel);
            logBox->setChecked(false);
            return;
        }
        // The reopened target replaces the first one, and its refusal is the one checked below.
        target = OpenLogTarget(path, mode);
    }
    // Read before the move, because StartLog takes ownership of the target.
    const bool notRegular = target.Refusal() == LogRefusal::NotRegular;
    if (com.StartLog(channel, std::move(target)))
        return;
    // Left ticked, the box would claim a log that is not being written.
    logBox->setChecked(false);
    // The reason comes from com.LogError, and the extra sentence is added only when the refusal
    // was NotRegular.
    host.ShowMessage(QStringLiteral("The log file %1 %2.%3")
                         .arg(QDir::toNativeSeparators(path), com.LogError(channel),
                              notRegular ? QStringLiteral(" A log is written only to a regular "
                                                          "file.")
                                         : QString()),
                     false);
}

void CTrendPage::OnLogWriteFailed(const QString& path) {
    logBox->setChecked(false);
    host.ShowMessage(QStringLiteral("Writing to the log file %1 failed. Logging is switched off.")
                         .arg(QDir::toNativeSeparators(path)),
                     false);
}

void CTrendPage::DrawFrameAndVerticals() {
    QImage& image = plot->Buffer();
    // The order matters: fill, then frame, then dotted verticals, each drawn over the last, which
    // erases any old trace.
    pixel::Fill(image, 0, 0, graphW, graphH, kWhite);
    pixel::Frame(image, 0, 0, graphW, graphH, kBlack);
    for (int x : trend::VerticalGridX(graphW))
        pixel::DottedLine(image, {x, 0}, {x, graphH}, kGrid);
}

void CTrendPage::DrawHorizontals(const std::vector<int>& ys) {
    for (int y : ys)
        pixel::DottedLine(plot->Buffer(), {0, y}, {graphW, y}, kGrid);
    // Horizontals are the last grid step, so the repaint is scheduled here.
    plot->update();
}

void CTrendPage::DrawTrace(const std::vector<QPoint>& points,
                           const std::vector<std::size_t>& breaks) {
    if (points.size() < 2) // a single point draws no visible line
        return;
    QPainter p(&plot->Buffer());
    // Without antialiasing the 2-pixel trace keeps hard edges, like the pixel-drawn grid.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(kTrace), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    // No line across a gap where the link was down.
    for (const std::vector<QPoint>& run : trend::SplitAtBreaks(points, breaks))
        if (run.size() >= 2)
            p.drawPolyline(run.data(), static_cast<int>(run.size()));
    // The painter is ended before the repaint is requested, so the widget shows the finished
    // image.
    p.end();
    plot->update();
}

// The SNM page.

CTabSNMGraph::CTabSNMGraph(CCom& com, CPageHost& host, QWidget* parent)
    : CTrendPage("SNM Graph", "Signal to noise margin", com, host, LogChannel::Snm, parent) {
    // Eleven labels from 35 down to -15 in steps of 5, 14 dialog units apart; they match
    // SnmLevels, which shifts -15 ... 35 onto 0 ... 50.
    const char* const scale[] = {"35", "30", "25", "20", "15", "10", "5", "0", "-5", "-10", "-15"};
    for (int i = 0; i < 11; ++i)
        MakeLabel(this, scale[i], du::Rect(20, 17 + 14 * i, 14, 8),
                  (i == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignTop);
    MakeLabel(this, "SNM", du::Rect(40, 169, 17, 8));
    marginField = new QLineEdit(this);
    marginField->setGeometry(du::Rect(61, 167, 22, 14));
    marginField->setReadOnly(true);
    marginField->setAccessibleName("SNM");
}

void CTabSNMGraph::UpdateGraph(const UnitStatus& s) {
    // The margin text from the reply is shown as it came, even when it is not a number.
    marginField->setText(QString::fromLatin1(s.dslNoiseMargin));
    const auto& history = com.Snm().History();
    const auto points = trend::CalcPoints(trend::Indexes(history.size()), trend::SnmLevels(history),
                                          GraphWidth(), GraphHeight());
    DrawGrid();
    DrawTrace(points, com.Snm().Breaks());
}

void CTabSNMGraph::DrawGrid() {
    DrawFrameAndVerticals();
    DrawHorizontals(trend::SnmGridY(GraphHeight()));
}

// The Ethernet and LFF page.

CTabEthGraph::CTabEthGraph(CCom& com, CPageHost& host, QWidget* parent)
    : CTrendPage("Ethernet && LFF Graph", "Ethernet status && LFF state", com, host,
                 LogChannel::Eth, parent) {
    MakeLabel(this, "Up", du::Rect(20, 30, 10, 8));
    MakeLabel(this, "Down", du::Rect(15, 58, 20, 8));
    MakeLabel(this, "Ok", du::Rect(20, 86, 10, 8));
    MakeLabel(this, "Local", du::Rect(16, 114, 18, 8));
    MakeLabel(this, "Remote", du::Rect(12, 142, 26, 8));
}

void CTabEthGraph::UpdateGraph(const UnitStatus& s) {
    DrawGrid();
    // Here History(0) holds the Ethernet samples and History(1) holds the LFF samples; both are
    // drawn against the same breaks.
    const auto& eth = com.Eth().History(0);
    DrawTrace(trend::CalcPoints(trend::Indexes(eth.size()), trend::EthLevels(eth), GraphWidth(),
                                GraphHeight()),
              com.Eth().Breaks());
    // Only the exact text "0" counts as disabled; any other text, empty included, draws the LFF
    // trace.
    if (s.lffEnabled != "0") {
        const auto& lff = com.Eth().History(1);
        DrawTrace(trend::CalcPoints(trend::Indexes(lff.size()), trend::LffLevels(lff), GraphWidth(),
                                    GraphHeight()),
                  com.Eth().Breaks());
        return;
    }
    // Instead of an LFF trace, a note is drawn on the plot; it has an opaque white background, so
    // grid lines behind it are hidden.
    QPainter p(&Plot()->Buffer());
    p.setFont(font());
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::white);
    p.setPen(Qt::black);
    // drawText takes the baseline, so adding the ascent puts the top of the text at y 153.
    p.drawText(400, 153 + QFontMetrics(p.font()).ascent(), kLffOff);
    p.end();
    Plot()->update();
}

void CTabEthGraph::DrawGrid() {
    DrawFrameAndVerticals();
    DrawHorizontals(trend::EthGridY(GraphHeight()));
}
