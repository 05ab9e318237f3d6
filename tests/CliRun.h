#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// vkr-cli run as a separate process, as a script runs it. The test target
// defines VKR_CLI_PATH.
struct CliRun {
    int exitCode = -1;
    QByteArray out, err;
};

// A run started with StartCli, once it has finished: runs that each wait on
// their own unit can be started together and finished one by one.
inline CliRun FinishCli(QProcess& process, const QStringList& args) {
    EXPECT_TRUE(process.waitForFinished(30000)) << args.join(' ').toStdString();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

inline void StartCli(QProcess& process, const QStringList& args, const QByteArray& input = {}) {
    process.start(VKR_CLI_PATH, args);
    process.write(input);
    process.closeWriteChannel();
}

// `inChild` runs in the child before vkr-cli starts (limits, signals).
inline CliRun Cli(const QStringList& args, const QByteArray& input = {},
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                  const std::function<void()>& inChild = {}) {
    QProcess process;
    process.setProcessEnvironment(env);
    if (inChild)
        process.setChildProcessModifier(inChild);
    StartCli(process, args, input);
    return FinishCli(process, args);
}

// Standard output's JSON lines, one object each.
inline std::vector<QJsonObject> JsonLines(const QByteArray& out) {
    std::vector<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects.push_back(doc.object());
    }
    return objects;
}
