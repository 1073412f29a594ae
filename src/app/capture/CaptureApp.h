#pragma once

#include "core/session/CaptureApplicationClassifier.h"

#include <QString>

namespace tavik {

// One application whose audio can be captured: a sound-server client with playback streams.
// `bundleID` is the application's own identifier (application.id), else its binary's name.
struct CaptureApp {
    qint32 id = 0; // process id
    QString name;
    QString bundleID;
    CaptureApplicationCategory category = CaptureApplicationCategory::other;

    bool operator==(const CaptureApp &) const = default;
};

} // namespace tavik
