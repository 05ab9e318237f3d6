// The support report as text: its summary figures, its charts' breaks and
// marks, and that nothing the unit or the file sent becomes markup.
#include "Report.h"
#include "ReportPolicy.h"
#include "SyntheticRecording.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QTimeZone>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace {

constexpr std::int64_t kT0 = 1'781'503'200'000; // 2026-06-15 06:00:00 UTC

int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

record::Tick MakeTick(std::int64_t ms, std::optional<double> snm, std::optional<bool> dsl) {
    record::Tick t;
    t.timeMs = ms;
    t.complete = snm.has_value() || dsl.has_value();
    t.noiseMarginDb = snm;
    t.dataRateKbps = snm ? std::optional<double>(1000 + *snm) : std::nullopt;
    t.dslUp = dsl;
    return t;
}

// Ten seconds: up, down for two, up again; one silent tick; then a pause of a
// minute and three more up.
record::Recording SmallNight() {
    record::Recording r;
    r.path = "/tmp/night.vkrrec";
    r.port = "/dev/ttyUSB0";
    const std::optional<double> snm[] = {8, 9, {}, {}, 7, 6, 5, {}, 4, 3};
    const std::optional<bool> dsl[] = {true, true, false, false, true, true, true, {}, true, true};
    for (int i = 0; i < 10; ++i)
        r.ticks.push_back(MakeTick(kT0 + i * 1000, snm[i], dsl[i]));
    for (int i = 0; i < 3; ++i)
        r.ticks.push_back(MakeTick(kT0 + 70'000 + i * 1000, 10 + i, true));
    r.events = {{kT0 + 2000, "dsl_down", ""},
                {kT0 + 4000, "dsl_up", ""},
                {kT0 + 10'000, "dropped", "no answer"},
                {kT0 + 70'000, "reconnected", ""}};
    return r;
}

} // namespace

TEST(ReportTest, SummaryCountsWhatTheNightHeld) {
    const record::Summary s = record::Summarize(SmallNight());
    ASSERT_TRUE(s.facts.span);
    EXPECT_EQ(s.facts.span->startMs, kT0);
    EXPECT_EQ(s.facts.span->endMs, kT0 + 72'000);
    EXPECT_EQ(s.ticks, 13u);
    EXPECT_EQ(s.completeTicks, 12u);
    // The unit stayed silent 7 to 8 s and was away 10 to 70 s: coverage by
    // time, not by ticks.
    EXPECT_EQ(s.coveredMs, 72'000);
    EXPECT_EQ(s.answeredMs, 11'000);
    EXPECT_EQ(s.outageCauses, (std::map<std::string, int>{{"dropped", 1}, {"no_reply", 1}}));
    EXPECT_EQ(s.longestOutageMs, 60'000);
    // Up from 0 to 2 s, 4 to 7 s, 8 to 10 s and 70 to 72 s.
    EXPECT_EQ(s.dslUpMs, 9000);
    EXPECT_EQ(s.noiseMarginDb.min, 3);
    EXPECT_EQ(s.noiseMarginDb.max, 12);
    EXPECT_EQ(s.noiseMarginDb.median, 7.5); // ten values, 3 to 12
    EXPECT_EQ(s.dataRateKbps.min, 1003);
    EXPECT_EQ(s.dataRateKbps.max, 1012);

    const std::string html = report::RenderHtml(SmallNight(), {});
    // The summary comes first, before the unit and its switches.
    EXPECT_LT(html.find("<h2>Summary</h2>"), html.find("<h2>Unit</h2>"));
    EXPECT_NE(html.find("<th>Unit answered</th><td>00:00:11 (15.3 % of the time covered)"),
              std::string::npos)
        << html;
}

TEST(ReportTest, ChartBreaksAtGapsAndMarksEveryEvent) {
    const record::Recording night = SmallNight();
    const std::string svg = report::ChartSvg(night, history::Channel::NoiseMargin, 900, 240);
    const QString text = QString::fromStdString(svg);
    const QRegularExpression path(R"re(<path class="line" d="([^"]*)")re");
    const QRegularExpressionMatch m = path.match(text);
    ASSERT_TRUE(m.hasMatch()) << svg;
    // Runs: 0-1 s, 4-6 s, 8-9 s, 70-72 s; every one starts a new subpath.
    EXPECT_EQ(m.captured(1).count('M'), 4);
    // Shaded from the facts: DSL down 2 to 4 s; the unit silent 7 to 8 s and
    // away 10 to 70 s.
    EXPECT_EQ(Count(svg, "class=\"shade dsl-down\""), 1);
    EXPECT_EQ(Count(svg, "class=\"shade away\""), 2);
    EXPECT_EQ(Count(svg, "class=\"shade not-recorded\""), 0);
    EXPECT_EQ(Count(svg, "class=\"event\""), 4);
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);

    // Nothing to draw: a frame without a line, no failure.
    const std::string blank =
        report::ChartSvg(record::Recording{}, history::Channel::DataRate, 900, 240);
    EXPECT_EQ(Count(blank, "class=\"line\""), 0);
    EXPECT_NE(blank.find("</svg>"), std::string::npos);
}

TEST(ReportTest, UnitAndFileTextsStayText) {
    record::Recording r = SyntheticRecording(kT0, 600);
    const std::string hostile = R"(<script>alert("x")</script> & 'quoted')";
    SetLatestField(r, "unit", hostile);
    SetLatestField(r, "serialNumber", "\"><img src=x onerror=alert(1)>");
    r.port = "</td><script>bad()</script>";
    r.adapter = "<b>adapter</b>";
    r.path = "/tmp/<i>night</i>.vkrrec";
    r.events.push_back({kT0 + 1000, "<kind>", "<script>evil()</script>"});
    const std::string html = report::RenderHtml(r, {});

    const QString lower = QString::fromStdString(html).toLower();
    EXPECT_FALSE(lower.contains("<script")) << html;
    EXPECT_FALSE(lower.contains("<img"));
    EXPECT_FALSE(lower.contains("<b>adapter"));
    EXPECT_FALSE(lower.contains("<i>night"));
    EXPECT_FALSE(lower.contains("<kind>"));
    EXPECT_NE(html.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;quoted&#39;"),
              std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;evil()&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(report::EscapeHtml(R"(<a href="x">'&'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

// Every text from the unit or the file, in every row it reaches, with each
// character markup treats specially: none may come through as it was.
TEST(ReportTest, EveryTextThatReachesTheReportStaysText) {
    const std::string hostile = "<b>&\"'";
    const std::string escaped = "&lt;b&gt;&amp;&quot;&#39;";
    record::Recording r = SyntheticRecording(kT0, 600);
    std::vector<std::string> names;
    // Shown only as durations or words made from them, never as sent.
    const std::vector<std::string> derived = {"uptime",   "dslLinkUptime", "ethLinkStatus",
                                              "ethSpeed", "ethDuplex",     "lffEnabled",
                                              "lffActive"};
    for (const UnitStatusField& f : kUnitStatusFields) {
        SetLatestField(r, f.name, hostile + f.name);
        if (std::find(derived.begin(), derived.end(), f.name) == derived.end())
            names.push_back(f.name);
    }
    r.path = QString::fromStdString("/tmp/" + hostile + "path.vkrrec");
    r.port = hostile + "port";
    r.adapter = hostile + "adapter";
    r.events.push_back({kT0 + 1000, hostile + "kind", hostile + "details"});
    for (const char* other : {"path.vkrrec", "port", "adapter", "kind", "details"})
        names.push_back(other);

    report::Options withLine;
    withLine.line = report::LineSetup{2, 1, 1500};
    for (const report::Options& options : {report::Options{}, withLine}) {
        SCOPED_TRACE(options.line ? "with the line check" : "without");
        const std::string html = report::RenderHtml(r, options);
        EXPECT_EQ(html.find(hostile), std::string::npos) << html;
        EXPECT_EQ(html.find("<b>"), std::string::npos);
        // Each text is shown, escaped: a field dropped from the report would
        // hide an unescaped row from the checks above.
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_NE(html.find(escaped + name), std::string::npos);
        }
    }
}

TEST(ReportTest, HoldsEverySectionAndTheLineCheckOnlyWhenAsked) {
    const record::Recording r = SyntheticRecording(kT0, 4 * 3600);
    const std::string plain = report::RenderHtml(r, {});
    for (const char* part : {"Content-Security-Policy", "default-src 'none'", "VKR-Tool support",
                             "Unit answered", "FTDI FT232R USB UART", "/dev/ttyUSB0", "123456",
                             "S2-8", "Outages", "DSL resyncs",
                             "Noise margin min / median / max", "<svg", "dsl_down",
                             "Ethernet speed (Mbit/s)</th><td>100", "@media print"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(plain.find(part), std::string::npos);
    }
    EXPECT_EQ(plain.find("Line check"), std::string::npos);
    EXPECT_EQ(Count(plain, "<svg"), 2);
    // Each DIP row says what its position means, not what both would.
    for (const char* row : {"<td>S1-1</td><td>ON</td><td class=\"text\">Turbo speed mode: "
                            "enabled</td>",
                            "<td>S1-3</td><td>OFF</td><td class=\"text\">DSL speed mode: manual "
                            "(S1-2 and S1-3 OFF)</td>",
                            "<td>S1-4</td><td>OFF</td><td class=\"text\">CPE</td>",
                            "<td>S2-1</td><td>ON</td><td class=\"text\">Ethernet "
                            "auto-negotiation enabled</td>",
                            "<td>S2-2</td><td>OFF</td><td class=\"text\">Ethernet speed 10 Mbit/s "
                            "(if auto-neg. disabled)</td>"}) {
        SCOPED_TRACE(row);
        EXPECT_NE(plain.find(row), std::string::npos);
    }
    EXPECT_EQ(plain.find("OFF: CPE"), std::string::npos);
    EXPECT_EQ(plain.find("Enable/Disable"), std::string::npos);
    EXPECT_EQ(plain.find("Manual/Auto"), std::string::npos);

    report::Options withLine;
    withLine.line = report::LineSetup{2, 1, 1500};
    const std::string checked = report::RenderHtml(r, withLine);
    EXPECT_NE(checked.find("<h2>Line check</h2>"), std::string::npos);
    EXPECT_NE(checked.find("Light noise"), std::string::npos);
    EXPECT_NE(checked.find("Measured (kbit/s)</th><td>5696"), std::string::npos);

    // Read top-down: what happened, whether the line is to blame, how it
    // went, then the unit and the full list of events last.
    std::vector<std::string> headings;
    for (std::size_t at = checked.find("<h2>"); at != std::string::npos;
         at = checked.find("<h2>", at + 1))
        headings.push_back(checked.substr(at + 4, checked.find("</h2>", at) - at - 4));
    const std::vector<std::string> order = {"Summary", "Line check",   "Charts",       "Recording",
                                            "Unit",    "DIP switches", "Latest state", "Events"};
    EXPECT_EQ(headings, order);
}

// The summary opens with a sentence per fact, the events with the drops, the
// close ones on one line; the drops' count is in the table too.
TEST(ReportTest, TheSummaryOpensWithVerdictsAndTheEventsWithTheDrops) {
    report::Options options;
    options.zone = QTimeZone::utc();
    const std::string html = report::RenderHtml(SmallNight(), options);
    const std::size_t verdicts = html.find("<ul class=\"verdicts\">");
    EXPECT_LT(html.find("<h2>Summary</h2>"), verdicts);
    EXPECT_LT(verdicts, html.find("<table class=\"summary\">"));
    for (const char* part :
         {"<li>The unit did not answer twice, 1 min 1 s in all (longest 1 min; link dropped once, "
          "no reply once).</li>",
          "<li>DSL went down once, for 2 s; it was up 12.5 % of the time.</li>",
          "<tr data-key=\"dslDown\"><th>DSL link down</th><td>once, 00:00:02 in all, longest "
          "00:00:02</td>"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(html.find(part), std::string::npos) << html;
    }
    const std::string drops = "<ul class=\"drops\">\n<li>DSL down 06:00:02 for 2 s</li>\n<li>2 "
                              "times the unit did not answer between 06:00:07 and 06:01:10, "
                              "longest 1 min</li>\n</ul>";
    const std::size_t at = html.find(drops);
    ASSERT_NE(at, std::string::npos) << html;
    EXPECT_LT(html.find("<h2>Events</h2>"), at);
    EXPECT_LT(at, html.find("<table class=\"events\">"));
}

// When the DIP switches fix the rate, the measured rate tells of the switches:
// the line check reads no length back from it and says what the line could
// carry instead; with the speed on auto the length row stays.
TEST(ReportTest, ALineCheckWithTheRateSetByTheSwitchesReadsNoLengthFromIt) {
    record::Recording r = SyntheticRecording(kT0, 600);
    report::Options options;
    // Cable 0 in no noise carries about 9386 kbit/s over 1500 m.
    options.line = report::LineSetup{0, 0, 1500};
    const std::string lengthRow = "Length the calculator gives for the measured rate (m)";
    struct Case {
        const char* name;
        const char* dip;
        bool switchesSetIt;
    };
    const Case cases[] = {
        {"fixed at 5760", "00011000 11000001", true},
        {"auto speed", "01000000 11111111", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLatestField(r, "dipSettings", c.dip);
        SetLatestField(r, "dslDataRate", "5760");
        const std::string html = report::RenderHtml(r, options);
        const std::size_t from = html.find("<h2>Line check</h2>");
        ASSERT_NE(from, std::string::npos);
        const std::string section = html.substr(from, html.find("</table>", from) - from);
        EXPECT_EQ(section.find(lengthRow) == std::string::npos, c.switchesSetIt) << section;
        EXPECT_EQ(section.find("Measured / calculator") == std::string::npos, c.switchesSetIt)
            << section;
        if (c.switchesSetIt) {
            for (const char* part :
                 {"Rate set by the DIP switches (kbit/s)</th><td>5760",
                  "The line could carry, by the calculator (kbit/s)</th><td>9386",
                  "The rate is set by the DIP switches", "The line could carry about 9386"}) {
                SCOPED_TRACE(part);
                EXPECT_NE(section.find(part), std::string::npos) << section;
            }
        }
    }
}

// Across a change to or from summer time the axis labels its days at the
// zone's midnights, where an event at that midnight is drawn, and the tables
// give the offset in force at each time.
TEST(ReportTest, TimesFollowTheZoneAcrossSummerTimeChanges) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const auto utc = [](int month, int day, int hour) {
        return QDateTime(QDate(2026, month, day), QTime(hour, 0), QTimeZone::utc())
            .toMSecsSinceEpoch();
    };
    struct Row {
        const char* name;
        std::int64_t from, to;
        std::int64_t midnight; // a local midnight after the change, in UTC
        const char* label;
        const char* time; // that midnight as the event table prints it
    };
    const Row rows[] = {
        {"spring", utc(3, 27, 23), utc(3, 31, 10), utc(3, 29, 22), "Mon 30 Mar",
         "2026-03-30 00:00:00 UTC+02:00"},
        {"autumn", utc(10, 23, 22), utc(10, 27, 10), utc(10, 25, 23), "Mon 26 Oct",
         "2026-10-26 00:00:00 UTC+01:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        record::Recording r;
        for (std::int64_t t = row.from; t <= row.to; t += 600'000)
            r.ticks.push_back(MakeTick(t, 8, true));
        r.events = {{row.midnight, "dsl_up", ""}};
        report::Options options;
        options.zone = berlin;
        const std::string html = report::RenderHtml(r, options);
        const QString text = QString::fromStdString(html);
        const QRegularExpressionMatch label =
            QRegularExpression(QString(R"re(<text x="([0-9.]+)"[^>]*>%1</text>)re").arg(row.label))
                .match(text);
        const QRegularExpressionMatch mark =
            QRegularExpression(R"re(<path class="event" d="M[0-9.]+ [0-9.]+L[0-9.]+ [0-9.]+L([0-9.]+) )re")
                .match(text);
        ASSERT_TRUE(label.hasMatch()) << html;
        ASSERT_TRUE(mark.hasMatch());
        EXPECT_EQ(label.captured(1).toStdString(), mark.captured(1).toStdString());
        EXPECT_NE(html.find(row.time), std::string::npos);
    }
}

// The report as a browser would read it, without a browser: its policy sits
// where a browser enforces it, lets nothing run or load, and allows what the
// page itself needs; nothing the unit or the file sent changes that. Faults
// planted into a sound page show the reading tells them apart.
TEST(ReportTest, ABrowserWouldHoldThePageToItsPolicy) {
    const auto said = [](const std::vector<std::string>& problems) {
        std::string text;
        for (const std::string& p : problems)
            text += "\n  " + p;
        return text;
    };
    record::Recording r = SyntheticRecording(kT0, 600);
    SetLatestField(r, "unit", R"(<script>alert(1)</script><meta http-equiv="refresh">)");
    SetLatestField(r, "serialNumber", "\" onmouseover=\"alert(1)\" href=\"javascript:x\"");
    r.events.push_back({kT0 + 1000, "<img src=x onerror=alert(1)>", "</style><style>"});
    report::Options withLine;
    withLine.line = report::LineSetup{2, 1, 1500};
    for (const report::Options& options : {report::Options{}, withLine}) {
        SCOPED_TRACE(options.line ? "with the line check" : "without");
        const std::string html = report::RenderHtml(r, options);
        EXPECT_EQ(said(report_policy::Problems(html)), "") << html.substr(0, 1500);
    }

    const std::string page = report::RenderHtml(r, {});
    const std::size_t at = page.find("<meta http-equiv=\"Content-Security-Policy\"");
    ASSERT_NE(at, std::string::npos);
    const std::string policy = page.substr(at, page.find('>', at) + 1 - at);
    // `from` replaced by `to` once; the edit must find its place.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t where = text.find(from);
        return where == std::string::npos ? std::string() : text.replace(where, from.size(), to);
    };
    const auto moved = [&](const std::string& after) {
        return replaced(replaced(page, policy, ""), after, after + policy);
    };
    struct Plant {
        const char* name;
        std::string html;
        bool sound;
    };
    const Plant plants[] = {
        {"the policy dropped", replaced(page, policy, ""), false},
        {"the policy after the style sheet", moved("</style>\n"), false},
        {"the policy in the body", moved("<body>\n"), false},
        {"scripts allowed inline",
         replaced(page, "script-src 'none'", "script-src 'unsafe-inline'"), false},
        {"'none' beside a source",
         replaced(page, "default-src 'none'", "default-src 'none' https:"), false},
        {"a laxer script-src first",
         replaced(page, "default-src 'none'; ", "default-src 'none'; script-src *; "), false},
        {"no inline styles for the page's style sheet",
         replaced(page, "style-src 'unsafe-inline'; ", ""), false},
        {"forms may post anywhere", replaced(page, "form-action 'none'; ", ""), false},
        {"a script", replaced(page, "<h1>", "<script>x()</script><h1>"), false},
        {"an event handler", replaced(page, "<body>", "<body onload=\"x()\">"), false},
        {"a script URL in an SVG animation",
         replaced(page, "</svg>", "<set attributeName=\"href\" to=\"jav&#x61;script:x()\"/></svg>"),
         false},
        {"an image fetched by the chart",
         replaced(page, "</svg>", "<image href=\"https://example.invalid/x.png\"/></svg>"), false},
        {"a style that fetches",
         replaced(page, "<h1>", "<h1 style=\"background:url(//example.invalid/x)\">"), false},
        // default-src covers images: leaving img-src out changes nothing.
        {"img-src left to default-src", replaced(page, "img-src 'none'; ", ""), true},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        ASSERT_FALSE(plant.html.empty()) << "the edit found no place in the page";
        const std::vector<std::string> problems = report_policy::Problems(plant.html);
        EXPECT_EQ(problems.empty(), plant.sound) << said(problems);
    }
}
