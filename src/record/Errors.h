#pragma once

#include <QString>

namespace record {

// How the recording layer says it failed: the function returns false (or an
// empty optional) and, where the caller gave a place for it, the reason. A
// caller that does not want the reason passes null.
inline void SetError(QString* error, const QString& reason) {
    if (error)
        *error = reason;
}

} // namespace record
