/*
 * Sorts applications into picker categories by searching name and bundle ID for known substrings,
 * and converts categories to and from their text form. category() rests on preferredScore(), which
 * scans preferredNeedles().
 */
#include "core/session/CaptureApplicationClassifier.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace CaptureApplicationCategories {

QString rawValue(CaptureApplicationCategory category)
{
    switch (category) {
    case CaptureApplicationCategory::recommended:
        return u"recommended"_s;
    case CaptureApplicationCategory::other:
        return u"other"_s;
    case CaptureApplicationCategory::system:
        return u"system"_s;
    }
    return {};
}

std::optional<CaptureApplicationCategory> fromRawValue(const QString &rawValue)
{
    // Searching through rawValue() keeps each spelling in one place; the match is exact, and
    // unknown text gives nullopt.
    for (auto category : {CaptureApplicationCategory::recommended, CaptureApplicationCategory::other,
                          CaptureApplicationCategory::system}) {
        if (CaptureApplicationCategories::rawValue(category) == rawValue)
            return category;
    }
    return std::nullopt;
}

} // namespace CaptureApplicationCategories

namespace CaptureApplicationClassifier {

const QStringList &preferredNeedles()
{
    // Needles must be lower case, since preferredScore() lowers the text it searches.
    static const QStringList needles{
        u"zoom"_s,     u"teams"_s,  u"com.tencent.meeting"_s,
        u"wemeet"_s,   u"voov"_s,   u"腾讯会议"_s,
        u"feishu"_s,   u"lark"_s,   u"飞书"_s,
        u"dingtalk"_s, u"钉钉"_s,   u"chrome"_s,
        u"safari"_s,   u"edge"_s,   u"firefox"_s,
        u"browser"_s,  u"浏览器"_s,
    };
    return needles;
}

int preferredScore(const QString &name, const QString &bundleID)
{
    // The space keeps a needle from matching across the seam between name and ID.
    const QString haystack = (name + u' ' + bundleID).toLower();
    int score = 0;
    for (const QString &needle : preferredNeedles()) {
        // "Zoom" with "us.zoom.xos" scores 10, not 20; "Feishu" with an ID containing "lark"
        // scores 20.
        if (haystack.contains(needle))
            score += 10;
    }
    return score;
}

CaptureApplicationCategory category(const QString &name, const QString &bundleID, bool isRegularApplication)
{
    // Tested before the score, so a background helper of a browser stays out of the recommended
    // ones.
    if (!isRegularApplication)
        return CaptureApplicationCategory::system;
    return preferredScore(name, bundleID) > 0 ? CaptureApplicationCategory::recommended
                                              : CaptureApplicationCategory::other;
}

} // namespace CaptureApplicationClassifier

} // namespace tavik
