/*
 * Declares gtest's PrintTo hook for QString inside Qt's namespace, where lookup finds it.
 */
#pragma once

#include <QString>
#include <ostream>

QT_BEGIN_NAMESPACE
void PrintTo(const QString& s, std::ostream* os);
QT_END_NAMESPACE
