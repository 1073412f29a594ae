#pragma once

#include "core/session/CaptureApplicationClassifier.h"

#include <QObject>
#include <QString>

namespace tavik {

// One application whose audio can be captured: a sound-server client with playback streams.
// `bundleID` is the application's own identifier (application.id), else its binary's name. The
// views read it as the value type `captureApp` (registered with the start screen's lists), the
// category as its raw word.
struct CaptureApp {
    Q_GADGET
    Q_PROPERTY(qint32 id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString bundleID MEMBER bundleID)
    Q_PROPERTY(QString category READ categoryName)

public:
    qint32 id = 0; // process id
    QString name;
    QString bundleID;
    CaptureApplicationCategory category = CaptureApplicationCategory::other;

    QString categoryName() const { return CaptureApplicationCategories::rawValue(category); }

    bool operator==(const CaptureApp &) const = default;
};

} // namespace tavik
