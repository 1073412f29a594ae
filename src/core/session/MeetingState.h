#pragma once

#include "core/session/MeetingPhase.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace tavik {

// The meeting's phase, its identifier and whether the application shuts down. The view-model owns
// the one value and is its only writer; the parts it builds are handed it read-only, so that they
// read these fields where the model keeps them, and those whose state follows them subscribe to
// its writes. Main thread.
class MeetingState {
public:
    MeetingState() = default;
    // A copy takes the values only: nobody reads it yet.
    MeetingState(const MeetingState &other)
        : m_phase(other.m_phase), m_meetingID(other.m_meetingID), m_isShuttingDown(other.m_isShuttingDown)
    {
    }
    // The other's values as one write: this value's subscribers stay and are told.
    MeetingState &operator=(const MeetingState &other)
    {
        m_phase = other.m_phase;
        m_meetingID = other.m_meetingID;
        m_isShuttingDown = other.m_isShuttingDown;
        notify();
        return *this;
    }

    MeetingPhase phase() const { return m_phase; }
    // What log lines print after "phase=".
    QString phaseRawValue() const { return MeetingPhases::rawValue(m_phase); }
    // Empty while no meeting exists.
    const QString &meetingID() const { return m_meetingID; }
    bool isShuttingDown() const { return m_isShuttingDown; }

    // Each write tells the subscribers, also of an equal value.
    void setPhase(MeetingPhase phase)
    {
        m_phase = phase;
        notify();
    }
    void setMeetingID(QString meetingID)
    {
        m_meetingID = std::move(meetingID);
        notify();
    }
    void setShuttingDown(bool shuttingDown)
    {
        m_isShuttingDown = shuttingDown;
        notify();
    }

    // `changed` runs after every write for as long as `context` lives. A reader subscribes through
    // its read-only reference: hearing of a write changes nothing of the value.
    void subscribe(QObject *context, std::function<void()> changed) const
    {
        m_readers.push_back(Reader{context, std::move(changed)});
    }

private:
    struct Reader {
        QPointer<QObject> context;
        std::function<void()> changed;
    };

    void notify()
    {
        std::erase_if(m_readers, [](const Reader &reader) { return reader.context.isNull(); });
        // A reader may subscribe another while it is told: those of this write are told.
        const std::vector<Reader> readers = m_readers;
        for (const Reader &reader : readers) {
            if (reader.context)
                reader.changed();
        }
    }

    MeetingPhase m_phase = MeetingPhase::setup;
    QString m_meetingID;
    bool m_isShuttingDown = false;
    mutable std::vector<Reader> m_readers;
};

} // namespace tavik
