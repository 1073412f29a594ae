#pragma once

#include <QAnimationDriver>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tavik {

// Advances Qt Quick's animations on a timer of its own, with the real time elapsed, so that an
// animation keeps its duration, curve and end at any pace; only its number of steps changes. The
// usual pace is about 60 steps a second; while a live window shows, at most 25, each a frame
// that software rendering pays for in full, for the hour a meeting lasts. Main thread only.
class AnimationPace : public QAnimationDriver {
    Q_OBJECT

public:
    static constexpr int usualInterval = 16; // ms
    static constexpr int liveInterval = 40; // ms

    // Puts the process's pace in place; before the first window, which otherwise installs the
    // render loop's own driver.
    static void install();
    // The installed pace, or null (in tests).
    static AnimationPace *installed();

    int interval() const { return m_timer.interval(); }
    // Calls nest: the live pace holds until each hold is released.
    void holdLivePace();
    void releaseLivePace();

protected:
    void start() override;
    void stop() override;

private:
    explicit AnimationPace(QObject *parent);

    QTimer m_timer;
    int m_liveHolds = 0;
};

// While one exists, the process's animations advance at the live pace. The live stage holds one.
class LiveAnimationPace : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit LiveAnimationPace(QObject *parent = nullptr);
    ~LiveAnimationPace() override;
};

} // namespace tavik
