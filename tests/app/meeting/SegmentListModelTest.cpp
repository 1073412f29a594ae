// The transcript's list model on its own, under the item-model tester.
#include "Segments.h"

#include "app/meeting/SegmentListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

class SegmentListModelTest : public ::testing::Test {
protected:
    SegmentListModel list;
    // Declared after list, so it attaches to a finished model and is destroyed before it. In Fatal
    // mode a broken item-model rule, such as a badly announced insert, ends the run at once.
    QAbstractItemModelTester tester{&list, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

} // namespace

TEST_F(SegmentListModelTest, UpsertAppendsNewIdsAndReplacesKnownOnesInPlace)
{
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy counted(&list, &SegmentListModel::countChanged);

    EXPECT_TRUE(list.upsert(test::segment({.id = 7, .text = u"one"_s})));
    EXPECT_TRUE(list.upsert(test::segment({.id = 3, .text = u"two"_s})));
    // upsert returns true for a new id and false for a known one. Id 7 is known here, so its row
    // is replaced and no insertion or count change is signalled.
    EXPECT_FALSE(list.upsert(test::segment({.id = 7, .text = u"one, revised"_s})));

    EXPECT_EQ(list.segments(),
              (QList<Segment>{test::segment({.id = 7, .text = u"one, revised"_s}),
                              test::segment({.id = 3, .text = u"two"_s})}));
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_EQ(counted.size(), 2);
    ASSERT_EQ(changed.size(), 1);
    // Rows keep the order of arrival and are not sorted by id, so 7 sits at row 0 and 3 at row 1.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(list.data(list.index(0), SegmentListModel::TextRole), u"one, revised"_s);
    EXPECT_EQ(list.roleNames().value(SegmentListModel::StartMsRole), "start_ms");
}

TEST_F(SegmentListModelTest, AResetKeepsTheOrderAndFindsTheFirstOfAnId)
{
    list.upsert(test::segment({.id = 1, .text = u"old"_s}));
    // The list passed to reset holds id 5 twice, at rows 0 and 2. Both rows stay, and a lookup by
    // id finds row 0.
    list.reset({test::segment({.id = 5, .text = u"first"_s}), test::segment({.id = 2, .text = u"b"_s}),
                test::segment({.id = 5, .text = u"second"_s})});

    EXPECT_EQ(list.count(), 3);
    ASSERT_TRUE(list.find(5));
    EXPECT_EQ(list.find(5)->text, u"first"_s);
    EXPECT_EQ(list.find(1), nullptr);
    list.upsert(test::segment({.id = 5, .text = u"replaced"_s}));
    EXPECT_EQ(list.segments().at(0).text, u"replaced"_s);
    EXPECT_EQ(list.segments().at(2).text, u"second"_s);
}

TEST_F(SegmentListModelTest, TheOwnersValuesAreReadAndRefreshedPerRow)
{
    QString status = u"翻译中…"_s;
    // The lambda captures status by reference, so data() gives the current text without being told
    // of a change. Views still need refreshAnnotations to emit dataChanged.
    list.setAnnotation([&](const Segment &, SegmentListModel::Role role) {
        return role == SegmentListModel::TranslationStatusRole ? QVariant(status) : QVariant();
    });
    list.reset({test::segment({.id = 1, .text = u"a"_s}), test::segment({.id = 2, .text = u"b"_s})});
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);

    status = u"翻译排队中…"_s;
    list.refreshAnnotations(2);
    // An id without a row is ignored, so the two refreshes give a single dataChanged, for row 1.
    list.refreshAnnotations(99);

    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_TRUE(changed[0][2].value<QList<int>>().contains(SegmentListModel::TranslationStatusRole));
    EXPECT_EQ(list.data(list.index(1), SegmentListModel::TranslationStatusRole), u"翻译排队中…"_s);
}
