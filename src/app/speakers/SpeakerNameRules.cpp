#include "app/speakers/SpeakerNameRules.h"

#include "app/demo/UIPreviewFixtures.h"
#include "app/speakers/SpeakerNamePolicy.h"

namespace tavik {

namespace {

SpeakerNamePolicy::Drafts draftsOf(const QVariantMap &fields)
{
    SpeakerNamePolicy::Drafts drafts;
    for (auto field = fields.cbegin(); field != fields.cend(); ++field)
        drafts.insert(field.key(), field.value().toString());
    return drafts;
}

} // namespace

SpeakerNameRules::SpeakerNameRules(QObject *parent) : QObject(parent) {}

QVariant SpeakerNameRules::previewEditorSegmentID() const
{
    return UIPreviewFixtures::meetingSegments().constFirst().id;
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

} // namespace tavik
