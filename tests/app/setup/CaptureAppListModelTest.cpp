/*
 * Feeds a small listing to the list model and checks which signals each change sends. A different
 * listing resets the rows, while a new selection sends dataChanged for the rows that gain or lose
 * the mark. changedRows() reads those signals from a spy that is cleared between steps, so each
 * check sees one step.
 */
#include "app/setup/CaptureAppListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using Category = CaptureApplicationCategory;

namespace {

const std::vector<CaptureApp> listing{
    {1001, u"腾讯会议"_s, u"com.tencent.meeting"_s, Category::recommended},
    {1002, u"Zoom"_s, u"us.zoom.xos"_s, Category::recommended},
    {1007, u"ViewService"_s, u"com.apple.ViewService"_s, Category::system},
};

// Also checks that each signal names the selected role alone. Just the first row of a signal is
// taken, so a range over several rows would show up as one.
QList<int> changedRows(const QSignalSpy &changes)
{
    QList<int> rows;
    for (const QList<QVariant> &change : changes) {
        EXPECT_EQ(change.at(2).value<QList<int>>(), QList<int>{CaptureAppListModel::IsSelectedRole});
        rows.append(change.at(0).value<QModelIndex>().row());
    }
    return rows;
}

} // namespace

TEST(CaptureAppListModel, RowsCarryTheRecordAndAChoiceMarksOnlyTheRowsItConcerns)
{
    CaptureAppListModel model;
    // Attached before the first row arrives; a breach of the item model contract aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    model.setApps(listing);
    model.setApps(listing); // the same listing again keeps the rows
    EXPECT_EQ(resets.size(), 1);
    ASSERT_EQ(model.count(), 3);
    const QModelIndex system = model.index(2);
    EXPECT_EQ(system.data(CaptureAppListModel::IdRole).toInt(), 1007);
    EXPECT_EQ(system.data(CaptureAppListModel::CategoryRole).toString(), u"system"_s);
    EXPECT_EQ(system.data(CaptureAppListModel::DetailTextRole).toString(), u"com.apple.ViewService · PID 1007"_s);
    EXPECT_EQ(system.data(CaptureAppListModel::AppRole).value<CaptureApp>(), listing[2]);
    EXPECT_EQ(model.roleNames().value(CaptureAppListModel::BundleIDRole), "bundleID");

    model.setSelectedID(1002);
    EXPECT_EQ(changedRows(changes), QList<int>{1});
    changes.clear();
    model.setSelectedID(1001);
    // Row 0 gains the mark and row 1 loses it, announced in row order rather than old before new.
    EXPECT_EQ(changedRows(changes), (QList<int>{0, 1}));
    EXPECT_TRUE(model.index(0).data(CaptureAppListModel::IsSelectedRole).toBool());
    EXPECT_FALSE(model.index(1).data(CaptureAppListModel::IsSelectedRole).toBool());
    changes.clear();
    // A choice outside the list only unmarks the old one; the mark follows its row into a new listing.
    model.setSelectedID(4242);
    EXPECT_EQ(changedRows(changes), QList<int>{0});
    model.setSelectedID(1001);
    // 1001 moves from row 0 to row 1, so a selection kept as a row number would mark the wrong
    // app.
    model.setApps({listing[2], listing[0]});
    EXPECT_TRUE(model.index(1).data(CaptureAppListModel::IsSelectedRole).toBool());
}
