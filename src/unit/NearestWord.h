#pragma once

#include <QString>
#include <QStringList>

// The known name nearest to an unknown one, for "did you mean": an option
// of the command line or a key of a settings file. "" when none is close.
QString NearestWord(const QString& unknown, const QStringList& known);
