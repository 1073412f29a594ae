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
        {E::captureFailed(u"设备忙"_s), u"音频采集失败：设备忙"_s},
        {E::captureFailed(u""_s), u"音频采集失败："_s},
        {E::backendClientNotConfigured(), u"后端连接尚未通过健康检查"_s},
        {E::localConnectionCheckFailed(u"超时"_s), u"本地 MLX 已启动，但连接检查失败：超时"_s},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.error.description(), row.description);
        EXPECT_STREQ(row.error.what(), row.description.toUtf8().constData());
    }
    EXPECT_EQ(E::captureFailed(u"设备忙"_s).text(), u"设备忙"_s);
}

TEST(AppModelError, EqualityIncludesPayloadAndTravelsAsError)
{
    EXPECT_EQ(AppModelError::captureFailed(u"mic"_s), AppModelError::captureFailed(u"mic"_s));
    EXPECT_NE(AppModelError::captureFailed(u"mic"_s), AppModelError::captureFailed(u"system"_s));
    EXPECT_NE(AppModelError::localConnectionCheckFailed(u"a"_s), AppModelError::captureFailed(u"a"_s));
    try {
        throw AppModelError::backendClientNotConfigured();
    } catch (const Error &error) {
        EXPECT_EQ(error.description(), u"后端连接尚未通过健康检查"_s);
    }
}
