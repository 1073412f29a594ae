#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavik {

// One of the meeting's speaker labels the label editor offers for its segment, read by the views
// as the value type `speakerLabelChoice`.
struct SpeakerLabelChoice {
    Q_GADGET
    QML_VALUE_TYPE(speakerLabelChoice)
    Q_PROPERTY(QString label MEMBER label)

public:
    QString label;

    bool operator==(const SpeakerLabelChoice &) const = default;
};

// A remembered person as the voice memory's picker lists them, read by the views as the value
// type `speakerPersonChoice`. The picker's "新人物" is the empty id.
struct SpeakerPersonChoice {
    Q_GADGET
    QML_VALUE_TYPE(speakerPersonChoice)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)

public:
    QString id;
    QString name;

    bool operator==(const SpeakerPersonChoice &) const = default;
};

} // namespace tavik
