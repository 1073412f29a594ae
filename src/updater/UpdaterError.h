#pragma once

#include "core/util/Error.h"

namespace tavik::updater {

// A failure of the installer or the swap program; the description is what follows
// "update failed: " in the installer's log.
class UpdaterError : public Error {
public:
    // "<tool> exited with status <n>", then ": " and what the tool said of it, where it said something.
    static UpdaterError toolFailed(const QString &tool, int status, const QString &said = {});
    // "<what> <path>: <the system's text for errno>".
    static UpdaterError system(const QString &what, const QString &path, int error);
    // A refusal with its own text.
    static UpdaterError refused(const QString &text);

private:
    explicit UpdaterError(QString description) : Error(std::move(description)) {}
};

} // namespace tavik::updater
