/*
 * Checks how an application is rated as a capture source from its name and bundle ID, and how that
 * rating and the regular flag lead to a category. Scores grow by 10 for each different needle
 * found in the two strings. The remaining tests cover the category's order and raw strings, and
 * equality of microphone devices.
 */
#include "core/session/CaptureApplicationClassifier.h"
#include "core/session/MicDevice.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

TEST(CaptureApplicationClassifier, ScoresAndCategories)
{
    struct Row {
        QString name;
        QString bundleID;
        bool regular;
        int score;
        CaptureApplicationCategory category;
    };
    using C = CaptureApplicationCategory;
    // The score counts different needles, not hits: "zoom" is in both the name and the ID of the
    // first row and still gives 10, while "Microsoft Teams" with "microsoft-edge" matches two and
    // gives 20. Any score above zero means recommended and zero means other, but an application
    // that is not regular is system whatever its score. Matching ignores case, as "FIREFOX" shows.
    const Row rows[] = {
        {u"Zoom"_s, u"us.zoom.xos"_s, true, 10, C::recommended}, // a needle counts once
        {u"腾讯会议"_s, u"com.tencent.meeting"_s, true, 20, C::recommended},
        {u"钉钉"_s, u"com.alibaba.DingTalkMac"_s, true, 20, C::recommended}, // lower-cased first
        {u"Google Chrome"_s, u"com.google.Chrome"_s, true, 10, C::recommended},
        {u"Notion"_s, u"notion.id"_s, true, 0, C::other},
        {u"Zoom"_s, u"us.zoom.xos"_s, false, 10, C::system}, // not regular wins
        {u"Knowledge"_s, u"org.example"_s, true, 10, C::recommended}, // "edge" inside a word
        {u"Microsoft Teams"_s, u"microsoft-edge"_s, true, 20, C::recommended},
        {u"FIREFOX"_s, u""_s, true, 10, C::recommended},
        {u""_s, u""_s, true, 0, C::other},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(CaptureApplicationClassifier::preferredScore(row.name, row.bundleID), row.score)
            << row.name.toStdString();
        EXPECT_EQ(CaptureApplicationClassifier::category(row.name, row.bundleID, row.regular), row.category)
            << row.name.toStdString();
    }
    // Every needle at once: 17 needles × 10.
    EXPECT_EQ(
        CaptureApplicationClassifier::preferredScore(CaptureApplicationClassifier::preferredNeedles().join(u' '), {}),
        170);
}

TEST(CaptureApplicationCategory, RawValuesInDeclarationOrder)
{
    // The enum's declaration order is part of its contract: recommended sorts before other, and
    // other before system.
    EXPECT_LT(CaptureApplicationCategory::recommended, CaptureApplicationCategory::other);
    EXPECT_LT(CaptureApplicationCategory::other, CaptureApplicationCategory::system);
    for (const QString &raw : {u"recommended"_s, u"other"_s, u"system"_s}) {
        const auto category = CaptureApplicationCategories::fromRawValue(raw);
        ASSERT_TRUE(category.has_value());
        EXPECT_EQ(CaptureApplicationCategories::rawValue(*category), raw);
    }
    EXPECT_FALSE(CaptureApplicationCategories::fromRawValue(u"Recommended"_s).has_value());
}

TEST(MicDevice, EqualityCoversEveryField)
{
    // Each unequal device below keeps the same ID, so two devices with one ID still differ when
    // the name or the flag does.
    const MicDevice device{u"alsa_input.pci-0000_00_1f.3.analog-stereo"_s, u"Built-in Audio"_s, true};
    EXPECT_EQ(device, (MicDevice{device.id, device.name, true}));
    EXPECT_NE(device, (MicDevice{device.id, device.name, false}));
    EXPECT_NE(device, (MicDevice{device.id, u"Other"_s, true}));
}
