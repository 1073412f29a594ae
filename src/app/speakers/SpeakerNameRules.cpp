/*
 * Adapts the speaker name rules to QML by converting between QVariantMap and the policy's own map
 * types; the decisions stay in SpeakerNamePolicy. The singleton's instance has to be registered
 * through setInstance() before QML first asks create() for it, or the engine gets a separate
 * object without a preview segment.
 */
#include "app/speakers/SpeakerNameRules.h"

#include "app/speakers/SpeakerNamePolicy.h"

#include <QJSEngine>
#include <QPointer>

namespace tavik {

namespace {

SpeakerNamePolicy::Drafts draftsOf(const QVariantMap &fields)
{
    SpeakerNamePolicy::Drafts drafts;
    // A value that cannot be converted to a string becomes empty, and so reads as an emptied field
    // rather than a missing one.
    for (auto field = fields.cbegin(); field != fields.cend(); ++field)
        drafts.insert(field.key(), field.value().toString());
    return drafts;
}

// Becomes null by itself when the registered object is destroyed, so create() never hands out a
// dangling pointer.
QPointer<SpeakerNameRules> s_speakerNameRules;

} // namespace

SpeakerNameRules::SpeakerNameRules(std::optional<qint64> previewEditorSegmentID, QObject *parent)
    : QObject(parent), m_previewEditorSegmentID(previewEditorSegmentID)
{
}

SpeakerNameRules *SpeakerNameRules::create(QQmlEngine *, QJSEngine *)
{
    if (!s_speakerNameRules)
        return new SpeakerNameRules(std::nullopt);
    // The engine otherwise takes ownership of what a singleton factory returns and would delete an
    // object that C++ code still owns.
    QJSEngine::setObjectOwnership(s_speakerNameRules, QJSEngine::CppOwnership);
    return s_speakerNameRules;
}

void SpeakerNameRules::setInstance(SpeakerNameRules *instance)
{
    s_speakerNameRules = instance;
}

QVariant SpeakerNameRules::previewEditorSegmentID() const
{
    // An invalid QVariant stands for no segment, which keeps an ID of 0 distinguishable.
    return m_previewEditorSegmentID ? QVariant(*m_previewEditorSegmentID) : QVariant();
}

bool SpeakerNameRules::hasBatchEdits(const QStringList &speakers, const QVariantMap &drafts) const
{
    return SpeakerNamePolicy::hasBatchEdits(speakers, draftsOf(drafts));
}

QVariantMap SpeakerNameRules::batchRenames(const QStringList &speakers, const QVariantMap &drafts) const
{
    QVariantMap renames;
    for (const auto &[from, to] : SpeakerNamePolicy::batchRenames(speakers, draftsOf(drafts)))
        renames.insert(from, to);
    return renames;
}

QStringList SpeakerNameRules::keepPlaces(const QStringList &shown, const QVariantMap &renames,
                                         const QStringList &current) const
{
    std::map<QString, QString> pairs;
    for (auto rename = renames.cbegin(); rename != renames.cend(); ++rename)
        pairs.emplace(rename.key(), rename.value().toString());
    return SpeakerNamePolicy::keepPlaces(shown, pairs, current);
}

} // namespace tavik
