#pragma once

#include <QList>

namespace tavik {

// The last `capacity` meter levels (0...1), oldest first, for the level waveforms. Owned by
// main-thread controllers.
class AudioLevelHistory {
public:
    // A capacity below 2 is raised to 2; non-finite initial levels count as 0.
    explicit AudioLevelHistory(qint64 capacity, const QList<float> &initialValues = {});

    // A non-finite level is ignored.
    void append(float level);
    void reset();

    qint64 capacity() const { return m_capacity; }
    const QList<float> &values() const { return m_values; }
    float currentLevel() const { return m_values.constLast(); }

    bool operator==(const AudioLevelHistory &) const = default;

private:
    qint64 m_capacity;
    QList<float> m_values;
};

} // namespace tavik
