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
        {E::localConnectionCheckFailed(u"超时"_s), u"本地 MLX 已启动，但连接检查失败：超时"_s},
        {E::localConnectionCheckFailed(u""_s), u"本地 MLX 已启动，但连接检查失败："_s},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.error.description(), row.description);
        EXPECT_STREQ(row.error.what(), row.description.toUtf8().constData());
    }
    EXPECT_EQ(E::localConnectionCheckFailed(u"超时"_s).text(), u"超时"_s);
}

TEST(AppModelError, EqualityIncludesPayloadAndTravelsAsError)
{
    EXPECT_EQ(AppModelError::localConnectionCheckFailed(u"a"_s), AppModelError::localConnectionCheckFailed(u"a"_s));
    EXPECT_NE(AppModelError::localConnectionCheckFailed(u"a"_s), AppModelError::localConnectionCheckFailed(u"b"_s));
    try {
        throw AppModelError::localConnectionCheckFailed(u"超时"_s);
    } catch (const Error &error) {
        EXPECT_EQ(error.description(), u"本地 MLX 已启动，但连接检查失败：超时"_s);
    }
}
