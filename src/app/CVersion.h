#pragma once

#include <QString>

// The version line: maker and product, article number, version, build moment.
class CVersion {
  public:
    CVersion();
    virtual ~CVersion() = default;

    static QString Format(const char* buildDate, const char* buildTime);

    QString versionText;
};
