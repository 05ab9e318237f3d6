
// A window of the recording: the command cuts the facts where the report's
// summary function does; a window that is backwards or holds nothing is
// refused with the reason.
TEST(SummaryCommand, AWindowAndWhatItRefuses) {
    QTemporaryDir dir;
    const QString path = dir.filePath("night.vkr");
    PulledAndSwapped(path);
    const auto recording = record::LoadRecording(path, nullptr);
    ASSERT_TRUE(recording);
    // From the middle of the first outage to the middle of the second.
    std::vector<record::Outage> outages = record::Summarize(*recording).facts.outages;
    ASSERT_EQ(outages.size(), 3u);
    const std::int64_t from = (outages[0].startMs + outages[0].endMs) / 2;
    const std::int64_t to = (outages[2].startMs + outages[2].endMs) / 2;
    const auto iso = [](std::int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
    };
    const CliRun run = Cli({"summary", path, "--json", "--from", iso(from), "--to", iso(to)});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject j = JsonLines(run.out).at(0);
    const record::Summary s = record::Summarize(*recording, from, to);
    EXPECT_EQ(j["fromMs"].toInteger(), from);
    EXPECT_EQ(j["toMs"].toInteger(), to);
    EXPECT_EQ(j["coveredMs"].toInteger(), to - from);
    EXPECT_EQ(j["answeredMs"].toInteger(), s.answeredMs);
    EXPECT_EQ(j["outages"]["count"].toInteger(), 3);
    EXPECT_EQ(j["outages"]["list"][0]["fromMs"].toInteger(), from);
    EXPECT_EQ(j["outages"]["list"][2]["toMs"].toInteger(), to);
    EXPECT_EQ(j["outages"]["totalMs"].toInteger(), s.outageMs);

    const CliRun text = Cli({"summary", path});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.contains("\nUnit answered: ")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("\nUnit SIM-000002: ")) << text.out.toStdString();

    const CliRun backwards = Cli({"summary", path, "--from", iso(to), "--to", iso(from)});
    EXPECT_EQ(backwards.exitCode, 2);
    EXPECT_TRUE(backwards.err.contains("--from must come before --to"));
    const CliRun before = Cli({"summary", path, "--to", "2000-01-01T00:00Z"});
    EXPECT_EQ(before.exitCode, 1);
    EXPECT_TRUE(before.err.contains("nothing was recorded")) << before.err.toStdString();
}
