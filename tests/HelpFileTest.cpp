// Where the window looks for its help document: the build tree keeps it beside
// the executable, a package puts it in share/vkr-tool/ next to bin/.
#include "HelpWindow.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr char kName[] = "vkr-tool-helpfile-test.html";

void Touch(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

TEST(HelpFile, BesideTheExecutableThenTheInstalledDataFolder) {
    struct Case {
        const char* name;
        bool beside, installed;
        const char* expected; // relative to the root
    };
    const Case cases[] = {
        {"build tree", true, false, "bin/"},
        {"installed", false, true, "share/vkr-tool/"},
        {"both: the build tree wins", true, true, "bin/"},
        // A missing document still yields a path, so the window can say which.
        {"neither", false, false, "bin/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString bin = root.filePath("bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        if (c.beside)
            Touch(root.filePath(QString("bin/") + kName));
        if (c.installed)
            Touch(root.filePath(QString("share/vkr-tool/") + kName));
        EXPECT_EQ(FindHelpFile(bin, kName), root.filePath(QString(c.expected) + kName));
    }
}
