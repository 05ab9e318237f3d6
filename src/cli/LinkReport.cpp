#include "LinkReport.h"

#include "CCom.h"
#include "CliCommon.h"

int ReportConnectFailure(const ConnectResult& result) {
    if (result.outcome == ConnectResult::NoUnit) {
        cli::Error("No VKR unit found!");
        return cli::kExitNoUnit;
    }
    cli::Error("Unable to open COM-port...");
    // Every line of the reason carries the program's name too.
    for (const QString& line :
         QString::fromStdString(result.reason).split('\n', Qt::SkipEmptyParts))
        cli::Error(line);
    return cli::kExitOpenFailed;
}

void ReportReconnects(CCom& com, const QString& where) {
    QObject::connect(&com, &CCom::waitingChanged, &com, [&com, where](bool waiting) {
        if (waiting)
            cli::Error("the link dropped; waiting for the unit on " + where);
        else if (!com.Online())
            cli::Error("stopped waiting for the unit on " + where);
    });
    QObject::connect(&com, &CCom::connectFinished, &com, [where](const ConnectResult& result) {
        if (result.outcome == ConnectResult::Identified)
            cli::Error("the unit answers again on " + where);
    });
    QObject::connect(&com, &CCom::unitChanged, &com,
                     [](const QString& former, const QString& serial) {
                         cli::Error("a different unit answers now: serial number " + serial +
                                    " (was " + former + ")");
                     });
}
