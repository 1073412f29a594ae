// The start screen's selection and meters in the form the views read.
#include "app/setup/SetupCaptures.h"

namespace tavik {

namespace {

QList<qreal> levels(const AudioLevelHistory &history)
{
    QList<qreal> values;
    values.reserve(history.values().size());
    for (float level : history.values())
        values.append(level);
    return values;
}

} // namespace

QVariant SetupCaptures::selectedSystemAppIDVariant() const
{
    return m_selectedSystemAppID ? QVariant(*m_selectedSystemAppID) : QVariant();
}

QList<qreal> SetupCaptures::micLevelsVariant() const
{
    return levels(m_micLevelHistory);
}

QList<qreal> SetupCaptures::systemLevelsVariant() const
{
    return levels(m_systemLevelHistory);
}

} // namespace tavik
