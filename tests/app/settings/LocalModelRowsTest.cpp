/*
 * Drives one list model through successive full replacements of its rows and uses signal spies to
 * count what it announces. The spies accumulate, so the expected sizes and the positions read with
 * at() depend on the order of the setRows calls. A new row count is announced by a reset, an equal
 * count by dataChanged for the row and role that differ.
 */
#include "app/settings/LocalModelRows.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

QVariantMap row(const QString &kind, const QString &state, const QVariantList &options = {u"a"_s})
{
    return {{u"kind"_s, kind}, {u"stateText"_s, state}, {u"options"_s, options}};
}

} // namespace

TEST(LocalModelRows, PublishesOnlyWhatChanged)
{
    // Roles count up from Qt::UserRole in the order of these names: kind is +0, stateText +1,
    // options +2.
    LocalModelRows rows({"kind", "stateText", "options"});
    EXPECT_EQ(rows.roleNames().value(Qt::UserRole + 1), "stateText");
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);

    rows.setRows({row(u"asr"_s, u"待下载"_s), row(u"translation"_s, u"待下载"_s)});
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(rows.rowCount(), 2);

    // A progress tick that changes nothing, then one row's state.
    rows.setRows({row(u"asr"_s, u"待下载"_s), row(u"translation"_s, u"待下载"_s)});
    EXPECT_TRUE(changes.isEmpty());
    rows.setRows({row(u"asr"_s, u"待下载"_s), row(u"translation"_s, u"下载中"_s)});
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(changes.at(0).at(2).value<QList<int>>(), QList<int>{Qt::UserRole + 1});
    EXPECT_EQ(rows.data(rows.index(1), Qt::UserRole + 1).toString(), u"下载中"_s);

    // Lists inside a row are compared by content.
    rows.setRows({row(u"asr"_s, u"待下载"_s, {u"a"_s, u"b"_s}), row(u"translation"_s, u"下载中"_s)});
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.at(1).at(2).value<QList<int>>(), QList<int>{Qt::UserRole + 2});

    rows.setRows({});
    EXPECT_EQ(resets.size(), 2);
    EXPECT_EQ(rows.rowCount(), 0);
    // With no rows index(0) is invalid, and data must answer it with an invalid QVariant.
    EXPECT_FALSE(rows.data(rows.index(0), Qt::UserRole).isValid());
}
