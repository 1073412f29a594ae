#include "app/model/AppModelError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

TEST(AppModelError, Descriptions)
{
    using E = AppModelError;
    struct Row {
        E error;
        QString description;
    };
    const Row rows[] = {
        {E::backendNotReady(u"超时"_s), u"后端未就绪：超时"_s},
        {E::backendNotReady(u""_s), u"后端未就绪："_s},
        {E::captureFailed(u"设备忙"_s), u"音频采集失败：设备忙"_s},
        {E::audioQueueStalled(3, u"mic"_s), u"仍有 3 个音频片段未获得服务端归档确认：mic"_s},
        {E::audioQueueStalled(0, u""_s), u"仍有 0 个音频片段未获得服务端归档确认："_s},
        {E::backendClientNotConfigured(), u"后端连接尚未通过健康检查"_s},
        {E::missingMeeting(), u"当前没有可复盘的会议"_s},
        {E::unsupportedSourceLanguage(), u"请选择支持的源语言后再开始"_s},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.error.description(), row.description);
        EXPECT_STREQ(row.error.what(), row.description.toUtf8().constData());
    }
    EXPECT_EQ(E::audioQueueStalled(3, u"mic"_s).count(), 3);
    EXPECT_EQ(E::audioQueueStalled(3, u"mic"_s).text(), u"mic"_s);
}

TEST(AppModelError, EqualityIncludesPayloadAndTravelsAsError)
{
    EXPECT_EQ(AppModelError::audioQueueStalled(3, u"mic"_s), AppModelError::audioQueueStalled(3, u"mic"_s));
    EXPECT_NE(AppModelError::audioQueueStalled(3, u"mic"_s), AppModelError::audioQueueStalled(4, u"mic"_s));
    EXPECT_NE(AppModelError::backendNotReady(u"a"_s), AppModelError::captureFailed(u"a"_s));
    try {
        throw AppModelError::missingMeeting();
    } catch (const Error &error) {
        EXPECT_EQ(error.description(), u"当前没有可复盘的会议"_s);
    }
}
