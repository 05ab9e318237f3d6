
// At most three commands run at once; the next wait their turn and start in
// the order their alerts came as the running ones end; beyond the waiting
// room a new one is dropped and said.
TEST(AlertCommand, AtMostThreeRunTheRestWaitInOrder) {
    QTemporaryDir dir;
    const QString started = dir.filePath("started");
    const QString release = dir.filePath("release");
    WriteScript(dir.filePath("held.sh"),
                "echo \"$VKR_DETAILS\" >> \"$1\"\n"
                "while [ ! -e \"$2\" ]; do sleep 0.05; done\n");
    record::AlertCommand command({{dir.filePath("held.sh"), started, release}, 60'000, nullptr});
    QStringList failures;
    QObject::connect(&command, &record::AlertCommand::failed,
                     [&](const QString& message) { failures << message; });
    const int total = record::AlertCommand::kMaxRunning + record::AlertCommand::kMaxWaiting;
    for (int i = 0; i <= total; ++i) {
        record::Alert alert;
        alert.details = "alert " + std::to_string(i);
        command.Run(alert, "port", "serial");
    }
    EXPECT_EQ(command.Running(), record::AlertCommand::kMaxRunning);
    EXPECT_EQ(command.Waiting(), record::AlertCommand::kMaxWaiting);
    ASSERT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures[0].contains("not run")) << failures[0].toStdString();
    // The first three start; no fourth while they run.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(started).count('\n') == 3; }));
    EXPECT_EQ(command.Running(), record::AlertCommand::kMaxRunning);

    WriteFile(release, "");
    ASSERT_TRUE(WaitFor([&] { return command.Running() == 0 && command.Waiting() == 0; }));
    const QList<QByteArray> lines = ReadAll(started).trimmed().split('\n');
    ASSERT_EQ(lines.size(), total);
    // Three started together may write in any order; the waiting ones start
    // in turn behind them.
    QList<QByteArray> first = lines.mid(0, 3);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (QList<QByteArray>{"alert 0", "alert 1", "alert 2"}));
    for (int i = 3; i < total; ++i)
        EXPECT_TRUE(lines.indexOf("alert " + QByteArray::number(i)) >= 3) << i;
    EXPECT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
}
