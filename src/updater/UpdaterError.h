#pragma once

#include "core/util/Error.h"

namespace tavik::updater {

// A failure of the installer or the swap program; the description is what follows
// "update failed: " in the installer's log.
class UpdaterError : public Error {
public:
    // "<tool> exited with status <n>".
    static UpdaterError toolFailed(const QString &tool, int status);
    // "<what> <path>: <the system's text for errno>".
    static UpdaterError system(const QString &what, const QString &path, int error);
    // A refusal with its own text.
    static UpdaterError refused(const QString &text);

private:
    explicit UpdaterError(QString description) : Error(std::move(description)) {}
};

} // namespace tavik::updater
