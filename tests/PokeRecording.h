#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Runs statements on a recording behind the writer's back, as a file made or
// changed by hand would be.
inline bool Poke(const QString& path, const QStringList& statements) {
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "poke");
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        for (const QString& s : statements) {
            if (!ok)
                break;
            ok = q.exec(s);
            EXPECT_TRUE(ok) << s.toStdString() << ": " << q.lastError().text().toStdString();
        }
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase("poke");
    return ok;
}
